add_executable(support_concat ${CMAKE_CURRENT_LIST_DIR}/support_concat.cc)
target_link_libraries(support_concat PRIVATE kiln_support)
