# What a consumer of the shipped libraries gets from `cmake --install`, split
# into components as Debian splits it (ZynPackage.cmake): per library its
# runtime (the versioned file) and its development files (link, header under
# include/zyn, pkg-config file, CMake package: find_package(kx375) gives
# zyn::kx375, find_package(probix) zyn::probix). Libraries go to the multiarch
# folder (set in the top CMakeLists.txt); the private ones, which have no
# headers, to its zyn-tools folder.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# What is installed here without a component ships in the zyn-tools package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tools)

set(ZYN_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/zyn-tools)
file(RELATIVE_PATH zyn_bin_to_private /${CMAKE_INSTALL_BINDIR} /${ZYN_PRIVATE_LIBDIR})
file(RELATIVE_PATH zyn_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)

file(RELATIVE_PATH ZYN_CONFIG_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/cmake/kx375 /)
foreach(lib kx375 probix)
  set(ZYN_LIB ${lib})
  set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  # The files find their prefix from where they lie, so any install prefix works.
  set(ZYN_PC_PREFIX "\${pcfiledir}/${zyn_pc_to_prefix}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pkgconfig/${lib}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT ${lib}-dev)
  install(TARGETS ${lib}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${lib} NAMELINK_COMPONENT ${lib}-dev
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zyn COMPONENT ${lib}-dev)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zyn-library-config.cmake.in
    ${PROJECT_BINARY_DIR}/cmake/${lib}-config.cmake @ONLY)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/${lib}-config-version.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/${lib}-config.cmake ${PROJECT_BINARY_DIR}/cmake/${lib}-config-version.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${lib} COMPONENT ${lib}-dev)
endforeach()

# libkx375 shares its table of open handles with the programs through the
# device-interface library: private, no link and no headers, beside it.
set_target_properties(zyn_platform_devif PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
install(TARGETS zyn_platform_devif LIBRARY DESTINATION ${ZYN_PRIVATE_LIBDIR} COMPONENT kx375 NAMELINK_SKIP)
set_target_properties(kx375 PROPERTIES INSTALL_RPATH "$ORIGIN/zyn-tools")
# The outside ISP library the ISP tool links: the stand-in until a real one
# replaces the file (docs/isp-library.md).
install(TARGETS zyn55xisp LIBRARY DESTINATION ${ZYN_PRIVATE_LIBDIR} COMPONENT tools)
foreach(program zynisp zynlink zynlinkd zynsim zynisptool zyn-linkutility)
  set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${zyn_bin_to_private}")
endforeach()
