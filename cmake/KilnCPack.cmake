# Release archives (CPack): one .tar.gz with everything, and one .deb per
# component (KILN_PACKAGES), split the way Debian splits a library: kiln
# (programs, links, man pages, directories), libkiln0 (the shared library),
# libkiln-dev (headers, static library, .so link, CMake package, kiln.pc),
# kiln-dbg (debug files). With SOURCE_DATE_EPOCH set, cpack gives every
# entry that time and root owners; scripts/release.sh makes them all. The
# root CMakeLists.txt includes CPack once the plug-in's package is set too
# (cmake/KilnPluginPackage.cmake).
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
set(CPACK_COMPONENTS_ALL ${KILN_PACKAGES})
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
