# Build step of the static archive (run with cmake -P): makes its members,
# one per source file or group of sources, in each of which only the names
# that the shared library exports stay global.
#
#   -DPLAN=<file>   written by cmake/KilnCombinedLibrary.cmake:
#     KILN_OBJECTS            the library's object files
#     KILN_OBJECT_SUFFIX      what the compiler appends to a source's name
#     KILN_MEMBERS            the members' file names, in archive order
#     KILN_MEMBER_SOURCES_<i> the sources (file names) of the i-th member
#     KILN_RELOCATABLE_LINK   the command that joins a group's objects
#                             (-o <output> <objects> follow)
#     KILN_OBJCOPY, KILN_NM, KILN_READELF
#                             the target's objcopy, nm and readelf
#     KILN_MAP                cmake/libkiln.map, the names to keep
#     KILN_OUTPUT_DIR         where the members go
#
# Steps: a member of several sources is first joined into one object; the
# names to keep global are the map's global names plus the definitions
# that a program's own copies must merge with: the weak and unique ones,
# which are C++ vague linkage (inline functions, template instances, type
# information, the personality routine's reference) and, being weak, cannot
# clash with a program's definitions; and whatever lies in a COMDAT group,
# such as the i386 position-independent code's __x86.get_pc_thunk.bx
# (global and hidden), which every object compiled with -fPIC or -fPIE
# carries. Made local, such a copy stays referenced from its own member
# while the linker keeps only the first group of that name and discards
# the member's ("defined in discarded section"). objcopy
# --keep-global-symbols then makes every other definition local, member by
# member.
#
# Fails when the map holds a pattern (a wildcard) or names a symbol that no
# member defines (the map is the one list of the interface, and a stale
# entry in it is a mistake in the build, not a name to keep), and when a
# member uses an internal name that another member defines: once local,
# that definition would be out of the member's reach, and the first program
# to use it would fail to link.

cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED PLAN)
  message(FATAL_ERROR "KilnArchiveMembers.cmake: -DPLAN= is missing")
endif()
include("${PLAN}")
file(MAKE_DIRECTORY "${KILN_OUTPUT_DIR}/joined")

