# pex_one against bare vfork/fork/posix_spawn loops over a tiny static
# program, and a long pex_one loop watching memory and descriptors. See
# docs/bench-pex.md.
add_executable(pex_one_true ${CMAKE_CURRENT_LIST_DIR}/pex_one_true.c)
# Static and uninstrumented even in a sanitizer build: the sanitizer
# run-times cannot be linked statically, and the child is not under test.
set_target_properties(pex_one_true PROPERTIES
  COMPILE_OPTIONS "-Wall;-Wextra;-O2")
kiln_static_link(pex_one_true -static)

add_executable(pex_one_bench ${CMAKE_CURRENT_LIST_DIR}/pex_one.cc)
target_link_libraries(pex_one_bench PRIVATE kiln_pex kiln_support)
target_compile_definitions(pex_one_bench PRIVATE
  KILN_PEX_ONE_TRUE="$<TARGET_FILE:pex_one_true>")
add_dependencies(pex_one_bench pex_one_true)
