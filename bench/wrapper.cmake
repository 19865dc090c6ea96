# Benchmark of the wrapper programs against a bare launcher, a shell script
# and the tool alone, also on LTO objects with LLVM's gold plug-in and on a
# clean build of a client project: bench/wrapper.sh, or the target
# run-bench-wrapper.
# Method and figures: docs/bench-wrapper.md.

if(KILN_SANITIZE)
  return()  # timings of a sanitized build mean nothing
endif()

# kiln-ar in both link modes, from the same source and definitions as the
# shipped program, so that the link mode can be chosen by measurement.
get_target_property(kiln_bench_ar_defs kiln-ar COMPILE_DEFINITIONS)
foreach(mode static dynamic)
  add_executable(wrapper_bench_ar_${mode} ${PROJECT_SOURCE_DIR}/wrapper/wrapper.cc)
  target_compile_definitions(wrapper_bench_ar_${mode} PRIVATE ${kiln_bench_ar_defs})
  target_link_libraries(wrapper_bench_ar_${mode} PRIVATE
    kiln_pex kiln_search kiln_relocate kiln_support)
  # The launcher gets the same flags as the wrapper of the same mode.
  add_executable(launcher_${mode} ${CMAKE_CURRENT_LIST_DIR}/launcher.cc)
endforeach()
target_link_options(wrapper_bench_ar_static PRIVATE -static)
target_link_options(launcher_static PRIVATE -static)

add_executable(wrapper_tiny_tool ${CMAKE_CURRENT_LIST_DIR}/wrapper_tiny_tool.cc)
target_compile_options(wrapper_tiny_tool PRIVATE -fno-stack-protector -fno-asynchronous-unwind-tables)
target_link_options(wrapper_tiny_tool PRIVATE -static -nostdlib)

# The real plug-in of the sets on LTO work (clang -flto objects).
set(KILN_BENCH_LTO_PLUGIN /usr/lib/llvm-14/lib/LLVMgold.so CACHE FILEPATH
    "LLVM's gold plug-in, for the wrapper benchmark's sets on LTO objects")

add_executable(wrapper_bench ${CMAKE_CURRENT_LIST_DIR}/wrapper_bench.cc)
target_link_options(wrapper_bench PRIVATE -static)
target_compile_definitions(wrapper_bench PRIVATE
  BENCH_TRIPLE="${BUILD_TARGET_TRIPLE}"
  BENCH_WRAPPER_STATIC="$<TARGET_FILE:wrapper_bench_ar_static>"
  BENCH_WRAPPER_DYNAMIC="$<TARGET_FILE:wrapper_bench_ar_dynamic>"
  BENCH_LAUNCHER_STATIC="$<TARGET_FILE:launcher_static>"
  BENCH_LAUNCHER_DYNAMIC="$<TARGET_FILE:launcher_dynamic>"
  BENCH_TINY_TOOL="$<TARGET_FILE:wrapper_tiny_tool>"
  BENCH_PLUGIN="$<TARGET_FILE:keel_plugin_stub>"
  BENCH_KILN_NM="$<TARGET_FILE:kiln-nm>"
  BENCH_KILN_RANLIB="$<TARGET_FILE:kiln-ranlib>"
  BENCH_LTO_PLUGIN="${KILN_BENCH_LTO_PLUGIN}"
  BENCH_CLIENT_DIR="${PROJECT_SOURCE_DIR}/tests/package/client")
add_dependencies(wrapper_bench wrapper_bench_ar_static wrapper_bench_ar_dynamic
  launcher_static launcher_dynamic wrapper_tiny_tool keel_plugin_stub
  kiln-nm kiln-ranlib)

add_custom_target(run-bench-wrapper
  COMMAND wrapper_bench
  DEPENDS wrapper_bench
  USES_TERMINAL
  COMMENT "kiln-ar against a bare launcher, a shell script and the tool alone")
