# Links: the target-prefixed program names and the man page aliases.
# Relative symbolic links, so that the tree can be moved or unpacked anywhere.
# A link in bin/ works because the relocation canonicalises the program's
# path: T-kiln-ar resolves to bin/kiln-ar before the install directories are
# worked out. One "directory|target|name" entry per link, the directory
# relative to the install prefix; cmake/KilnLinkInstall.cmake makes them.
set(kiln_links "${CMAKE_INSTALL_MANDIR}/man1|kiln-ar.1.gz|kiln-nm.1.gz"
               "${CMAKE_INSTALL_MANDIR}/man1|kiln-ar.1.gz|kiln-ranlib.1.gz")
if(BUILD_TARGET_TRIPLE)
  foreach(prog kiln-ar kiln-nm kiln-ranlib)
    if(TARGET ${prog})
      list(APPEND kiln_links
        "${CMAKE_INSTALL_BINDIR}|${prog}|${BUILD_TARGET_TRIPLE}-${prog}"
        "${CMAKE_INSTALL_MANDIR}/man1|kiln-ar.1.gz|${BUILD_TARGET_TRIPLE}-${prog}.1.gz")
    endif()
  endforeach()
endif()
kiln_install_script(KilnLinkInstall links COMPONENT kiln)
