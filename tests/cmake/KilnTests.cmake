# The functions that declare tests. tests/CMakeLists.txt includes this file
# before the subsystem folders, which declare their tests with them.

find_package(GTest REQUIRED)
include(GoogleTest)

# kiln_test(name sources... [LIBS libs...] [DEFINITIONS defs...]
#           [DEPENDS targets...]): one GoogleTest program, registered test by
# test with CTest. Sources are relative to the calling folder. DEFINITIONS
# are private compile definitions, DEPENDS targets built before the program
# (the programs and files its tests run). Its tests find the calling
# folder's build directory in KILN_TEST_BINARY_DIR.
function(kiln_test name)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "" "LIBS;DEFINITIONS;DEPENDS")
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kiln_includes GTest::gtest GTest::gtest_main)
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KILN_TEST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# kiln_label_tests(<program> <label> [<Suite.Test>...]): gives the listed
# tests of a GoogleTest program (all of them when none is listed) the label
# `label`. The test names are known only once the program is built, so the
# labels are set by a script (made from label_tests.cmake.in) that CTest runs
# after the discovered tests were added: call it after kiln_test(), in the
# same folder.
function(kiln_label_tests program label)
  set(KILN_PROGRAM ${program})
  set(KILN_LABEL ${label})
  set(KILN_TESTS "${ARGN}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${program}_${label}.cmake)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/label_tests.cmake.in ${file} @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# kiln_native_only(<program> <Suite.Test>...): tests that hold only on the
# machine the build is for, labelled `native-only` (scripts/ports.sh leaves
# them out under qemu-user). The test says why.
function(kiln_native_only program)
  if(NOT ARGN)
    message(FATAL_ERROR "kiln_native_only(${program}): name the tests")
  endif()
  kiln_label_tests(${program} native-only ${ARGN})
endfunction()

# kiln_stress(<program>): every test of the program gets the label `stress`:
# scale and load runs that start thousands of children within deadlines set
# for the real machine. scripts/ports.sh leaves them out under qemu-user,
# where each child start is a whole emulator start.
function(kiln_stress program)
  kiln_label_tests(${program} stress)
endfunction()
