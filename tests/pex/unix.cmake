# The POSIX backend, pex_init and pex_one, with real children.
add_executable(pex_unix_child ${CMAKE_CURRENT_LIST_DIR}/helpers/pex_child.cc)

kiln_test(pex_unix_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unix_backend_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/unix_pipeline_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/unix_one_test.cc
  LIBS kiln_pex kiln_support)
target_compile_definitions(pex_unix_test PRIVATE
  KILN_PEX_CHILD="$<TARGET_FILE:pex_unix_child>")
add_dependencies(pex_unix_test pex_unix_child)
# The reasons are in the tests.
kiln_native_only(pex_unix_test
  PexUnixBackend.StandardDescriptorsAndEnvironmentAreInherited
  PexUnixBackend.ChildSeesExactlyTheGivenEnvironment
  PexUnixBackend.BadDescriptorFailsInChildAndInParent)

# Records calls of the allocation and stdio functions made from a child of
# vfork. It defines malloc and friends itself, which the sanitizers'
# run-time cannot share, so only the normal build has it.
if(NOT KILN_SANITIZE)
  kiln_test(pex_child_calls_check
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/child_calls_test.cc
    LIBS kiln_pex kiln_support ${CMAKE_DL_LIBS})
  target_compile_definitions(pex_child_calls_check PRIVATE
    KILN_PEX_CHILD="$<TARGET_FILE:pex_unix_child>")
  add_dependencies(pex_child_calls_check pex_unix_child)
  # They need vfork's shared memory (see the tests).
  kiln_native_only(pex_child_calls_check
    ChildCalls.FailingChildrenCallNothingOfTheCallers
    ChildCalls.RunsThroughTheCoreCallNothingInTheChild
    ChildCalls.ACallFromAChildIsSeen)
endif()
