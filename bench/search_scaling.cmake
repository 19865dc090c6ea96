add_executable(search_scaling ${CMAKE_CURRENT_LIST_DIR}/search_scaling.cc)
target_link_libraries(search_scaling PRIVATE kiln_search kiln_relocate)
