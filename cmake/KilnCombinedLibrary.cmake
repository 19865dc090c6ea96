# The combined library: libkiln.a and libkiln.so, each holding the four
# subsystems (KILN_SUBSYSTEMS), the link interface they give their users
# (kiln_system_libs, kiln_runtime_libs, kiln_link_options, which kiln.pc
# repeats), the hiding of their internal names, and their installation with
# the public headers under include/kiln/.
#
# The per-subsystem static libraries stay what the rest of the build links;
# the combined libraries reuse their object files (already position
# independent), so nothing is compiled twice.
set(KILN_SUBSYSTEMS kiln_support kiln_relocate kiln_search kiln_pex)
set(KILN_PUBLIC_HEADERS
  support/support.h search/search.h relocate/relocate.h pex/pex.h)

set(kiln_objects "")
set(kiln_system_libs "")
foreach(sub IN LISTS KILN_SUBSYSTEMS)
  list(APPEND kiln_objects $<TARGET_OBJECTS:${sub}>)
  # System libraries a subsystem links (kiln_* targets are inside already).
  get_target_property(deps ${sub} INTERFACE_LINK_LIBRARIES)
  foreach(dep IN LISTS deps)
    if(dep AND NOT dep MATCHES "^kiln_" AND NOT dep MATCHES "^\\$<")
      list(APPEND kiln_system_libs ${dep})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES kiln_system_libs)

# The library is C++ inside while its interface is C: a C program that links
# the static archive needs the C++ runtime named explicitly.
# That is libstdc++ for g++ and for clang on GNU/Linux, unless clang is
# told to use libc++.
set(kiln_runtime_libs "")
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  if(CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
    set(kiln_runtime_libs c++)
  else()
    set(kiln_runtime_libs stdc++)
  endif()
endif()
# A sanitized library only links into programs that carry the sanitizer
# runtime too.
set(kiln_link_options "")
if(KILN_SANITIZE)
  set(kiln_link_options -fsanitize=address,undefined)
  # clang links the C++ part of UBSan's run-time only through clang++: a C
  # program's link through clang must ask for it, and for the C++ library
  # that part rests on (with the shared library too).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND kiln_link_options -fsanitize-link-c++-runtime)
    foreach(lib IN LISTS kiln_runtime_libs)
      list(APPEND kiln_link_options -l${lib})
    endforeach()
  endif()
endif()

# ---- libkiln.a: one member per source file ----------------------------------
# A static program links only the members it uses, as with any C library,
# and each member offers globally only the names that the shared library
# exports: the build step cmake/KilnArchiveMembers.cmake makes every other
# global definition local with objcopy --keep-global-symbols (the names
# cmake/libkiln.map lists, plus the weak C++ vague-linkage definitions and
# those in COMDAT groups, which must merge with a program's own copies).
# Internal routines and the test hooks are therefore local, and a program
# may define the same names; a program that defines a public name it does
# not use from the library (its own xmalloc, say) links too, because
# nothing pulls in the member that defines the library's.
#
# A name made local is invisible to the other members, so sources that call
# each other's internal routines share a member: their objects are joined
# first by a relocatable link (the compiler driver with the target's flags,
# so that -m32 and cross builds link for their own target). The build step
# fails, naming both sources, when a member uses an internal name of
# another one that no group here joins.
set(kiln_archive_groups
  # relocate.cc allocates through pathname.cc's relocate_malloc and
  # relocate_strdup.
  "relocate.cc pathname.cc"
  # pex_streams.cc makes its files with pex_core.cc's temp_file and reads
  # the times through pex_get_status_and_time.
  "pex_core.cc pex_streams.cc")

foreach(tool CMAKE_OBJCOPY CMAKE_NM CMAKE_READELF)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} is not set: the static library needs "
            "objcopy, nm and readelf")
  endif()
endforeach()

