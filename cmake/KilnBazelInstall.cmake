# Run at install time after its parameters (cmake/KilnBazelInstall.params.in):
# installs the Bazel repository files KILN_BAZEL_FILES at the root of the
# install tree, unless the prefix is a system one (/, /usr, /usr/local),
# where they would be loose files in /usr rather than the root of a tree of
# their own. (The prefix / arrives as the empty string.)
if(CMAKE_INSTALL_PREFIX MATCHES "^(/(usr(/local)?)?)?/*$")
  message(STATUS "Bazel repository files not installed: "
          "${CMAKE_INSTALL_PREFIX} is a system prefix")
  return()
endif()
# file(INSTALL) puts DESTDIR in front itself and records the files in the
# install manifest.
file(INSTALL ${KILN_BAZEL_FILES} DESTINATION "${CMAKE_INSTALL_PREFIX}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
