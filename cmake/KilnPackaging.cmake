# Installation of the support library as a package (libkiln.a, libkiln.so,
# headers under include/kiln/, a CMake package and kiln.pc), the man pages,
# the target-prefixed program names, and the release archives (CPack).
#
# The wrapper programs and their directories are installed by wrapper/.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KILN_SUBSYSTEMS kiln_support kiln_relocate kiln_search kiln_pex)
set(KILN_PUBLIC_HEADERS
  support/support.h search/search.h relocate/relocate.h pex/pex.h)
set(KILN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kiln)
set(KILN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- The combined library ---------------------------------------------------
# The per-subsystem static libraries stay what the rest of the build links;
# the combined libraries reuse their object files (already position
# independent), so nothing is compiled twice.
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
set(kiln_runtime_libs "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(kiln_runtime_libs stdc++)
endif()
# A sanitized library only links into programs that carry the sanitizer
# runtime too.
set(kiln_link_options "")
if(KILN_SANITIZE)
  set(kiln_link_options -fsanitize=address,undefined)
endif()

# The static archive offers the names the shared library exports and no
# other: its one member is a relocatable object made from all the objects
# (ld -r), in which objcopy leaves global only the names that
# cmake/libkiln.map lists (and the C++ vague-linkage definitions, which are
# weak and must merge with a program's own; see KilnArchiveNames.cmake).
# Internal routines and the test hooks are local in it, so a program may
# define the same names, and any name added to the library later is local
# unless the map lists it. The subsystem libraries that the wrappers and the
# tests link keep every name.
foreach(tool CMAKE_LINKER CMAKE_OBJCOPY CMAKE_NM)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} is not set: the static library needs ld, "
            "objcopy and nm")
  endif()
endforeach()
set(kiln_archive_dir ${PROJECT_BINARY_DIR}/lib/libkiln-archive)
set(kiln_archive_object ${kiln_archive_dir}/libkiln.o)
add_custom_command(
  OUTPUT ${kiln_archive_object}
  COMMAND ${CMAKE_LINKER} -r -o ${kiln_archive_dir}/all.o ${kiln_objects}
  COMMAND ${CMAKE_COMMAND} -DMAP=${PROJECT_SOURCE_DIR}/cmake/libkiln.map
          -DOBJECT=${kiln_archive_dir}/all.o -DNM=${CMAKE_NM}
          -DOUTPUT=${kiln_archive_dir}/global-names.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/KilnArchiveNames.cmake
  COMMAND ${CMAKE_OBJCOPY}
          --keep-global-symbols=${kiln_archive_dir}/global-names.txt
          ${kiln_archive_dir}/all.o ${kiln_archive_object}
  DEPENDS ${kiln_objects} ${KILN_SUBSYSTEMS}
          ${PROJECT_SOURCE_DIR}/cmake/libkiln.map
          ${PROJECT_SOURCE_DIR}/cmake/KilnArchiveNames.cmake
  COMMENT "Making the static library's object: public names global only"
  COMMAND_EXPAND_LISTS VERBATIM)
file(MAKE_DIRECTORY ${kiln_archive_dir})
add_library(kiln STATIC ${kiln_archive_object})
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

