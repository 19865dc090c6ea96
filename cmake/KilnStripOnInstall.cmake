# Stripped programs and libraries, debug information apart: a Release,
# RelWithDebInfo or MinSizeRel install strips the programs and the shared
# library and installs their debug information as
# lib/debug/.build-id/xx/yyyy.debug (component kiln-dbg), where debuggers
# look for it by build-id; the static library loses its debug sections.
# The install-time work is cmake/KilnStripInstall.cmake's.
option(KILN_STRIP_ON_INSTALL
  "Strip installed programs and libraries of optimised builds, debug information apart" ON)

# kiln_strip_on_install(target installed-path component kind): strip the
# file of <target> (<kind>: program, library or archive) installed at
# <installed-path> under the prefix, within <component>; unless it is an
# archive, also install its debug file, within the component kiln-dbg.
function(kiln_strip_on_install target dest component kind)
  set(mode strip)
  kiln_install_script(KilnStripInstall ${target}-strip COMPONENT ${component})
  if(NOT kind STREQUAL "archive")
    set(mode debug)
    kiln_install_script(KilnStripInstall ${target}-debug COMPONENT kiln-dbg)
  endif()
endfunction()

if(KILN_STRIP_ON_INSTALL AND NOT KILN_SANITIZE)
  foreach(tool OBJCOPY STRIP READELF)
    if(NOT CMAKE_${tool})
      message(FATAL_ERROR "KILN_STRIP_ON_INSTALL needs ${tool} (CMAKE_${tool})")
    endif()
  endforeach()
  foreach(prog kiln-ar kiln-nm kiln-ranlib)
    kiln_strip_on_install(${prog} "${KILN_WRAPPER_BIN_DIR}/${prog}" kiln program)
  endforeach()
  kiln_strip_on_install(kiln_shared
    "${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:kiln_shared>" libkiln0 library)
  kiln_strip_on_install(kiln "${CMAKE_INSTALL_LIBDIR}/libkiln.a" libkiln-dev archive)
endif()
