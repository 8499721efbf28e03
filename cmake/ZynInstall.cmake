# What a consumer of the shipped libraries gets from `cmake --install`: the
# two libraries, their public headers under include/zyn, a pkg-config file
# each, and exported CMake targets (find_package(zyn-tools) gives
# zyn::kx375 and zyn::probix).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# What is installed here ships in the zyn-tools package (ZynPackage.cmake).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tools)

set(ZYN_INSTALL_CMAKEDIR lib/cmake/zyn-tools)

foreach(lib kx375 probix)
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zyn>)
  set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  # The files find their prefix from where they lie, so any install prefix works.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pkgconfig/${lib}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc DESTINATION lib/pkgconfig)
endforeach()

# libkx375 shares its table of open handles with the programs through the
# device-interface library, which comes along (without headers).
set_target_properties(zyn_platform_devif PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
install(TARGETS kx375 probix zyn_platform_devif EXPORT zyn-tools-targets
  LIBRARY DESTINATION lib
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zyn)
install(EXPORT zyn-tools-targets NAMESPACE zyn:: DESTINATION ${ZYN_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zyn-tools-config.cmake.in
  ${PROJECT_BINARY_DIR}/zyn-tools-config.cmake INSTALL_DESTINATION ${ZYN_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zyn-tools-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zyn-tools-config.cmake ${PROJECT_BINARY_DIR}/zyn-tools-config-version.cmake
  DESTINATION ${ZYN_INSTALL_CMAKEDIR})
