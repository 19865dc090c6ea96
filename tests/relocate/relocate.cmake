kiln_test(relocate_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/names_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/relocate_test.cc
  LIBS kiln_relocate)
