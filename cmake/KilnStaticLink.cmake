# kiln_static_link(target -static|-static-pie): link a program statically.
# CMake's own link flag for the position-independent setting (-pie or
# -no-pie) would undo -static-pie (a dynamic link, or no PIE), and beside
# -static it is one that clang reports as unused; so the setting is removed
# from the target. A -static-pie program compiles with -fPIE; -static alone
# makes a program that is not position-independent with g++ and clang.
function(kiln_static_link target mode)
  set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
  if(mode STREQUAL "-static-pie")
    target_compile_options(${target} PRIVATE -fPIE)
  endif()
  target_link_options(${target} PRIVATE ${mode})
endfunction()
