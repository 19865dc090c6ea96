# bench_scale: growth of the large workloads of the reliability tests
# (arguments, PATH length, search list length, pipeline length); prints a
# markdown table (see docs/reliability.md).
add_executable(bench_scale ${CMAKE_CURRENT_LIST_DIR}/scale.cc)
target_link_libraries(bench_scale PRIVATE
  kiln_pex kiln_search kiln_relocate kiln_support)
