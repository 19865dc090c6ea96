# Reliability tests: fault injection, hostile surroundings, relocation
# corner cases, load and scale. See docs/reliability.md.

# A child program for the tests, and a silent stand-in plug-in. The host
# tools that load the plug-in carry no sanitizer runtime, so it is built
# without sanitizers in every configuration.
add_executable(kiln_rel_helper ${CMAKE_CURRENT_LIST_DIR}/rel_helper.cc)
target_link_libraries(kiln_rel_helper PRIVATE kiln_includes)
add_library(kiln_rel_stub_plugin SHARED ${CMAKE_CURRENT_LIST_DIR}/stub_plugin.cc)
target_compile_options(kiln_rel_stub_plugin PRIVATE -fno-sanitize=all)
target_link_options(kiln_rel_stub_plugin PRIVATE -fno-sanitize=all)

# The "ar" of the load tests: checks that it inherited only descriptors
# 0, 1 and 2, dies by a signal when asked, then runs the host's ar.
add_executable(kiln_rel_ar_shim ${CMAKE_CURRENT_LIST_DIR}/ar_shim.cc)
target_compile_definitions(kiln_rel_ar_shim PRIVATE HOST_AR="${CMAKE_AR}")

# A test-only kiln-ar: the programs' entry and kiln-ar's personality, with
# the fault-injection hooks installed from the environment (fault_seam.cc).
add_executable(kiln_rel_fault_ar ${CMAKE_CURRENT_LIST_DIR}/fault_seam.cc)
target_link_libraries(kiln_rel_fault_ar PRIVATE kiln_wrapper kiln_wrapper_ar)

set(kiln_rel_definitions
  KILN_REL_BIN_DIR="${KILN_WRAPPER_BIN_DIR}"
  KILN_REL_TOOL_DIR="${KILN_WRAPPER_TOOL_DIR}"
  KILN_REL_PLUGIN_DIR="${KILN_WRAPPER_PLUGIN_DIR}"
  KILN_REL_LIB_DIR="${KILN_WRAPPER_LIB_DIR}"
  KILN_REL_TRIPLE="${BUILD_TARGET_TRIPLE}"
  KILN_REL_HOST_AR="${CMAKE_AR}"
  KILN_REL_AR="$<TARGET_FILE:kiln-ar>"
  KILN_REL_NM="$<TARGET_FILE:kiln-nm>"
  KILN_REL_FAULT_AR="$<TARGET_FILE:kiln_rel_fault_ar>"
  KILN_REL_HELPER="$<TARGET_FILE:kiln_rel_helper>"
  KILN_REL_AR_SHIM="$<TARGET_FILE:kiln_rel_ar_shim>"
  KILN_REL_STUB_PLUGIN="$<TARGET_FILE:kiln_rel_stub_plugin>")

function(kiln_rel_test name)
  kiln_test(${name} ${ARGN})
  target_compile_definitions(${name} PRIVATE ${kiln_rel_definitions})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  add_dependencies(${name} kiln_rel_helper kiln_rel_stub_plugin
    kiln_rel_ar_shim kiln_rel_fault_ar kiln-ar kiln-nm)
endfunction()

kiln_rel_test(kiln_rel_wrapper_faults_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wrapper_faults_test.cc)

kiln_rel_test(kiln_rel_pex_faults_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pex_faults_test.cc
  LIBS kiln_pex kiln_support)
kiln_rel_test(kiln_rel_hostile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostile_test.cc
  LIBS kiln_pex kiln_support)
# The reasons are in the tests.
kiln_native_only(kiln_rel_hostile_test
  Hostile.ChildInheritsBlockedAndIgnoredSignals
  Hostile.WrapperPassesBlockedAndIgnoredSignalsOn)
kiln_rel_test(kiln_rel_relocation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relocation_test.cc
  LIBS kiln_relocate)
# The load test starts 64 wrappers at once; it runs alone, so that it neither
# slows the other tests' children nor is slowed by them.
add_executable(kiln_rel_load_test ${CMAKE_CURRENT_LIST_DIR}/load_test.cc)
target_link_libraries(kiln_rel_load_test PRIVATE kiln_includes GTest::gtest GTest::gtest_main)
target_compile_definitions(kiln_rel_load_test PRIVATE ${kiln_rel_definitions})
target_include_directories(kiln_rel_load_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(kiln_rel_load_test kiln_rel_stub_plugin kiln_rel_ar_shim kiln-ar)
add_test(NAME Load.TwoThousandArchiveJobsSixtyFourAtOnce
         COMMAND kiln_rel_load_test)
# About 18 s on 8 cores, 74 s in the sanitizer build (every wrapper and shim
# start pays for the ASan runtime); a 2-core machine takes about four times
# as long, hence a limit above ctest's default.
set_tests_properties(Load.TwoThousandArchiveJobsSixtyFourAtOnce PROPERTIES
  RUN_SERIAL TRUE TIMEOUT 1500 LABELS "stress;native-only")
kiln_rel_test(kiln_rel_scale_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scale_test.cc
  LIBS kiln_pex kiln_search kiln_support)
kiln_stress(kiln_rel_scale_test)
kiln_rel_test(kiln_rel_signals_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signals_test.cc
  LIBS kiln_pex kiln_support)
kiln_native_only(kiln_rel_signals_test  # reasons in the tests
  Signals.HandlerNeverRunsInAChild
  Signals.ProgramSeesTheCallersMaskAndIgnoredSetUnderAStorm
  Signals.SigchldHandlerDoesNotBreakTheWait)
