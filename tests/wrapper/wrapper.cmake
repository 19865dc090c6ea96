# Tests of kiln-ar, kiln-nm and kiln-ranlib, run as child processes.

# The fake tool records what it was given. It runs as the wrappers' child
# and must dump core on request, so it carries no sanitizer (which would
# also turn core dumps off).
add_executable(wrapper_fake_tool ${CMAKE_CURRENT_LIST_DIR}/fake_tool.cc)
target_compile_options(wrapper_fake_tool PRIVATE -fno-sanitize=all)
target_link_options(wrapper_fake_tool PRIVATE -fno-sanitize=all)

# Two archive members for the end-to-end test with the host tools.
add_library(wrapper_test_objects OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/objects/alpha.c
  ${CMAKE_CURRENT_LIST_DIR}/objects/beta.c)
target_compile_options(wrapper_test_objects PRIVATE -fno-sanitize=all)

set(kiln_wrapper_test_defs
  KILN_TEST_AR="$<TARGET_FILE:kiln-ar>"
  KILN_TEST_NM="$<TARGET_FILE:kiln-nm>"
  KILN_TEST_RANLIB="$<TARGET_FILE:kiln-ranlib>"
  KILN_TEST_FAKE_TOOL="$<TARGET_FILE:wrapper_fake_tool>"
  KILN_TEST_PLUGIN="$<TARGET_FILE:keel_plugin_stub>"
  KILN_TEST_TRIPLE="${BUILD_TARGET_TRIPLE}"
  KILN_TEST_BIN_DIR="${KILN_WRAPPER_BIN_DIR}"
  KILN_TEST_LIB_DIR="${KILN_WRAPPER_LIB_DIR}"
  KILN_TEST_PLUGIN_DIR="${KILN_WRAPPER_PLUGIN_DIR}"
  KILN_TEST_TOOL_DIR="${KILN_WRAPPER_TOOL_DIR}")

kiln_test(wrapper_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wrapper_test.cc
  LIBS kiln_includes)
target_compile_definitions(wrapper_test PRIVATE ${kiln_wrapper_test_defs})
add_dependencies(wrapper_test kiln-ar kiln-nm kiln-ranlib wrapper_fake_tool
                 keel_plugin_stub)
kiln_native_only(wrapper_test WrapperTest.DeathBySignal)  # reason in the test

kiln_test(wrapper_install_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wrapper_install_test.cc
  LIBS kiln_includes)
target_compile_definitions(wrapper_install_test PRIVATE ${kiln_wrapper_test_defs}
  KILN_TEST_CMAKE="${CMAKE_COMMAND}"
  KILN_TEST_WRAPPER_INSTALL_SCRIPT="${PROJECT_BINARY_DIR}/wrapper/cmake_install.cmake"
  KILN_TEST_OBJECTS="$<JOIN:$<TARGET_OBJECTS:wrapper_test_objects>,|>")
add_dependencies(wrapper_install_test kiln-ar kiln-nm kiln-ranlib wrapper_fake_tool
                 keel_plugin_stub wrapper_test_objects)
# The reasons are in the tests.
kiln_native_only(wrapper_install_test
  InstalledTreeTest.LayoutAndHostToolsAfterAMove
  InstalledTreeTest.HostArReadsAResponseFileOfTenThousandMembers)
