# Benchmark of the wrapper programs against a bare launcher, a shell script
# and the tool alone, also on LTO objects with LLVM's gold plug-in and on a
# clean build of a client project: bench/wrapper.sh, or the target
# run-bench-wrapper.
# Method and figures: docs/bench-wrapper.md.

if(KILN_SANITIZE)
  return()  # timings of a sanitized build mean nothing
endif()

# kiln-ar in both link modes, from the very objects of the shipped program
# (the entry and kiln-ar's personality), so that the link mode can be
# chosen by measurement.
foreach(mode static dynamic)
  add_executable(wrapper_bench_ar_${mode})
  target_link_libraries(wrapper_bench_ar_${mode} PRIVATE
    kiln_wrapper kiln_wrapper_ar)
  # The launcher gets the same flags as the wrapper of the same mode.
  add_executable(launcher_${mode} ${CMAKE_CURRENT_LIST_DIR}/launcher.cc)
endforeach()
# The static ones link as the shipped wrappers do (-static-pie when the
# build is hardened).
if(kiln_wrapper_static_link)
  set(kiln_bench_static_link ${kiln_wrapper_static_link})
else()
  set(kiln_bench_static_link -static)
endif()
kiln_static_link(wrapper_bench_ar_static ${kiln_bench_static_link})
kiln_static_link(launcher_static ${kiln_bench_static_link})

