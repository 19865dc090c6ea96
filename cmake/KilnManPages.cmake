# Man pages: one page (man/kiln-ar.1.in) describes the three programs;
# kiln-nm(1), kiln-ranlib(1) and the target-prefixed names are links to it
# (cmake/KilnLinks.cmake). Installed compressed (gzip -n: no name, no time
# stamp). Its date is the release date (cmake/KilnReleaseDate.cmake).
# Component kiln.
set(KILN_MAN_TRIPLE "${BUILD_TARGET_TRIPLE}")
if(NOT KILN_MAN_TRIPLE)
  set(KILN_MAN_TRIPLE "${KILN_COMPILER_TRIPLE}")
endif()
kiln_release_date(KILN_MAN_DATE "%Y-%m-%d")
set(KILN_MAN_TARGET_VERSION "${BUILD_TARGET_VERSION}")
if(NOT KILN_MAN_TARGET_VERSION)
  set(KILN_MAN_TARGET_VERSION 8)
endif()
find_program(KILN_GZIP gzip REQUIRED)

# man/<page>.in configured into the build's man/<page> and compressed
# beside it; the rule's output, man/<page>.gz, is a target's to depend on.
function(kiln_compressed_man_page page)
  set(out ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${out} @ONLY)
  add_custom_command(OUTPUT ${out}.gz
    COMMAND ${KILN_GZIP} -9nf -k ${out}
    DEPENDS ${out}
    COMMENT "Compressing the man page ${page}")
endfunction()

kiln_compressed_man_page(kiln-ar.1)
add_custom_target(kiln_man ALL DEPENDS ${PROJECT_BINARY_DIR}/man/kiln-ar.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/man/kiln-ar.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kiln)
