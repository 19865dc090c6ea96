# Tests of the support module: checked allocation and the out-of-memory
# exit, the concat family, xstrerror, xexit and temporary files.
kiln_test(kiln_support_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/xmalloc_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/concat_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/xstrerror_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tempfile_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/sanitizer_options.cc
  LIBS kiln_support)
# The reasons are in the tests.
kiln_native_only(kiln_support_test
  TempFileTest.FileThatCannotBeMadeIsReportedAndAborts)
