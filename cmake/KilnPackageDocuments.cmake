# Package documents: every package (KILN_PACKAGES) carries
# share/doc/<package>/copyright (machine-readable, made from LICENSE) and
# changelog.gz; the kiln package also the lintian overrides
# (cmake/debian/kiln.lintian-overrides states why each is there); the
# library package has its ldconfig trigger.
set(KILN_PACKAGE_MAINTAINER "Kiln developers <kiln-dev@lists.kiln.invalid>"
  CACHE STRING "Maintainer of the Debian packages: \"Name <address>\"")

# ---- copyright: the licence text of LICENSE, in Debian's format --------------
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE kiln_license_lines)
set(kiln_copyright_holders "")
set(kiln_license_text "")
foreach(line IN LISTS kiln_license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(kiln_copyright_holders "${CMAKE_MATCH_1}")
  elseif(line STREQUAL "MIT License")
  elseif(line STREQUAL "")
    if(NOT kiln_license_text STREQUAL "")
      string(APPEND kiln_license_text " .\n")
    endif()
  else()
    string(APPEND kiln_license_text " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE " \\.\n$" "" kiln_license_text "${kiln_license_text}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Kiln
Upstream-Contact: ${KILN_PACKAGE_MAINTAINER}

Files: *
Copyright: ${kiln_copyright_holders}
License: Expat

License: Expat
${kiln_license_text}")

# ---- changelog.gz, dated like the man page ----------------------------------
kiln_release_date(KILN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
  ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
find_program(KILN_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${KILN_GZIP} -9nf -k ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  COMMENT "Compressing the changelog")
add_custom_target(kiln_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)

# ---- The kiln package's lintian overrides ------------------------------------
set(KILN_TRIPLE "${BUILD_TARGET_TRIPLE}")
set(KILN_STATIC_OVERRIDES "")
if(kiln_wrapper_static_link STREQUAL "-static-pie")
  set(kiln_static_tag shared-library-lacks-prerequisites)
elseif(kiln_wrapper_static_link STREQUAL "-static")
  set(kiln_static_tag statically-linked-binary)
endif()
if(kiln_wrapper_static_link)
  foreach(prog kiln-ar kiln-nm kiln-ranlib)
    string(APPEND KILN_STATIC_OVERRIDES
      "kiln: ${kiln_static_tag} [usr/${KILN_WRAPPER_BIN_DIR}/${prog}]\n")
  endforeach()
  string(STRIP "${KILN_STATIC_OVERRIDES}" KILN_STATIC_OVERRIDES)
endif()
set(KILN_README_OVERRIDES "")
foreach(readme IN LISTS KILN_WRAPPER_READMES)
  string(APPEND KILN_README_OVERRIDES
    "kiln: package-contains-documentation-outside-usr-share-doc [usr/${readme}]\n")
endforeach()
string(STRIP "${KILN_README_OVERRIDES}" KILN_README_OVERRIDES)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/kiln.lintian-overrides
  ${PROJECT_BINARY_DIR}/debian/lintian/kiln @ONLY)

foreach(comp IN LISTS KILN_PACKAGES)
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright
                ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${comp} COMPONENT ${comp})
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/debian/lintian/kiln
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT kiln)
# The library package's ldconfig trigger, a control file of its .deb.
file(WRITE ${PROJECT_BINARY_DIR}/debian/libkiln0/triggers
  "activate-noawait ldconfig\n")
