# The release archive (CPack): one .tar.gz holding the whole install tree
# under one top directory, kiln-<version>-<system>-<cpu>/, with bin/, lib/,
# ... and the Bazel repository files inside; it works wherever it is
# unpacked (Bazel's http_archive takes it as it is). Programs and shared
# libraries are stripped (CMake's install/strip). With SOURCE_DATE_EPOCH
# set, every entry gets that time and root owners. The Debian packages come
# from debian/ (debhelper), not from CPack.
set(CPACK_PACKAGE_NAME kiln)
set(CPACK_PACKAGE_VENDOR "Kiln developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR TGZ)
set(CPACK_STRIP_FILES ON)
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
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
