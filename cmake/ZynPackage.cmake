# Debian packages built with CPack (`cpack -G DEB` in a release build with
# debug information, e.g. RelWithDebInfo, and the prefix /usr):
#   libkx375-2, libprobix2       the public libraries (shlibs, ldconfig trigger);
#                                libkx375-2 carries the private device-interface library
#   libkx375-dev, libprobix-dev  their links, headers, pkg-config and CMake files
#   zyn-tools      the command-line tools, the outside ISP library's stand-in,
#                  daemon, udev rule, systemd user unit, chip catalogue, docs
#   zyn-tools-gui  the two desktop programs, their desktop entries, icons and
#                  AppStream metainfo
#   zyn-tools-lab  the device lab (zynsim)
# Each has its man pages, copyright and changelog; the binaries are stripped
# and their debug symbols go to a -dbgsym package each. Data goes to /usr/share/zyn-tools, where the programs look when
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
install(FILES ${PROJECT_SOURCE_DIR}/data/desktop/zynisptool.metainfo.xml
              ${PROJECT_SOURCE_DIR}/data/desktop/zyn-linkutility.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT gui)

# --- zyn-tools-lab ---------------------------------------------------------
install(TARGETS zynsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lab)

# --- man pages, made from each program's --help and --version --------------
# Not in sanitizer builds, whose programs may end their --help with a report.
find_program(ZYN_HELP2MAN help2man)
if(ZYN_HELP2MAN AND NOT ZYN_SANITIZE AND NOT ZYN_TSAN)
  set(zyn_man_pages "")
  foreach(entry "zynisp|tools|exit-status,production|ISP download tool for the command line"
                "zynlink|tools|exit-status|ZYN-Link probe utility for the command line"
                "zynlinkd|tools|daemon|USB driver host for the ZYN boot loaders"
                "zynsim|lab|lab|ZYN device lab")
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 program)
    list(GET fields 1 component)
    list(GET fields 2 includes)
    string(REPLACE "," ";" includes "${includes}")
    set(include_args "")
    set(include_files "")
    # The environment section is every page's.
    foreach(include ${includes} environment)
      list(APPEND include_args --include ${PROJECT_SOURCE_DIR}/cmake/man/${include}.h2m)
      list(APPEND include_files ${PROJECT_SOURCE_DIR}/cmake/man/${include}.h2m)
    endforeach()
    list(GET fields 3 name)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    # A private config folder: running the program for its help writes nothing of the user's.
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/home
      COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/man/home LANG=C
              ${ZYN_HELP2MAN} --no-info --no-discard-stderr --section 1 --name "${name}"
              ${include_args} --output ${page} $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${program} ${include_files}
      COMMENT "Man page ${program}.1")
    list(APPEND zyn_man_pages ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${ZYN_MAN_DIR} COMPONENT ${component})
  endforeach()
  # The desktop programs' pages are written here (zynisptool has no --help
  # for help2man to read), with the environment of the others. Fields: name,
  # summary, arguments, description, see also, the program's own options.
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/man/environment.h2m zyn_environment)
  list(REMOVE_AT zyn_environment 0)
  list(JOIN zyn_environment "\n" ZYN_PAGE_ENVIRONMENT)
  set(ZYN_DATE "May 2026")
  foreach(entry "zynisptool|ISP download tool, desktop program||The ISP download tool in a window: series tabs with their option panels, the device list, the record log and the counters. It downloads over USB, serial lines and the network, as zynisp(1) does on the command line.|.BR zynisp (1),\n.BR zynlinkd (1),\n.BR zyn\\-linkutility (1)|"
                "zyn-linkutility|ZYN-Link probe utility, desktop program| [\\fIFIRMWARE\\fR]|The ZYN\\-Link probe utility in a window: chip series, the chip information table, the operations and the firmware file, as zynlink(1) does on the command line. \\fIFIRMWARE\\fR, when given, is the firmware file the window starts with.|.BR zynlink (1),\n.BR zynisptool (1)|.TP\n.B \\-h\\fR, \\fB\\-\\-help\nprint the usage and exit, without opening a window\n.PP\n")
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 ZYN_PAGE_NAME)
    list(GET fields 1 ZYN_PAGE_SUMMARY)
    list(GET fields 2 ZYN_PAGE_ARGS)
    list(GET fields 3 ZYN_PAGE_DESCRIPTION)
    list(GET fields 4 ZYN_PAGE_SEE_ALSO)
    list(GET fields 5 ZYN_PAGE_OPTIONS)
    string(REPLACE "\\n" "\n" ZYN_PAGE_SEE_ALSO "${ZYN_PAGE_SEE_ALSO}")
    string(REPLACE "\\n" "\n" ZYN_PAGE_OPTIONS "${ZYN_PAGE_OPTIONS}")
    string(TOUPPER ${ZYN_PAGE_NAME} ZYN_PAGE_UPPER)
    set(page ${PROJECT_BINARY_DIR}/man/${ZYN_PAGE_NAME}.1)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/man/gui-page.in ${page} @ONLY)
    add_custom_command(OUTPUT ${page}.gz COMMAND gzip -9nkf ${page} DEPENDS ${page}
      COMMENT "Man page ${ZYN_PAGE_NAME}.1")
    list(APPEND zyn_man_pages ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${ZYN_MAN_DIR} COMPONENT gui)
  endforeach()
  add_custom_target(zyn_man_pages ALL DEPENDS ${zyn_man_pages})
