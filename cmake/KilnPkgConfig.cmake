# pkg-config: kiln.pc (from cmake/kiln.pc.in), found relative to its own
# place, with the combined library's link interface. Component libkiln-dev.
set(kiln_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KILN_PC_TO_PREFIX
  /prefix/${kiln_pkgconfig_dir} /prefix)
string(REGEX REPLACE "/$" "" KILN_PC_TO_PREFIX "${KILN_PC_TO_PREFIX}")
set(KILN_PC_LIBS_PRIVATE "")
foreach(lib IN LISTS kiln_system_libs kiln_runtime_libs)
  string(APPEND KILN_PC_LIBS_PRIVATE " -l${lib}")
endforeach()
string(STRIP "${KILN_PC_LIBS_PRIVATE}" KILN_PC_LIBS_PRIVATE)
set(KILN_PC_LIBS "-L\${libdir} -lkiln")
foreach(opt IN LISTS kiln_link_options)
  string(APPEND KILN_PC_LIBS " ${opt}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kiln.pc.in
  ${PROJECT_BINARY_DIR}/kiln.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kiln.pc DESTINATION ${kiln_pkgconfig_dir}
  COMPONENT libkiln-dev)