# What the hardening costs: kiln-ar hardened but linked -static (not PIE),
# and kiln-ar and the launcher built without any hardening flag, -static,
# as before hardening. The unhardened wrapper compiles copies of the
# wrapper's and the libraries' sources itself, so that none of its code
# carries the flags (and the compile database keeps one entry per source
# file, for clang-tidy); the layout comes to its copy of wrapper.cc through
# the configured install_layout.h, found by the entry's include path.
add_executable(wrapper_bench_ar_nopie)
target_link_libraries(wrapper_bench_ar_nopie PRIVATE kiln_wrapper kiln_wrapper_ar)
set(kiln_bench_plain_dir ${CMAKE_CURRENT_BINARY_DIR}/unhardened)
set(kiln_bench_plain_sources "")
set(kiln_bench_plain_defs "")
set(kiln_bench_plain_incs "")
foreach(lib kiln_wrapper kiln_wrapper_ar
            kiln_pex kiln_search kiln_relocate kiln_support)
  get_target_property(srcs ${lib} SOURCES)
  get_target_property(dir ${lib} SOURCE_DIR)
  file(GLOB headers RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/*.h)
  file(RELATIVE_PATH sub ${PROJECT_SOURCE_DIR} ${dir})
  # Sources may be named relative to their folder or absolutely.
  set(rel_srcs "")
  foreach(src IN LISTS srcs)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} OUTPUT_VARIABLE abs)
    cmake_path(RELATIVE_PATH abs BASE_DIRECTORY ${dir} OUTPUT_VARIABLE rel)
    list(APPEND rel_srcs ${rel})
  endforeach()
  foreach(src IN LISTS rel_srcs headers)
    configure_file(${dir}/${src} ${kiln_bench_plain_dir}/${sub}/${src} COPYONLY)
  endforeach()
  foreach(src IN LISTS rel_srcs)
    list(APPEND kiln_bench_plain_sources ${kiln_bench_plain_dir}/${sub}/${src})
  endforeach()
  # What the library's own build defines (the error-text source, ...).
  get_target_property(defs ${lib} COMPILE_DEFINITIONS)
  if(defs)
    list(APPEND kiln_bench_plain_defs ${defs})
  endif()
  get_target_property(incs ${lib} INCLUDE_DIRECTORIES)
  if(incs)
    list(APPEND kiln_bench_plain_incs ${incs})
  endif()
endforeach()
add_executable(wrapper_bench_ar_plain ${kiln_bench_plain_sources})
target_link_libraries(wrapper_bench_ar_plain PRIVATE kiln_includes)
target_compile_definitions(wrapper_bench_ar_plain PRIVATE ${kiln_bench_plain_defs})
target_include_directories(wrapper_bench_ar_plain PRIVATE ${kiln_bench_plain_incs})
# Generated inputs (the error-text table) are made with the library.
add_dependencies(wrapper_bench_ar_plain kiln_pex)
add_executable(launcher_plain ${CMAKE_CURRENT_LIST_DIR}/launcher.cc)
foreach(t wrapper_bench_ar_nopie wrapper_bench_ar_plain launcher_plain)
  kiln_static_link(${t} -static)
endforeach()
set_target_properties(wrapper_bench_ar_plain launcher_plain PROPERTIES
  KILN_NO_HARDENING ON)

add_executable(wrapper_tiny_tool ${CMAKE_CURRENT_LIST_DIR}/wrapper_tiny_tool.cc)
target_compile_options(wrapper_tiny_tool PRIVATE -fno-stack-protector -fno-asynchronous-unwind-tables)
kiln_static_link(wrapper_tiny_tool -static)
target_link_options(wrapper_tiny_tool PRIVATE -nostdlib)

# The real plug-in of the sets on LTO work (clang -flto objects).
set(KILN_BENCH_LTO_PLUGIN /usr/lib/llvm-14/lib/LLVMgold.so CACHE FILEPATH
    "LLVM's gold plug-in, for the wrapper benchmark's sets on LTO objects")

add_executable(wrapper_bench ${CMAKE_CURRENT_LIST_DIR}/wrapper_bench.cc)
kiln_static_link(wrapper_bench -static)
# The harness and the tiny tool are no part of what is measured.
set_target_properties(wrapper_tiny_tool wrapper_bench PROPERTIES
  POSITION_INDEPENDENT_CODE OFF)
set_target_properties(wrapper_tiny_tool PROPERTIES KILN_NO_HARDENING ON)
target_compile_definitions(wrapper_bench PRIVATE
  BENCH_TRIPLE="${BUILD_TARGET_TRIPLE}"
  BENCH_WRAPPER_STATIC="$<TARGET_FILE:wrapper_bench_ar_static>"
  BENCH_WRAPPER_DYNAMIC="$<TARGET_FILE:wrapper_bench_ar_dynamic>"
  BENCH_LAUNCHER_STATIC="$<TARGET_FILE:launcher_static>"
  BENCH_LAUNCHER_DYNAMIC="$<TARGET_FILE:launcher_dynamic>"
  BENCH_WRAPPER_NOPIE="$<TARGET_FILE:wrapper_bench_ar_nopie>"
  BENCH_WRAPPER_PLAIN="$<TARGET_FILE:wrapper_bench_ar_plain>"
  BENCH_LAUNCHER_PLAIN="$<TARGET_FILE:launcher_plain>"
  BENCH_TINY_TOOL="$<TARGET_FILE:wrapper_tiny_tool>"
  BENCH_PLUGIN="$<TARGET_FILE:keel_plugin_stub>"
  BENCH_KILN_NM="$<TARGET_FILE:kiln-nm>"
  BENCH_KILN_RANLIB="$<TARGET_FILE:kiln-ranlib>"
  BENCH_LTO_PLUGIN="${KILN_BENCH_LTO_PLUGIN}"
  BENCH_CLIENT_DIR="${PROJECT_SOURCE_DIR}/tests/package/client")
add_dependencies(wrapper_bench wrapper_bench_ar_static wrapper_bench_ar_dynamic
  launcher_static launcher_dynamic wrapper_tiny_tool keel_plugin_stub
  kiln-nm kiln-ranlib wrapper_bench_ar_nopie wrapper_bench_ar_plain launcher_plain)

add_custom_target(run-bench-wrapper
  COMMAND wrapper_bench
  DEPENDS wrapper_bench
  USES_TERMINAL
  COMMENT "kiln-ar against a bare launcher, a shell script and the tool alone")