elseif(NOT ZYN_HELP2MAN)
  message(STATUS "help2man not found: no man pages (scripts/install-deps.sh installs it)")
endif()

# --- copyright and changelog of every package --------------------------------
set(zyn_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${zyn_changelog} @ONLY)
add_custom_command(OUTPUT ${zyn_changelog}.gz COMMAND gzip -9nkf ${zyn_changelog} DEPENDS ${zyn_changelog})
add_custom_target(zyn_changelog ALL DEPENDS ${zyn_changelog}.gz)
set(zyn_packages "tools|zyn-tools" "gui|zyn-tools-gui" "lab|zyn-tools-lab" "kx375|libkx375-2"
                 "kx375-dev|libkx375-dev" "probix|libprobix2" "probix-dev|libprobix-dev")
foreach(entry ${zyn_packages})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 component)
  list(GET fields 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  # A native package: changelog.gz, not changelog.Debian.gz.
  install(FILES ${zyn_changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# --- CPack -----------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zyn-tools)
set(CPACK_PACKAGE_VENDOR "ZYN")
set(CPACK_PACKAGE_CONTACT "ZYN tools developers <tools@zyn.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZYN microcontroller programming tools")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools gui lab kx375 kx375-dev probix probix-dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Stripped binaries; their debug symbols in NAME-dbgsym. The Debian generator
# strips each binary as it splits the symbols off, so the install must not
# strip them first (CPACK_STRIP_FILES stays off).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# shlibs for dpkg-shlibdeps (CPack takes this for every package only).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The shared libraries the packages link among themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zyn-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libkx375-2 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
  "ZYN microcontroller programming tools: zynisp, zynlink, zynlinkd\n The ISP download tool and the probe utility for the command line, the USB\n driver host with its udev rule and systemd user unit, the chip catalogue\n and the documentation.")
set(CPACK_DEBIAN_GUI_PACKAGE_NAME zyn-tools-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "zyn-tools (= ${PROJECT_VERSION}), libqt6svg6")
# Qt's own dialog texts in Chinese, and a font for the Chinese texts.
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-noto-cjk | fonts-wqy-microhei")
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_GUI_DESCRIPTION
  "ZYN microcontroller programming tools: desktop programs\n zynisptool (the ISP download tool) and zyn-linkutility (the probe utility),\n Qt 6 windows with their desktop entries and icons.")
set(CPACK_DEBIAN_LAB_PACKAGE_NAME zyn-tools-lab)
set(CPACK_DEBIAN_LAB_PACKAGE_DEPENDS "zyn-tools (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LAB_DESCRIPTION
  "ZYN microcontroller programming tools: device lab\n zynsim, simulated chips in their boot loaders and a simulated probe, for\n trying the tools without hardware.")
# Library packages, named after their sonames as Debian does (a name that
# ends in a digit takes a hyphen: libkx375-2, libprobix2); ldconfig through
# dpkg's trigger.
foreach(lib KX375 PROBIX)
  string(TOLOWER ${lib} name)
  if(name MATCHES "[0-9]$")
    set(package lib${name}-${PROJECT_VERSION_MAJOR})
  else()
    set(package lib${name}${PROJECT_VERSION_MAJOR})
  endif()
  set(CPACK_DEBIAN_${lib}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${lib}_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_${lib}_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
  set(CPACK_DEBIAN_${lib}-DEV_PACKAGE_NAME lib${name}-dev)
  set(CPACK_DEBIAN_${lib}-DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_${lib}-DEV_PACKAGE_DEPENDS "${package} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_${lib}-DEV_DEBUGINFO_PACKAGE OFF)
endforeach()
set(CPACK_DEBIAN_KX375_DESCRIPTION
  "ZYN KX375 USB device API\n libkx375, 36 C functions over the device interfaces of zynlinkd, the\n ZYN USB driver host.")
set(CPACK_DEBIAN_KX375-DEV_DESCRIPTION
  "ZYN KX375 USB device API: development files\n The header kx375.h, the link, the pkg-config file and the CMake package\n (find_package(kx375) gives zyn::kx375).")
set(CPACK_DEBIAN_PROBIX_DESCRIPTION
  "ZYN-Link debug probe library\n libprobix, the McuCompilerSWD_* C functions that drive the ZYN-Link probe.")
set(CPACK_DEBIAN_PROBIX-DEV_DESCRIPTION
  "ZYN-Link debug probe library: development files\n The header probix.h, the link, the pkg-config file and the CMake package\n (find_package(probix) gives zyn::probix).")
include(CPack)
