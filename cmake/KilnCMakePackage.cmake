# The CMake package: find_package(Kiln) gives Kiln::kiln and
# Kiln::kiln_shared (cmake/KilnConfig.cmake.in), found relative to its own
# place. Component libkiln-dev.
include(CMakePackageConfigHelpers)

set(kiln_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Kiln)
install(EXPORT KilnTargets NAMESPACE Kiln:: DESTINATION ${kiln_cmake_dir}
  COMPONENT libkiln-dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KilnConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KilnConfig.cmake
  INSTALL_DESTINATION ${kiln_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KilnConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KilnConfig.cmake
              ${PROJECT_BINARY_DIR}/KilnConfigVersion.cmake
  DESTINATION ${kiln_cmake_dir} COMPONENT libkiln-dev)
