# The plug-in's package: with KILN_PLUGIN, the plug-in entry
# libexec/kiln/T/V/libkeel_plugin.so (component kiln-plugin, installed by
# wrapper/CMakeLists.txt) becomes a small package of its own,
# kiln-plugin-<provider>, where <provider> is the Debian package that ships
# the plug-in file (dpkg-query -S; KILN_PLUGIN_PROVIDER overrides it). The
# link needs that file, so the package depends on its provider; each such
# package provides, conflicts with and replaces the virtual package
# kiln-plugin, since all of them own the same path; kiln only recommends
# one, so that the wrappers stay installable with a plug-in from elsewhere.
# A copy (KILN_PLUGIN_COPY) carries the file itself and depends on the
# libraries it needs instead. docs/packaging.md gives the reasons. Comes
# after cmake/KilnCPack.cmake, whose settings it extends.
set(KILN_PLUGIN_PROVIDER "" CACHE STRING
  "Debian package that ships KILN_PLUGIN (empty: found with dpkg-query -S)")
if(KILN_PLUGIN)
  set(kiln_plugin_provider "${KILN_PLUGIN_PROVIDER}")
  set(kiln_plugin_file "${KILN_PLUGIN}")
  if(NOT IS_ABSOLUTE "${kiln_plugin_file}")
    set(kiln_plugin_file "/usr/${kiln_plugin_file}")  # the packages' prefix
  endif()
  find_program(KILN_DPKG_QUERY dpkg-query)
  if(NOT kiln_plugin_provider AND KILN_DPKG_QUERY)
    file(REAL_PATH "${kiln_plugin_file}" kiln_plugin_real)
    foreach(path IN ITEMS "${kiln_plugin_file}" "${kiln_plugin_real}")
      execute_process(COMMAND ${KILN_DPKG_QUERY} -S "${path}"
        OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET)
      # "pkg[:arch][, pkg[:arch]...]: path"; diversion lines are skipped.
      string(REGEX MATCH "(^|\n)([a-z0-9][a-z0-9.+-]*(:[a-z0-9-]+)?(, [a-z0-9][a-z0-9.+-]*(:[a-z0-9-]+)?)*): "
             owner "${out}")
      if(rc EQUAL 0 AND owner)
        string(REGEX REPLACE ":[a-z0-9-]+" "" owners "${CMAKE_MATCH_2}")
        string(REPLACE ", " " | " kiln_plugin_provider "${owners}")
        break()
      endif()
    endforeach()
  endif()
  if(kiln_plugin_provider)
    string(REGEX REPLACE " .*" "" kiln_plugin_name "${kiln_plugin_provider}")
    set(kiln_plugin_name "kiln-plugin-${kiln_plugin_name}")
  else()
    set(kiln_plugin_name kiln-plugin-local)
    if(NOT KILN_PLUGIN_COPY)
      message(STATUS "KILN_PLUGIN: ${kiln_plugin_file} belongs to no Debian "
              "package; ${kiln_plugin_name} links to it without depending on it")
    endif()
  endif()
  set(CPACK_DEBIAN_KILN-PLUGIN_PACKAGE_NAME ${kiln_plugin_name})
  set(CPACK_DEBIAN_KILN-PLUGIN_PACKAGE_SECTION devel)
  set(kiln_plugin_depends "kiln ${kiln_version_eq}")
  if(KILN_PLUGIN_COPY)
    set(CPACK_DEBIAN_KILN-PLUGIN_PACKAGE_SHLIBDEPS ${CPACK_DEBIAN_PACKAGE_SHLIBDEPS})
    set(kiln_plugin_what "a copy of the file")
  else()
    set(CPACK_DEBIAN_KILN-PLUGIN_PACKAGE_SHLIBDEPS OFF)  # a link only
    if(kiln_plugin_provider)
      string(APPEND kiln_plugin_depends ", ${kiln_plugin_provider}")
    endif()
    set(kiln_plugin_what "a symbolic link to the file")
  endif()
  set(CPACK_DEBIAN_KILN-PLUGIN_PACKAGE_DEPENDS "${kiln_plugin_depends}")
  foreach(relation PROVIDES CONFLICTS REPLACES)
    set(CPACK_DEBIAN_KILN-PLUGIN_PACKAGE_${relation} kiln-plugin)
  endforeach()
  set(CPACK_DEBIAN_KILN_PACKAGE_RECOMMENDS "${kiln_plugin_name} | kiln-plugin")
  set(kiln_plugin_from "${kiln_plugin_file}")
  if(kiln_plugin_provider)
    string(APPEND kiln_plugin_from "\nof the package ${kiln_plugin_provider}")
  endif()
  set(CPACK_COMPONENT_KILN-PLUGIN_DESCRIPTION
"link-time plug-in for the Kiln wrappers (${kiln_plugin_name})
kiln-ar, kiln-nm and kiln-ranlib load the plug-in libkeel_plugin.so that
they find in the directory
/usr/${KILN_WRAPPER_PLUGIN_DIR}/.
This package puts there ${kiln_plugin_what}
${kiln_plugin_from}.
.
All packages that give the wrappers their plug-in provide kiln-plugin;
one of them can be installed at a time.")
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright
                ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${kiln_plugin_name}
    COMPONENT kiln-plugin)
  list(APPEND CPACK_COMPONENTS_ALL kiln-plugin)
endif()
