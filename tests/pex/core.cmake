# The process-execution core and its stream operations, tested against a
# recording operations table.
kiln_test(pex_core_test
  SOURCES core_test.cc core_streams_test.cc core_posix_test.cc
  LIBS kiln_pex kiln_support)
# pex_free releases every allocation of the context, counted by replacing
# malloc and free in this one program. The sanitizer build leaves it out:
# AddressSanitizer owns the allocator there and reports leaks itself.
if(NOT KILN_SANITIZE)
  kiln_test(pex_core_alloc_test
    SOURCES core_alloc_test.cc
    LIBS kiln_pex kiln_support)
endif()