# The members, in the order of the subsystems and their sources: a source
# of a group brings in the whole group, named after its sources
# ("relocate+pathname.o"); any other source is a member of its own
# ("xmalloc.o").
set(kiln_archive_sources "")
foreach(sub IN LISTS KILN_SUBSYSTEMS)
  get_target_property(sources ${sub} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(c|cc|cpp|cxx)$")
      get_filename_component(name "${source}" NAME)
      if(name IN_LIST kiln_archive_sources)
        message(FATAL_ERROR "Two sources of the library are named ${name}: "
                "the archive's members are named after their sources")
      endif()
      list(APPEND kiln_archive_sources "${name}")
    endif()
  endforeach()
endforeach()
set(kiln_archive_dir ${PROJECT_BINARY_DIR}/lib/libkiln-archive)
set(kiln_archive_members "")
set(kiln_archive_plan "")
set(kiln_grouped "")
foreach(source IN LISTS kiln_archive_sources)
  if(source IN_LIST kiln_grouped)
    continue()
  endif()
  set(member_sources "${source}")
  foreach(group IN LISTS kiln_archive_groups)
    separate_arguments(group_sources UNIX_COMMAND "${group}")
    if(source IN_LIST group_sources)
      set(member_sources ${group_sources})
      break()
    endif()
  endforeach()
  set(stems "")
  foreach(s IN LISTS member_sources)
    if(NOT s IN_LIST kiln_archive_sources)
      message(FATAL_ERROR "kiln_archive_groups names ${s}, which is not a "
              "source of the library")
    endif()
    get_filename_component(stem "${s}" NAME_WLE)
    list(APPEND stems "${stem}")
  endforeach()
  list(APPEND kiln_grouped ${member_sources})
  list(JOIN stems "+" member)
  list(LENGTH kiln_archive_members i)
  list(APPEND kiln_archive_members ${kiln_archive_dir}/${member}.o)
  string(APPEND kiln_archive_plan
    "list(APPEND KILN_MEMBERS [==[${member}.o]==])\n"
    "set(KILN_MEMBER_SOURCES_${i} [==[${member_sources}]==])\n")
endforeach()

# The relocatable link that joins a group's objects: the compiler driver
# with the flags that select the target (-m32, --target, --sysroot), and
# no start files or libraries.
set(kiln_relocatable_link ${CMAKE_CXX_COMPILER})
if(CMAKE_CXX_COMPILER_ARG1)
  separate_arguments(arg1 UNIX_COMMAND "${CMAKE_CXX_COMPILER_ARG1}")
  list(APPEND kiln_relocatable_link ${arg1})
endif()
if(CMAKE_CXX_COMPILER_TARGET AND CMAKE_CXX_COMPILE_OPTIONS_TARGET)
  list(APPEND kiln_relocatable_link
    "${CMAKE_CXX_COMPILE_OPTIONS_TARGET}${CMAKE_CXX_COMPILER_TARGET}")
endif()
if(CMAKE_SYSROOT AND CMAKE_CXX_COMPILE_OPTIONS_SYSROOT)
  list(APPEND kiln_relocatable_link
    "${CMAKE_CXX_COMPILE_OPTIONS_SYSROOT}${CMAKE_SYSROOT}")
endif()
separate_arguments(cxx_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
list(APPEND kiln_relocatable_link ${cxx_flags} -r -nostdlib)

# The plan of the build step: the objects (known at generation time), the
# members and their sources, the tools.
file(GENERATE OUTPUT ${kiln_archive_dir}/plan.cmake CONTENT
"# Written by cmake/KilnCombinedLibrary.cmake for cmake/KilnArchiveMembers.cmake.
set(KILN_OBJECTS [==[${kiln_objects}]==])
set(KILN_OBJECT_SUFFIX [==[${CMAKE_CXX_OUTPUT_EXTENSION}]==])
set(KILN_MEMBERS \"\")
${kiln_archive_plan}set(KILN_RELOCATABLE_LINK [==[${kiln_relocatable_link}]==])
set(KILN_OBJCOPY [==[${CMAKE_OBJCOPY}]==])
set(KILN_NM [==[${CMAKE_NM}]==])
set(KILN_READELF [==[${CMAKE_READELF}]==])
set(KILN_MAP [==[${PROJECT_SOURCE_DIR}/cmake/libkiln.map]==])
set(KILN_OUTPUT_DIR [==[${kiln_archive_dir}]==])
")
add_custom_command(
  OUTPUT ${kiln_archive_members}
  COMMAND ${CMAKE_COMMAND} -DPLAN=${kiln_archive_dir}/plan.cmake
          -P ${PROJECT_SOURCE_DIR}/cmake/KilnArchiveMembers.cmake
  DEPENDS ${kiln_objects} ${KILN_SUBSYSTEMS}
          ${kiln_archive_dir}/plan.cmake
          ${PROJECT_SOURCE_DIR}/cmake/libkiln.map
          ${PROJECT_SOURCE_DIR}/cmake/KilnArchiveMembers.cmake
  COMMENT "Making the static library's members: public names global only"
  VERBATIM)
file(MAKE_DIRECTORY ${kiln_archive_dir})

# ---- The two libraries ---------------------------------------------------------
add_library(kiln STATIC ${kiln_archive_members})
add_library(kiln_shared SHARED ${kiln_objects})
foreach(lib kiln kiln_shared)
  set_target_properties(${lib} PROPERTIES
    OUTPUT_NAME kiln
    LINKER_LANGUAGE CXX
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
  target_include_directories(${lib} INTERFACE
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_options(${lib} INTERFACE ${kiln_link_options})
endforeach()
set_target_properties(kiln PROPERTIES EXPORT_NAME kiln)
set_target_properties(kiln_shared PROPERTIES
  EXPORT_NAME kiln_shared
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
target_link_libraries(kiln INTERFACE ${kiln_system_libs} ${kiln_runtime_libs})
target_link_libraries(kiln_shared PRIVATE ${kiln_system_libs})
# Export only the public interface from the shared library.
target_link_options(kiln_shared PRIVATE
  "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/libkiln.map")
set_property(TARGET kiln_shared APPEND PROPERTY
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/libkiln.map)

# ---- Installation ----------------------------------------------------------------
# Everything for building against the library goes to the component (and
# Debian package) libkiln-dev; the shared library itself to libkiln0.
install(TARGETS kiln kiln_shared EXPORT KilnTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libkiln-dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT libkiln0 NAMELINK_COMPONENT libkiln-dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${KILN_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiln COMPONENT libkiln-dev)
