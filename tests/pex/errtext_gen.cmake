# The build-time generator of the error-text table: as built, and a copy
# whose strerror is a made-up C library's with one fixed text for unknown
# numbers (the kind of library the table is made for).
add_executable(kiln_errtext_gen_fixed_text
  ${PROJECT_SOURCE_DIR}/pex/errtext_gen.cc
  ${CMAKE_CURRENT_LIST_DIR}/helpers/fixed_text_strerror.cc)
target_link_options(kiln_errtext_gen_fixed_text PRIVATE -Wl,--wrap=strerror)
# The static analysers read compile_commands.json: one entry per source.
set_target_properties(kiln_errtext_gen_fixed_text PROPERTIES
  EXPORT_COMPILE_COMMANDS OFF)

kiln_test(pex_errtext_gen_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/errtext_gen_test.cc)
target_compile_definitions(pex_errtext_gen_test PRIVATE
  KILN_ERRTEXT_GEN="$<TARGET_FILE:kiln_errtext_gen>"
  KILN_ERRTEXT_GEN_FIXED_TEXT="$<TARGET_FILE:kiln_errtext_gen_fixed_text>")
add_dependencies(pex_errtext_gen_test kiln_errtext_gen
  kiln_errtext_gen_fixed_text)
