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

# Everything for building against the library goes to the component (and
# Debian package) libkiln-dev; the shared library itself to libkiln0.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME libkiln-dev)
install(TARGETS kiln kiln_shared EXPORT KilnTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT libkiln0 NAMELINK_COMPONENT libkiln-dev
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
# One page describes the three programs; kiln-nm(1), kiln-ranlib(1) and the
# target-prefixed names are links to it. Installed compressed (gzip -n: no
# name, no time stamp). Its date is the release date: SOURCE_DATE_EPOCH
# (which string(TIMESTAMP) honours), else the time of the last commit.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME kiln)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE kiln_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE kiln_git_rc ERROR_QUIET)
    if(kiln_git_rc EQUAL 0 AND kiln_commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${kiln_commit_time})
    endif()
  endif()
endif()
set(KILN_MAN_TRIPLE "${BUILD_TARGET_TRIPLE}")
if(NOT KILN_MAN_TRIPLE)
  set(KILN_MAN_TRIPLE "${KILN_COMPILER_TRIPLE}")
endif()
string(TIMESTAMP KILN_MAN_DATE "%Y-%m-%d" UTC)
set(KILN_MAN_TARGET_VERSION "${BUILD_TARGET_VERSION}")
if(NOT KILN_MAN_TARGET_VERSION)
  set(KILN_MAN_TARGET_VERSION 8)
endif()
configure_file(${PROJECT_SOURCE_DIR}/man/kiln-ar.1.in
  ${PROJECT_BINARY_DIR}/man/kiln-ar.1 @ONLY)
find_program(KILN_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/kiln-ar.1.gz
  COMMAND ${KILN_GZIP} -9nf -k ${PROJECT_BINARY_DIR}/man/kiln-ar.1
  DEPENDS ${PROJECT_BINARY_DIR}/man/kiln-ar.1
  COMMENT "Compressing the man page")
add_custom_target(kiln_man ALL DEPENDS ${PROJECT_BINARY_DIR}/man/kiln-ar.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/man/kiln-ar.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---- Links: target-prefixed program names and the man page aliases ----------
# Relative symbolic links, so that the tree can be moved or unpacked anywhere.
# A link in bin/ works because the relocation canonicalises the program's
# path: T-kiln-ar resolves to bin/kiln-ar before the install directories are
# worked out.
set(kiln_links "${CMAKE_INSTALL_MANDIR}/man1|kiln-ar.1.gz|kiln-nm.1.gz"
               "${CMAKE_INSTALL_MANDIR}/man1|kiln-ar.1.gz|kiln-ranlib.1.gz")
if(BUILD_TARGET_TRIPLE)
  foreach(prog kiln-ar kiln-nm kiln-ranlib)
    if(TARGET ${prog})
      list(APPEND kiln_links
        "${CMAKE_INSTALL_BINDIR}|${prog}|${BUILD_TARGET_TRIPLE}-${prog}"
        "${CMAKE_INSTALL_MANDIR}/man1|kiln-ar.1.gz|${BUILD_TARGET_TRIPLE}-${prog}.1.gz")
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

# ---- Stripped programs and libraries, debug information apart ---------------
# A Release, RelWithDebInfo or MinSizeRel install strips the programs and
# the shared library and installs their debug information as
# lib/debug/.build-id/xx/yyyy.debug (component kiln-dbg), where debuggers
# look for it by build-id; the static library loses its debug sections.
# See cmake/KilnStripInstall.cmake.
option(KILN_STRIP_ON_INSTALL
  "Strip installed programs and libraries of optimised builds, debug information apart" ON)
if(KILN_STRIP_ON_INSTALL AND NOT KILN_SANITIZE)
  foreach(tool OBJCOPY STRIP READELF)
    if(NOT CMAKE_${tool})
      message(FATAL_ERROR "KILN_STRIP_ON_INSTALL needs ${tool} (CMAKE_${tool})")
    endif()
  endforeach()
  # kiln_install_stripped(target installed-path component kind)
  function(kiln_install_stripped target dest component kind)
    set(vars "
      set(KILN_STRIP_BUILT \"$<TARGET_FILE:${target}>\")
      set(KILN_STRIP_DEBUG_DIR \"${PROJECT_BINARY_DIR}/debug\")
      set(KILN_STRIP_KIND ${kind})
      set(KILN_STRIP_DEST \"${dest}\")
      set(KILN_OBJCOPY \"${CMAKE_OBJCOPY}\")
      set(KILN_STRIP_TOOL \"${CMAKE_STRIP}\")
      set(KILN_READELF \"${CMAKE_READELF}\")")
    install(CODE "${vars}
      set(KILN_STRIP_MODE strip)
      include(\"${PROJECT_SOURCE_DIR}/cmake/KilnStripInstall.cmake\")"
      COMPONENT ${component})
    if(NOT kind STREQUAL "archive")
      install(CODE "${vars}
        set(KILN_STRIP_MODE debug)
        include(\"${PROJECT_SOURCE_DIR}/cmake/KilnStripInstall.cmake\")"
        COMPONENT kiln-dbg)
    endif()
  endfunction()
  foreach(prog kiln-ar kiln-nm kiln-ranlib)
    kiln_install_stripped(${prog} "${KILN_WRAPPER_BIN_DIR}/${prog}" kiln program)
  endforeach()
  kiln_install_stripped(kiln_shared
    "${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:kiln_shared>" libkiln0 library)
  kiln_install_stripped(kiln "${CMAKE_INSTALL_LIBDIR}/libkiln.a" libkiln-dev archive)
endif()

# ---- Package documents: licence, Debian copyright and changelog -------------
# Every package carries share/doc/<package>/copyright (machine-readable,
# made from LICENSE) and changelog.gz; the kiln package also the lintian
# overrides (cmake/debian/kiln.lintian-overrides states why each is there).
set(KILN_PACKAGE_MAINTAINER "Kiln developers <kiln-dev@lists.kiln.invalid>"
  CACHE STRING "Maintainer of the Debian packages: \"Name <address>\"")
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE kiln_license_lines)
set(kiln_copyright_holders "")
set(kiln_license_text "")
foreach(line IN LISTS kiln_license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(kiln_copyright_holders "${CMAKE_MATCH_1}")
  elseif(line STREQUAL "MIT License")
  elseif(line STREQUAL "")
    if(NOT kiln_license_text STREQUAL "")
      string(APPEND kiln_license_text " .\n")
    endif()
  else()
    string(APPEND kiln_license_text " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE " \\.\n$" "" kiln_license_text "${kiln_license_text}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Kiln
Upstream-Contact: ${KILN_PACKAGE_MAINTAINER}

Files: *
Copyright: ${kiln_copyright_holders}
License: Expat

License: Expat
${kiln_license_text}")
# The changelog's date is the release date, as the man page's.
string(TIMESTAMP KILN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
  ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${KILN_GZIP} -9nf -k ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  COMMENT "Compressing the changelog")
add_custom_target(kiln_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
set(KILN_TRIPLE "${BUILD_TARGET_TRIPLE}")
set(KILN_STATIC_OVERRIDES "")
if(kiln_wrapper_static_link STREQUAL "-static-pie")
  set(kiln_static_tag shared-library-lacks-prerequisites)
elseif(kiln_wrapper_static_link STREQUAL "-static")
  set(kiln_static_tag statically-linked-binary)
endif()
if(kiln_wrapper_static_link)
  foreach(prog kiln-ar kiln-nm kiln-ranlib)
    string(APPEND KILN_STATIC_OVERRIDES
      "kiln: ${kiln_static_tag} [usr/${KILN_WRAPPER_BIN_DIR}/${prog}]\n")
  endforeach()
  string(STRIP "${KILN_STATIC_OVERRIDES}" KILN_STATIC_OVERRIDES)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/kiln.lintian-overrides
  ${PROJECT_BINARY_DIR}/debian/lintian/kiln @ONLY)
set(kiln_components kiln libkiln0 libkiln-dev kiln-dbg)
foreach(comp IN LISTS kiln_components)
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright
                ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${comp} COMPONENT ${comp})
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/debian/lintian/kiln
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT kiln)
# The library package's ldconfig trigger.
file(WRITE ${PROJECT_BINARY_DIR}/debian/libkiln0/triggers
  "activate-noawait ldconfig\n")

# ---- Release archives ---------------------------------------------------------
# One .tar.gz with everything, and one .deb per component, split the way
# Debian splits a library: kiln (programs, links, man pages, directories),
# libkiln0 (the shared library), libkiln-dev (headers, static library,
# .so link, CMake package, kiln.pc), kiln-dbg (debug files). With
# SOURCE_DATE_EPOCH set, cpack gives every entry that time and root
# owners; scripts/release.sh makes them all.
set(CPACK_PACKAGE_NAME kiln)
set(CPACK_PACKAGE_VENDOR "Kiln developers")
set(CPACK_PACKAGE_CONTACT "${KILN_PACKAGE_MAINTAINER}")
# Each package's description (its first line the summary) is its
# component's: no common summary, which CPack would put in front of each.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR TGZ DEB)
# The machine the programs run on: the compiler's target (a -m32 build on
# x86_64 makes i686 programs, while CMAKE_SYSTEM_PROCESSOR says x86_64).
set(kiln_machine "${CMAKE_SYSTEM_PROCESSOR}")
if(KILN_COMPILER_TRIPLE MATCHES "^([^-]+)-")
  set(kiln_machine "${CMAKE_MATCH_1}")
endif()
set(CPACK_PACKAGE_FILE_NAME
  "kiln-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${kiln_machine}")
# A tool-chain for another target than the compiler's own gets the target in
# its archive's name, so that it cannot overwrite the native one.
if(KILN_COMPILER_TRIPLE AND
   NOT BUILD_TARGET_TRIPLE STREQUAL KILN_COMPILER_TRIPLE)
  string(APPEND CPACK_PACKAGE_FILE_NAME "-for-${BUILD_TARGET_TRIPLE}")
endif()
# The .tar.gz holds one top directory, kiln-<version>-<system>-<cpu>/, with
# bin/, lib/, ... inside; it works wherever it is unpacked.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL ${kiln_components})
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The packages' architecture is the compiler's target, which CPack would
# take from the build machine (dpkg --print-architecture). dpkg-shlibdeps
# reads the libraries' packages from the build machine's dpkg database, so
# for another architecture (a cross or multilib build) it finds none, and
# the library's dependencies are named here instead.
find_program(KILN_DPKG_ARCHITECTURE dpkg-architecture)
find_program(KILN_DPKG dpkg)
set(kiln_deb_arch "")
set(kiln_build_deb_arch "")
if(KILN_DPKG_ARCHITECTURE AND KILN_COMPILER_TRIPLE)
  execute_process(COMMAND ${KILN_DPKG_ARCHITECTURE} -t${KILN_COMPILER_TRIPLE}
                  -qDEB_HOST_ARCH
    OUTPUT_VARIABLE kiln_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(KILN_DPKG)
  execute_process(COMMAND ${KILN_DPKG} --print-architecture
    OUTPUT_VARIABLE kiln_build_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
endif()
if(kiln_deb_arch)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${kiln_deb_arch})
endif()
find_program(KILN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KILN_DPKG_SHLIBDEPS AND kiln_deb_arch STREQUAL kiln_build_deb_arch)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_LIBKILN0_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(kiln_version_eq "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_KILN_PACKAGE_NAME kiln)
set(CPACK_DEBIAN_KILN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_KILN_PACKAGE_DEPENDS binutils)
set(CPACK_DEBIAN_KILN_PACKAGE_SHLIBDEPS OFF)  # static programs
set(CPACK_COMPONENT_KILN_DESCRIPTION
"ar, nm and ranlib wrappers that load the keel linker plug-in
kiln-ar, kiln-nm and kiln-ranlib run the binary tools ar, nm and ranlib
with the option --plugin and the path of the tool-chain's keel plug-in
(libkeel_plugin.so) in front of the user's arguments, so that archives of
objects compiled for link-time optimisation get a symbol index. Build
systems use them as AR, NM and RANLIB.
.
The programs find the plug-in and the tools relative to their own install
location, so the tool-chain tree can be moved as a whole. They are also
installed under target-prefixed names (${BUILD_TARGET_TRIPLE}-kiln-ar and so on).")

set(CPACK_DEBIAN_LIBKILN0_PACKAGE_NAME libkiln0)
set(CPACK_DEBIAN_LIBKILN0_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBKILN0_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/debian/libkiln0/triggers)
set(CPACK_COMPONENT_LIBKILN0_DESCRIPTION
"support library of the Kiln tool-chain wrappers
libkiln provides search lists of directory prefixes and file search along
them, install-relative prefixes (finding a directory relative to where a
program really lies), a process-execution library that runs one program or
a pipeline with redirections, and checked allocation and string building.
Its interface is C; it is written in C++.
.
This package contains the shared library.")

set(CPACK_DEBIAN_LIBKILN-DEV_PACKAGE_NAME libkiln-dev)
set(CPACK_DEBIAN_LIBKILN-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBKILN-DEV_PACKAGE_DEPENDS "libkiln0 ${kiln_version_eq}")
set(CPACK_COMPONENT_LIBKILN-DEV_DESCRIPTION
"support library of the Kiln tool-chain wrappers (development files)
libkiln provides search lists of directory prefixes and file search along
them, install-relative prefixes, a process-execution library that runs one
program or a pipeline, and checked allocation and string building.
.
This package contains the headers (<kiln/pex.h> and others), the static
library, the CMake package (find_package(Kiln)) and the pkg-config file
kiln.pc.")

set(CPACK_DEBIAN_KILN-DBG_PACKAGE_NAME kiln-dbg)
set(CPACK_DEBIAN_KILN-DBG_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_KILN-DBG_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_KILN-DBG_PACKAGE_DEPENDS
  "kiln ${kiln_version_eq}, libkiln0 ${kiln_version_eq}")
set(CPACK_COMPONENT_KILN-DBG_DESCRIPTION
"debug information of the Kiln wrappers and library
The installed programs kiln-ar, kiln-nm, kiln-ranlib and the shared
library libkiln.so.0 are stripped; this package holds their debug
information, found by debuggers through the build-id under
/usr/lib/debug/.build-id/.")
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
