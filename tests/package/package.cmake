# Tests of Kiln as users meet it: the installed tree, the man pages, the
# library as a package, the release archives, and real build systems using
# the wrappers. One install, made by the package.install fixture, serves
# every test; each test copies it to a fresh directory of its own (which
# also proves the tree can be moved) and removes that at its end.

set(kiln_pkg_dir ${CMAKE_CURRENT_SOURCE_DIR})
set(kiln_pkg_tree ${CMAKE_BINARY_DIR}/package-test-tree)
set(kiln_pkg_env
  "KILN_INSTALL_TREE=${kiln_pkg_tree}"
  "KILN_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "KILN_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "KILN_TRIPLE=${BUILD_TARGET_TRIPLE}"
  "KILN_PLUGIN_DIR=${KILN_WRAPPER_PLUGIN_DIR}"
  "KILN_TOOL_DIR=${KILN_WRAPPER_TOOL_DIR}"
  "KILN_LIB_DIR=${KILN_WRAPPER_LIB_DIR}"
  "KILN_PLUGIN=${KILN_PLUGIN}"
  "KILN_CC=${CMAKE_C_COMPILER}"
  "KILN_CXX=${CMAKE_CXX_COMPILER}"
  "KILN_CMAKE=${CMAKE_COMMAND}")

# kiln_package_test(name script args...)
function(kiln_package_test name script)
  add_test(NAME package.${name}
    COMMAND bash ${kiln_pkg_dir}/${script} ${ARGN})
  set_tests_properties(package.${name} PROPERTIES
    ENVIRONMENT "${kiln_pkg_env}"
    FIXTURES_REQUIRED kiln_installed
    SKIP_RETURN_CODE 77
    LABELS package)
endfunction()

# Configure-time checks of the build settings, in a scratch build of its own.
add_test(NAME package.install_dirs
  COMMAND bash ${kiln_pkg_dir}/install_dirs_test.sh)
set_tests_properties(package.install_dirs PROPERTIES
  ENVIRONMENT "${kiln_pkg_env}" LABELS package)

# The build step of libkiln.a's members on a small library of its own.
add_test(NAME package.archive_members
  COMMAND bash ${kiln_pkg_dir}/archive_members_test.sh
    ${CMAKE_OBJCOPY} ${CMAKE_NM} ${CMAKE_READELF})
set_tests_properties(package.archive_members PROPERTIES
  ENVIRONMENT "${kiln_pkg_env}" LABELS package)

if(TARGET kiln-ar)
  add_test(NAME package.install COMMAND bash ${kiln_pkg_dir}/setup_install.sh)
  add_test(NAME package.remove_install
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${kiln_pkg_tree})
  set_tests_properties(package.install PROPERTIES
    ENVIRONMENT "${kiln_pkg_env}" FIXTURES_SETUP kiln_installed
    RESOURCE_LOCK kiln_build_dir_install LABELS package)
  set_tests_properties(package.remove_install PROPERTIES
    FIXTURES_CLEANUP kiln_installed LABELS package)

  kiln_package_test(layout install_test.sh)
  kiln_package_test(copies copies_test.sh)
  kiln_package_test(man man_test.sh)
  kiln_package_test(consumers consumer_test.sh)
  kiln_package_test(own_names own_names_test.sh)
  kiln_package_test(archive_tgz archive_test.sh TGZ)
  kiln_package_test(archive_deb archive_test.sh DEB)
  kiln_package_test(client_cmake client_test.sh cmake)
  kiln_package_test(client_make client_test.sh make)
  kiln_package_test(client_autotools client_test.sh autotools)
  # cpack installs from the build directory as cmake --install does.
  set_tests_properties(package.archive_tgz package.archive_deb PROPERTIES
    RESOURCE_LOCK kiln_build_dir_install)
  # Both may install Debian packages that the machine lacks.
  set_tests_properties(package.man package.client_autotools PROPERTIES
    RESOURCE_LOCK kiln_apt)

endif()

# The release packages come from a build of their own, never a sanitized
# one, so a sanitizer test run leaves them out.
if(TARGET kiln-ar AND NOT KILN_SANITIZE)
  # The release command in a build of its own (hardened, stripped,
  # reproducible, under /usr), with the checks of tests/package/deb_test.sh
  # on its .deb files.
  add_test(NAME package.release
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/release.sh
      --build ${CMAKE_BINARY_DIR}/release-build --out ${CMAKE_BINARY_DIR}/release-out
      --no-ports)
  set_tests_properties(package.release PROPERTIES
    ENVIRONMENT "KILN_CC=${CMAKE_C_COMPILER};KILN_CXX=${CMAKE_CXX_COMPILER}"
    SKIP_RETURN_CODE 77 RESOURCE_LOCK kiln_apt LABELS package)
  # Two release builds of the committed sources in different directories
  # give byte-identical packages (two minimal builds: about 30 s).
  add_test(NAME package.reproducible
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/release.sh --check-reproducible)
  set_tests_properties(package.reproducible PROPERTIES
    SKIP_RETURN_CODE 77 RESOURCE_LOCK kiln_apt LABELS package)
  # The release with LLVM's gold plug-in, installed with apt into a clean
  # Debian root made by debootstrap (tests/package/chroot_test.sh): needs
  # root and the package registry, about 2 minutes (more the first time,
  # when the root is made; it is kept under release-chroot-build/chroot-cache
  # or in $KILN_CHROOT_CACHE).
  # Left out of the default run: -DKILN_TEST_CHROOT=ON, then ctest -L chroot.
  option(KILN_TEST_CHROOT "Declare the test package.chroot (label chroot)" OFF)
  if(KILN_TEST_CHROOT)
    set(gold /usr/lib/llvm-14/lib/LLVMgold.so)
    add_test(NAME package.chroot
      COMMAND bash -c "[ -f ${gold} ] || { echo 'SKIP: ${gold} is missing (bash scripts/setup.sh lto)'; exit 77; }
        exec bash ${PROJECT_SOURCE_DIR}/scripts/release.sh --plugin ${gold} --no-ports \
          --build ${CMAKE_BINARY_DIR}/release-chroot-build --out ${CMAKE_BINARY_DIR}/release-chroot-out")
    set_tests_properties(package.chroot PROPERTIES
      SKIP_RETURN_CODE 77 RESOURCE_LOCK kiln_apt TIMEOUT 3600 LABELS "chroot")
  endif()
endif()