# ---- The objects of each member --------------------------------------------
set(claimed "")
set(member_inputs "")  # the object objcopy reads, one per member
list(LENGTH KILN_MEMBERS count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET KILN_MEMBERS ${i} member)
  set(objects "")
  foreach(source IN LISTS KILN_MEMBER_SOURCES_${i})
    get_filename_component(stem "${source}" NAME_WLE)
    set(found "")
    foreach(object IN LISTS KILN_OBJECTS)
      get_filename_component(name "${object}" NAME)
      if(name STREQUAL "${source}${KILN_OBJECT_SUFFIX}" OR
         name STREQUAL "${stem}${KILN_OBJECT_SUFFIX}")
        list(APPEND found "${object}")
      endif()
    endforeach()
    list(LENGTH found n)
    if(NOT n EQUAL 1)
      message(FATAL_ERROR "${member}: ${n} objects of ${source} among "
              "the library's objects (${KILN_OBJECTS}); expected one")
    endif()
    list(APPEND objects ${found})
  endforeach()
  list(APPEND claimed ${objects})
  list(LENGTH objects n)
  if(n EQUAL 1)
    list(APPEND member_inputs "${objects}")
  else()
    set(joined "${KILN_OUTPUT_DIR}/joined/${member}")
    execute_process(COMMAND ${KILN_RELOCATABLE_LINK} -o "${joined}" ${objects}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      string(REPLACE ";" " " command "${KILN_RELOCATABLE_LINK}")
      message(FATAL_ERROR "${member}: joining ${objects} failed "
              "(${command}):\n${out}${err}")
    endif()
    list(APPEND member_inputs "${joined}")
  endif()
endforeach()
foreach(object IN LISTS KILN_OBJECTS)
  if(NOT object IN_LIST claimed)
    message(FATAL_ERROR "No member of the archive holds ${object}")
  endif()
endforeach()

# ---- The symbols of each member --------------------------------------------
# tool_lines(<out> <tool> <input> <options>...): the output of
# "<tool> <options>... <input>" as a list of its lines (a ';' in a line
# kept as part of it); fails with the tool's error output.
function(tool_lines out tool input)
  execute_process(COMMAND "${tool}" ${ARGN} "${input}"
    OUTPUT_VARIABLE table RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${tool} ${input} failed: ${err}")
  endif()
  string(REPLACE ";" "\\;" table "${table}")
  string(REPLACE "\n" ";" table "${table}")
  set(${out} "${table}" PARENT_SCOPE)
endfunction()

# strong_<i>, vague_<i>: global definitions; undefined_<i>: references.
set(all_strong "")
set(all_vague "")
set(all_comdat "")
foreach(i RANGE ${last})
  list(GET member_inputs ${i} input)
  # POSIX format: "<name> <type> [<value> <size>]".
  tool_lines(table "${KILN_NM}" "${input}" -P -g)
  set(strong_${i} "")
  set(vague_${i} "")
  set(undefined_${i} "")
  foreach(line IN LISTS table)
    if(NOT line MATCHES "^([^ ]+) ([A-Za-z])")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(type "${CMAKE_MATCH_2}")
    if(type MATCHES "^[Uwv]$")
      list(APPEND undefined_${i} "${name}")
    elseif(type MATCHES "^[WVu]$")
      list(APPEND vague_${i} "${name}")
    else()
      list(APPEND strong_${i} "${name}")
    endif()
  endforeach()
  list(APPEND all_strong ${strong_${i}})
  list(APPEND all_vague ${vague_${i}})

  # Global definitions in sections of COMDAT groups: the groups' sections
  # (-g), then the symbols defined in them (-s). GNU readelf prints the
  # groups first, LLVM's the symbols, hence two passes.
  tool_lines(table "${KILN_READELF}" "${input}" -g -s -W)
  set(in_comdat FALSE)
  set(comdat_sections "")
  foreach(line IN LISTS table)
    if(line MATCHES "^COMDAT group section ")
      set(in_comdat TRUE)
    elseif(in_comdat AND line MATCHES "^ +\\[ *([0-9]+)\\] ")
      list(APPEND comdat_sections "${CMAKE_MATCH_1}")
    elseif(NOT line MATCHES "^ +\\[Index\\]")
      set(in_comdat FALSE)
    endif()
  endforeach()
  foreach(line IN LISTS table)
    # "<n>: <value> <size> <type> <bind> <vis> [<other>] <ndx> <name>"
    if(line MATCHES "^ *[0-9]+: [0-9a-fA-F]+ +[^ ]+ +[^ ]+ +(GLOBAL|WEAK|UNIQUE|GNU_UNIQUE) +[^ ]+ +(\\[[^]]*\\] +)?([0-9]+) (.+)$")
      if(CMAKE_MATCH_3 IN_LIST comdat_sections)
        list(APPEND all_comdat "${CMAKE_MATCH_4}")
      endif()
    endif()
  endforeach()
endforeach()

# ---- The map's global names --------------------------------------------------
file(READ "${KILN_MAP}" map)
# Comments out, then the text between "global:" and "local:".
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " map "${map}")
if(NOT map MATCHES "global:(.*)local:")
  message(FATAL_ERROR "${KILN_MAP}: no 'global:' ... 'local:' section")
endif()
string(REPLACE ";" "\n" names "${CMAKE_MATCH_1}")
string(REGEX REPLACE "[ \t\r\n]+" ";" names "${names}")
list(REMOVE_ITEM names "")
list(REMOVE_DUPLICATES names)
foreach(name IN LISTS names)
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "${KILN_MAP}: '${name}' is not a plain name; the "
            "static archive is built from the same list and takes names only")
  endif()
endforeach()
if(names STREQUAL "")
  message(FATAL_ERROR "${KILN_MAP}: no global names")
endif()
foreach(name IN LISTS names)
  if(NOT name IN_LIST all_strong)
    message(FATAL_ERROR "${KILN_MAP} names '${name}', which the library does "
            "not define")
  endif()
endforeach()

list(APPEND names ${all_vague} ${all_comdat})
list(REMOVE_DUPLICATES names)
list(JOIN names "\n" text)
file(WRITE "${KILN_OUTPUT_DIR}/global-names.txt" "${text}\n")

# ---- No member may need another one's internal names -------------------------
foreach(i RANGE ${last})
  list(GET KILN_MEMBERS ${i} member)
  foreach(name IN LISTS undefined_${i})
    if(name IN_LIST names OR NOT name IN_LIST all_strong)
      continue()
    endif()
    foreach(j RANGE ${last})
      if(NOT j EQUAL i AND name IN_LIST strong_${j})
        list(GET KILN_MEMBERS ${j} owner)
        message(FATAL_ERROR "Member ${member} of libkiln.a uses ${name}, "
                "which member ${owner} defines and the archive makes local: "
                "put their sources (${KILN_MEMBER_SOURCES_${i}} and "
                "${KILN_MEMBER_SOURCES_${j}}) into one group of "
                "kiln_archive_groups in cmake/KilnCombinedLibrary.cmake")
      endif()
    endforeach()
  endforeach()
endforeach()

# ---- The members ------------------------------------------------------------------
foreach(i RANGE ${last})
  list(GET KILN_MEMBERS ${i} member)
  list(GET member_inputs ${i} input)
  execute_process(COMMAND "${KILN_OBJCOPY}"
    "--keep-global-symbols=${KILN_OUTPUT_DIR}/global-names.txt"
    "${input}" "${KILN_OUTPUT_DIR}/${member}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${KILN_OBJCOPY} ${input} failed:\n${out}${err}")
  endif()
endforeach()
