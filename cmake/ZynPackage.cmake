# Debian packages built with CPack (`cpack -G DEB` in a release build):
#   zyn-tools      the command-line tools, libraries, daemon, udev rule,
#                  systemd user unit, chip catalogue, docs and man pages
#   zyn-tools-gui  the two desktop programs, their .desktop files and icons
#   zyn-tools-lab  the device lab (zynsim) and its man page
# Everything ZynInstall.cmake installs without naming a component belongs to
# zyn-tools. Data goes to /usr/share/zyn-tools, where the programs look when
# it is not beside them (platform/files findDataFile).
include(GNUInstallDirs)

set(ZYN_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/zyn-tools)
set(ZYN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zyn-tools)
set(ZYN_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man1)

# The programs say their version (--version), which the man pages carry.
foreach(program zynisp zynlink zynlinkd zynsim)
  target_compile_definitions(${program} PRIVATE ZYN_VERSION="${PROJECT_VERSION}")
endforeach()

# --- zyn-tools -------------------------------------------------------------
install(TARGETS zynisp zynlink zynlinkd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
# The outside ISP library the tool links: the stand-in until a real one
# replaces the file (docs/isp-library.md).
install(TARGETS zyn55xisp LIBRARY DESTINATION lib COMPONENT tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/ChipType DESTINATION ${ZYN_SHARE_DIR} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/driver/zynlinkd/install/70-zyn-usb.rules
  DESTINATION lib/udev/rules.d COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/driver/zynlinkd/install/zynlinkd.service
  DESTINATION lib/systemd/user COMPONENT tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${ZYN_DOC_DIR} COMPONENT tools
  FILES_MATCHING PATTERN "*.md" PATTERN images EXCLUDE)

# --- zyn-tools-gui ---------------------------------------------------------
install(TARGETS zynisptool zyn-linkutility RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)
install(FILES ${PROJECT_SOURCE_DIR}/data/desktop/zynisptool.desktop
              ${PROJECT_SOURCE_DIR}/data/desktop/zyn-linkutility.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
install(FILES ${PROJECT_SOURCE_DIR}/data/desktop/zynisptool.svg
              ${PROJECT_SOURCE_DIR}/data/desktop/zyn-linkutility.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT gui)

# --- zyn-tools-lab ---------------------------------------------------------
install(TARGETS zynsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lab)

# --- man pages, made from each program's --help and --version --------------
# Not in sanitizer builds, whose programs may end their --help with a report.
find_program(ZYN_HELP2MAN help2man)
if(ZYN_HELP2MAN AND NOT ZYN_SANITIZE AND NOT ZYN_TSAN)
  set(zyn_man_pages "")
  foreach(entry "zynisp|tools|exit-status|ISP download tool for the command line"
                "zynlink|tools|exit-status|ZYN-Link probe utility for the command line"
                "zynlinkd|tools|daemon|USB driver host for the ZYN boot loaders"
                "zynsim|lab|lab|ZYN device lab")
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 program)
    list(GET fields 1 component)
    list(GET fields 2 include)
    list(GET fields 3 name)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    # A private config folder: running the program for its help writes nothing of the user's.
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/home
      COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/man/home LANG=C
              ${ZYN_HELP2MAN} --no-info --no-discard-stderr --section 1 --name "${name}"
              --include ${PROJECT_SOURCE_DIR}/cmake/man/${include}.h2m --output ${page} $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/man/${include}.h2m
      COMMENT "Man page ${program}.1")
    list(APPEND zyn_man_pages ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${ZYN_MAN_DIR} COMPONENT ${component})
  endforeach()
  add_custom_target(zyn_man_pages ALL DEPENDS ${zyn_man_pages})
elseif(NOT ZYN_HELP2MAN)
  message(STATUS "help2man not found: no man pages (scripts/install-deps.sh installs it)")
endif()

# --- CPack -----------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zyn-tools)
set(CPACK_PACKAGE_VENDOR "ZYN")
set(CPACK_PACKAGE_CONTACT "ZYN tools developers <tools@zyn.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZYN microcontroller programming tools")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools gui lab)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shared libraries of zyn-tools, which the other two packages link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zyn-tools)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
  "ZYN microcontroller programming tools: zynisp, zynlink, zynlinkd, libkx375, libprobix\n The ISP download tool and the probe utility for the command line, the USB\n driver host with its udev rule and systemd user unit, the libraries, the\n chip catalogue and the documentation.")
set(CPACK_DEBIAN_GUI_PACKAGE_NAME zyn-tools-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "zyn-tools (= ${PROJECT_VERSION})")
# Qt's own dialog texts in Chinese.
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_GUI_DESCRIPTION
  "ZYN microcontroller programming tools: desktop programs\n zynisptool (the ISP download tool) and zyn-linkutility (the probe utility),\n Qt 6 windows with their desktop entries and icons.")
set(CPACK_DEBIAN_LAB_PACKAGE_NAME zyn-tools-lab)
set(CPACK_DEBIAN_LAB_PACKAGE_DEPENDS "zyn-tools (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LAB_DESCRIPTION
  "ZYN microcontroller programming tools: device lab\n zynsim, simulated chips in their boot loaders and a simulated probe, for\n trying the tools without hardware.")
include(CPack)
