# The process-execution core and its stream operations, tested against a
# recording operations table.
kiln_test(pex_core_test
  SOURCES core_test.cc core_streams_test.cc core_posix_test.cc
  LIBS kiln_pex kiln_support)
