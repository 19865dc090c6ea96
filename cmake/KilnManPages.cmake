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
configure_file(${PROJECT_SOURCE_DIR}/man/kiln-ar.1.in
  ${PROJECT_BINARY_DIR}/man/kiln-ar.1 @ONLY)
find_program(KILN_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/kiln-ar.1.gz
  COMMAND ${KILN_GZIP} -9nf -k ${PROJECT_BINARY_DIR}/man/kiln-ar.1
  DEPENDS ${PROJECT_BINARY_DIR}/man/kiln-ar.1
  COMMENT "Compressing the man page")
add_custom_target(kiln_man ALL DEPENDS ${PROJECT_BINARY_DIR}/man/kiln-ar.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/man/kiln-ar.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kiln)