install(TARGETS kiln kiln_shared EXPORT KilnTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${KILN_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiln)

# ---- CMake package: find_package(Kiln) -> Kiln::kiln, Kiln::kiln_shared ----
install(EXPORT KilnTargets NAMESPACE Kiln:: DESTINATION ${KILN_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KilnConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KilnConfig.cmake
  INSTALL_DESTINATION ${KILN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KilnConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KilnConfig.cmake
              ${PROJECT_BINARY_DIR}/KilnConfigVersion.cmake
  DESTINATION ${KILN_CMAKE_DIR})

# ---- pkg-config: kiln.pc, found relative to its own place ------------------
file(RELATIVE_PATH KILN_PC_TO_PREFIX
  /prefix/${KILN_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" KILN_PC_TO_PREFIX "${KILN_PC_TO_PREFIX}")
set(KILN_PC_LIBS_PRIVATE "")
foreach(lib IN LISTS kiln_system_libs kiln_runtime_libs)
  string(APPEND KILN_PC_LIBS_PRIVATE " -l${lib}")
endforeach()
string(STRIP "${KILN_PC_LIBS_PRIVATE}" KILN_PC_LIBS_PRIVATE)
set(KILN_PC_LIBS "-L\${libdir} -lkiln")
foreach(opt IN LISTS kiln_link_options)
  string(APPEND KILN_PC_LIBS " ${opt}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kiln.pc.in
  ${PROJECT_BINARY_DIR}/kiln.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kiln.pc DESTINATION ${KILN_PKGCONFIG_DIR})

# ---- Man pages ----------------------------------------------------------------
# One page describes the three programs; kiln-nm(1) and kiln-ranlib(1) are
# links to it.
set(KILN_MAN_TRIPLE "${BUILD_TARGET_TRIPLE}")
if(NOT KILN_MAN_TRIPLE)
  set(KILN_MAN_TRIPLE "${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
if(NOT KILN_MAN_TRIPLE)
  set(KILN_MAN_TRIPLE "x86_64-linux-gnu")
endif()
string(TIMESTAMP KILN_MAN_DATE "%Y-%m-%d" UTC)
set(KILN_MAN_TARGET_VERSION "${BUILD_TARGET_VERSION}")
if(NOT KILN_MAN_TARGET_VERSION)
  set(KILN_MAN_TARGET_VERSION 8)
endif()
configure_file(${PROJECT_SOURCE_DIR}/man/kiln-ar.1.in
  ${PROJECT_BINARY_DIR}/man/kiln-ar.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/man/kiln-ar.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---- Links: target-prefixed program names and the man page aliases ----------
# Relative symbolic links, so that the tree can be moved or unpacked anywhere.
# A link in bin/ works because the relocation canonicalises the program's
# path: T-kiln-ar resolves to bin/kiln-ar before the install directories are
# worked out.
set(kiln_links "${CMAKE_INSTALL_MANDIR}/man1|kiln-ar.1|kiln-nm.1"
               "${CMAKE_INSTALL_MANDIR}/man1|kiln-ar.1|kiln-ranlib.1")
if(BUILD_TARGET_TRIPLE)
  foreach(prog kiln-ar kiln-nm kiln-ranlib)
    if(TARGET ${prog})
      list(APPEND kiln_links
        "${CMAKE_INSTALL_BINDIR}|${prog}|${BUILD_TARGET_TRIPLE}-${prog}")
    endif()
  endforeach()
endif()
foreach(link IN LISTS kiln_links)
  string(REPLACE "|" ";" parts "${link}")
  list(GET parts 0 dir)
  list(GET parts 1 target)
  list(GET parts 2 name)
  install(CODE "
    set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}\")
    file(MAKE_DIRECTORY \"\${dir}\")
    message(STATUS \"Installing: \${dir}/${name} -> ${target}\")
    file(CREATE_LINK \"${target}\" \"\${dir}/${name}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${dir}/${name}\")
  ")
endforeach()

# ---- Release archives ---------------------------------------------------------
set(CPACK_PACKAGE_NAME kiln)
set(CPACK_PACKAGE_VENDOR "Kiln developers")
set(CPACK_PACKAGE_CONTACT "Kiln developers <kiln@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "ar, nm and ranlib wrappers that load the keel plug-in, and their support library")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_FILE_NAME
  "kiln-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
# The .tar.gz holds one top directory, kiln-<version>-<system>-<cpu>/, with
# bin/, lib/, ... inside; it works wherever it is unpacked.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_DEPENDS binutils)
find_program(KILN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KILN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

# ---- Benchmark list for scripts/bench-all.sh ---------------------------------
# Every program built from bench/ that no other benchmark target depends on
# is a benchmark; the ones reached through add_dependencies() (the tiny
# child programs, the launchers) are helpers. The list, one "name<TAB>path"
# a line, goes to bench/benchmarks.txt in the build directory.
if(KILN_BUILD_BENCH AND EXISTS ${PROJECT_SOURCE_DIR}/bench/CMakeLists.txt)
  get_property(kiln_bench_targets DIRECTORY ${PROJECT_SOURCE_DIR}/bench
    PROPERTY BUILDSYSTEM_TARGETS)
  set(kiln_bench_helpers "")
  foreach(t IN LISTS kiln_bench_targets)
    get_target_property(deps ${t} MANUALLY_ADDED_DEPENDENCIES)
    if(deps)
      list(APPEND kiln_bench_helpers ${deps})
    endif()
  endforeach()
  set(kiln_bench_list "")
  foreach(t IN LISTS kiln_bench_targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE" AND NOT t IN_LIST kiln_bench_helpers)
      string(APPEND kiln_bench_list "${t}\t$<TARGET_FILE:${t}>\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/bench/benchmarks.txt
    CONTENT "${kiln_bench_list}")
endif()
