# kiln_install_script(<script> <instance> COMPONENT <component>): at install
# time, run the checked-in script cmake/<script>.cmake with its parameters.
#
# The parameters are a file of set() commands made from the checked-in
# template cmake/<script>.params.in: configure_file() fills in its @VAR@
# references from the caller's variables, then file(GENERATE) evaluates the
# generator expressions among them ($<TARGET_FILE:...>). The template puts
# every value into a bracket argument, so that no character of a path is
# read as CMake syntax. Both files run in the install script's scope, the
# parameters first, so that the script sees them and may append to
# CMAKE_INSTALL_MANIFEST_FILES. <instance> names the parameter file among
# the script's others.
function(kiln_install_script script instance)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "COMPONENT" "")
  if(NOT arg_COMPONENT OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kiln_install_script(${script} ${instance} COMPONENT <component>)")
  endif()
  set(params ${PROJECT_BINARY_DIR}/install-scripts/${script}/${instance})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${script}.params.in
    ${params}.cmake.in @ONLY)
  file(GENERATE OUTPUT ${params}-$<CONFIG>.cmake INPUT ${params}.cmake.in)
  install(SCRIPT ${params}-$<CONFIG>.cmake COMPONENT ${arg_COMPONENT})
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/${script}.cmake
    COMPONENT ${arg_COMPONENT})
endfunction()
