# The hardening flags that distributions build with, on by default:
#   -fstack-protector-strong     canaries in functions with arrays or
#                                address-taken locals
#   -D_FORTIFY_SOURCE=2          checked variants of the string and memory
#                                functions (needs optimisation: not in Debug)
#   -fstack-clash-protection     stack probes for large frames
#   -fcf-protection              IBT/SHSTK markings (x86)
#   -Wl,-z,relro -Wl,-z,now      read-only relocations, immediate binding
#   position-independent executables (-pie; the static wrappers use
#   -static-pie, see wrapper/CMakeLists.txt)
# The cost of each choice on the wrapper's start-up is measured by
# bench/wrapper.sh; figures in docs/packaging.md.
#
# A target that must be built without them (the benchmark's unhardened
# baselines) sets the target property KILN_NO_HARDENING to ON.

option(KILN_HARDEN "Build with the compiler and linker hardening flags of distributions" ON)

if(KILN_HARDEN)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  set(kiln_harden_compile -fstack-protector-strong)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "KILN_HAS${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
      list(APPEND kiln_harden_compile ${flag})
    endif()
  endforeach()
  # The sanitizers do these checks themselves and better; fortified calls
  # would hide accesses from them. A level that the builder's flags set
  # already (a distribution's dpkg-buildflags, which may choose 3) is kept.
  if(NOT KILN_SANITIZE AND
     NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-D_FORTIFY_SOURCE=")
    list(APPEND kiln_harden_compile
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()

  set(kiln_harden_on "$<NOT:$<BOOL:$<TARGET_PROPERTY:KILN_NO_HARDENING>>>")
  add_compile_options("$<${kiln_harden_on}:${kiln_harden_compile}>")
  add_link_options("$<${kiln_harden_on}:-Wl,-z,relro;-Wl,-z,now>")
endif()
