# Build step of the static archive (run with cmake -P): writes the list of
# names that stay global in the archive's one relocatable object, for
# objcopy --keep-global-symbols. Everything else becomes local, as in the
# shared library.
#
#   -DMAP=<version script>   cmake/libkiln.map: its global: names
#   -DOBJECT=<file>          the relocatable object (ld -r of all objects)
#   -DNM=<nm>                the nm of the tool-chain
#   -DOUTPUT=<file>          the list, one name a line
#
# The list is the map's global names plus the object's weak and unique
# definitions. Those are C++ vague linkage (inline functions, template
# instances, type information, the personality routine's reference, each
# in a COMDAT group): a program's own copies must merge with them, and being
# weak they cannot clash with a program's definitions.
#
# Fails when the map holds a pattern (a wildcard) or names a symbol that
# the object does not define: the map is the one list of the interface, and
# a stale entry in it is a mistake in the build, not a name to keep.

cmake_minimum_required(VERSION 3.20)

foreach(var MAP OBJECT NM OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "KilnArchiveNames.cmake: -D${var}= is missing")
  endif()
endforeach()

# ---- The map's global names ---------------------------------------------------
file(READ "${MAP}" map)
# Comments out, then the text between "global:" and "local:".
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " map "${map}")
if(NOT map MATCHES "global:(.*)local:")
  message(FATAL_ERROR "${MAP}: no 'global:' ... 'local:' section")
endif()
string(REPLACE ";" "\n" names "${CMAKE_MATCH_1}")
string(REGEX REPLACE "[ \t\r\n]+" ";" names "${names}")
list(REMOVE_ITEM names "")
list(REMOVE_DUPLICATES names)
foreach(name IN LISTS names)
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "${MAP}: '${name}' is not a plain name; the static "
            "archive is built from the same list and takes names only")
  endif()
endforeach()
if(names STREQUAL "")
  message(FATAL_ERROR "${MAP}: no global names")
endif()

# ---- The object's global definitions ------------------------------------------
execute_process(COMMAND "${NM}" -g --defined-only "${OBJECT}"
  OUTPUT_VARIABLE defined RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${OBJECT} failed: ${err}")
endif()
string(REPLACE ";" "\\;" defined "${defined}")
string(REPLACE "\n" ";" defined "${defined}")
set(strong "")
set(vague "")
foreach(line IN LISTS defined)
  # "<value> <type> <name>"
  if(line MATCHES "^[0-9a-fA-F]* ([A-Za-z]) (.+)$")
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(type MATCHES "^[WVwvu]$")
      list(APPEND vague "${name}")
    else()
      list(APPEND strong "${name}")
    endif()
  endif()
endforeach()

foreach(name IN LISTS names)
  if(NOT name IN_LIST strong)
    message(FATAL_ERROR "${MAP} names '${name}', which the library does not "
            "define")
  endif()
endforeach()

list(APPEND names ${vague})
list(REMOVE_DUPLICATES names)
list(JOIN names "\n" text)
file(WRITE "${OUTPUT}" "${text}\n")
