# kiln_target_name(<out>): the name of the compiler's target as the
# tool-chain's binutils carry it in front of their names, e.g.
# x86_64-linux-gnu (x86_64-linux-gnu-ar), aarch64-linux-gnu, i686-linux-gnu.
#
# `-dumpmachine` does not give it: clang answers with its own spelling
# (x86_64-pc-linux-gnu) and both compilers ignore -m32 there. The target's
# multiarch name does, for g++ and clang, native and cross: CMake's
# CMAKE_LIBRARY_ARCHITECTURE, else the compiler's `-print-multiarch` with the
# build's flags (a multilib -m32 build has no library directory CMake
# recognises), else `-dumpmachine` without a vendor field. Debian's i386
# multiarch name is i386-linux-gnu while its compiler and binutils are
# i686-linux-gnu-*: the one name where the two differ.
function(kiln_target_name out)
  set(flags ${CMAKE_CXX_FLAGS})
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(CMAKE_CXX_COMPILER_TARGET)
    list(APPEND flags "--target=${CMAKE_CXX_COMPILER_TARGET}")
  endif()
  set(name "${CMAKE_LIBRARY_ARCHITECTURE}")
  if(name STREQUAL "")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-multiarch
      OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0 OR NOT name MATCHES "^[^-]+-.+")
      set(name "")
    endif()
  endif()
  if(name STREQUAL "")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -dumpmachine
      OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
      set(name "")
    endif()
    # machine-vendor-system-environment -> machine-system-environment
    string(REGEX REPLACE "^([^-]+)-(pc|unknown)-(.+)$" "\\1-\\3" name "${name}")
  endif()
  if(name STREQUAL "i386-linux-gnu")
    set(name "i686-linux-gnu")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()
