kiln_test(search_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/search_test.cc
  LIBS kiln_search)
