# The child's error texts, from each source: the library as configured, and
# a copy of the process library whose texts come from the built table.
kiln_test(pex_errtext_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/errtext_test.cc
  LIBS kiln_pex kiln_support)
target_compile_definitions(pex_errtext_test PRIVATE
  KILN_ERRTEXT_SUITE=PexErrtext KILN_ERRTEXT_CHILD_SUITE=PexErrtextChild
  KILN_PEX_CHILD="$<TARGET_FILE:pex_unix_child>")

kiln_library(kiln_pex_errtable ${KILN_PEX_SOURCES})
target_link_libraries(kiln_pex_errtable PUBLIC kiln_support)
kiln_pex_errtext(kiln_pex_errtable TRUE)
kiln_test(pex_errtext_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/errtext_test.cc
  LIBS kiln_pex_errtable kiln_support)
target_compile_definitions(pex_errtext_table_test PRIVATE
  KILN_ERRTEXT_SUITE=PexErrtextTable
  KILN_ERRTEXT_CHILD_SUITE=PexErrtextTableChild
  KILN_PEX_CHILD="$<TARGET_FILE:pex_unix_child>")
