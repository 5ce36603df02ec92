# Installation rules and the Debian packages.
#
#   cmake --install BUILD [--prefix /usr]   the programs and their files, /etc/quvix, the unit
#   make package                       quvix-client_*.deb and quvix-platform_*.deb in BUILD
#
# quvix-client: the wizard, qvdiag, the launcher, its icon and their manual pages.
# quvix-platform: the platform's stand-ins (sirto-server as a systemd service under its own
# user, sirto-keygen), the registry file's template and, made by its postinst, the group quvix,
# the shared log folder /var/lib/Quvix (sticky) and its Log.Ini, writable by root alone.
#
# Included from the top-level list after every target exists.

# The prefix is CMake's (/usr/local unless --prefix says otherwise); the packages use /usr.
# The programs read /etc/quvix whatever the prefix, so the system's own files keep absolute
# paths.
include(GNUInstallDirs)

set(QV_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Where the systemd unit is installed")
set(QV_PACKAGE_MAINTAINER "Quvix developers <developers@quvix.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(QV_CONFIG_DIR /etc/quvix)
set(QV_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(QV_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(QV_CLIENT_PROGRAMS WzCorreccionLiquidacion qvdiag)
set(QV_PLATFORM_PROGRAMS sirto-server sirto-keygen qv-sysinfo-service)

install(TARGETS ${QV_CLIENT_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(TARGETS ${QV_PLATFORM_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR}
        COMPONENT platform)
# The update administrator lives in the platform client's common files folder, where the clients
# look for it (CommonFilesQuvixClient of the example platform file).
install(TARGETS MirelUpdateAdministrator RUNTIME DESTINATION lib/quvix/common
        COMPONENT platform)

# The installed programs carry none of the tests' machine (kit/os/testing).
set(qv_installed_files "")
foreach(program ${QV_CLIENT_PROGRAMS} ${QV_PLATFORM_PROGRAMS} MirelUpdateAdministrator)
  list(APPEND qv_installed_files $<TARGET_FILE:${program}>)
endforeach()
add_test(NAME programs_carry_no_fake_env
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DCONTROL=$<TARGET_FILE:kit_os_test>
                 "-DPROGRAMS=${qv_installed_files}" -P ${CMAKE_CURRENT_LIST_DIR}/check_no_fake_env.cmake)

# The message catalogue goes beside the programs, where they look for it first; its XML copy,
# the same recordset, is there to read. The programs need it beside them in the build folder as
# well, for `make run` and the tests that run them.
install(FILES ${QV_CATALOGUE} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(FILES ${QV_CATALOGUE_XML} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quvix-client/examples
        COMPONENT client)
install(FILES ${QV_CATALOGUE} DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT platform)
foreach(program ${QV_CLIENT_PROGRAMS} ${QV_PLATFORM_PROGRAMS})
  add_dependencies(${program} mirel_msg_catalogue)
endforeach()

# Manual pages and the changelog are installed gzipped (made at build time, so an install
# never writes into the build folder).
set(qv_gzipped)
function(qv_gzip source out)
  get_filename_component(name ${source} NAME)
  set(configured ${QV_PACKAGING_OUT}/${name})
  configure_file(${source} ${configured} @ONLY)
  add_custom_command(OUTPUT ${configured}.gz
                     COMMAND gzip -9nfk ${configured}
                     DEPENDS ${configured}
                     VERBATIM)
  set(${out} ${configured}.gz PARENT_SCOPE)
  set(qv_gzipped ${qv_gzipped} ${configured}.gz PARENT_SCOPE)
endfunction()

qv_gzip(${QV_PACKAGING}/man/WzCorreccionLiquidacion.1 man_wizard)
qv_gzip(${QV_PACKAGING}/man/qvdiag.1 man_qvdiag)
qv_gzip(${QV_PACKAGING}/man/sirto-server.8 man_server)
qv_gzip(${QV_PACKAGING}/man/sirto-keygen.8 man_keygen)
qv_gzip(${QV_PACKAGING}/man/qv-sysinfo-service.8 man_sysinfo)
qv_gzip(${QV_PACKAGING}/changelog changelog)
# The default Log.Ini, the platform package's copy for its postinst to install as root's: the
# settings a program would write on its first log call, for the packaged folders.
add_executable(qv_log_ini_default ${QV_PACKAGING}/log_ini_default.cpp)
target_link_libraries(qv_log_ini_default PRIVATE log kit_os_testing)
set(QV_LOG_INI ${QV_PACKAGING_OUT}/Log.Ini)
add_custom_command(OUTPUT ${QV_LOG_INI}
                   COMMAND qv_log_ini_default /var/lib ${QV_LOG_INI}
                   DEPENDS qv_log_ini_default
                   VERBATIM)
add_custom_target(qv_package_files ALL DEPENDS ${qv_gzipped} ${QV_LOG_INI})
# What `make package` builds before cpack runs.
add_custom_target(qv_packaged)
add_dependencies(qv_packaged qv_package_files ${QV_CLIENT_PROGRAMS} ${QV_PLATFORM_PROGRAMS}
                 MirelUpdateAdministrator)

# quvix-client
install(FILES ${man_wizard} ${man_qvdiag} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
install(FILES ${QV_PACKAGING}/WzCorreccionLiquidacion.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
install(FILES ${QV_PACKAGING}/WzCorreccionLiquidacion.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT client)
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quvix-client COMPONENT client)

# quvix-platform
install(FILES ${man_server} ${man_keygen} ${man_sysinfo} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
        COMPONENT platform)
# The unit names the server's path under the prefix of this installation, known only when it
# runs (cpack installs under /usr).
foreach(unit sirto-server QvSysInfoService)
  install(CODE "set(qv_unit_template \"${QV_PACKAGING}/${unit}.service.in\")
set(qv_unit \"${QV_SYSTEMD_UNIT_DIR}/${unit}.service\")
set(qv_sbindir \"${CMAKE_INSTALL_SBINDIR}\")" COMPONENT platform)
  install(CODE [[
    file(READ "${qv_unit_template}" text)
    string(REPLACE "@QV_SBINDIR@" "${CMAKE_INSTALL_PREFIX}/${qv_sbindir}" text "${text}")
    message(STATUS "Installing: $ENV{DESTDIR}${qv_unit}")
    file(WRITE "$ENV{DESTDIR}${qv_unit}" "${text}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${qv_unit}")
  ]] COMPONENT platform)
endforeach()
install(FILES ${QV_PACKAGING}/registry.ini DESTINATION ${QV_CONFIG_DIR} COMPONENT platform)
install(FILES ${QV_LOG_INI} DESTINATION ${CMAKE_INSTALL_DATADIR}/quvix-platform
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT platform)
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quvix-platform
        COMPONENT platform)
install(FILES ${QV_PACKAGING}/platform.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quvix-platform/examples COMPONENT platform)

# The packages. cpack installs what is built and builds nothing (`make package` builds
# qv_packaged first), so the package test never starts a build of the whole tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quvix)
set(CPACK_PACKAGE_VENDOR Quvix)
set(CPACK_PACKAGE_VERSION ${QV_VERSION_TEXT})
set(CPACK_PACKAGE_CONTACT ${QV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client platform)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME quvix-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION misc)
# The design fonts of the forms; the platform package makes the group and the registry file
# that a workstation's users share.
# Qt's Spanish texts of the standard buttons and dialogs, which the wizard loads at start.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "quvix-platform (= ${QV_VERSION_TEXT}), fonts-wine")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS "tdsodbc")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "payroll-correction wizard for the December 2012 settlement
WzCorreccionLiquidacion corrects the payroll concepts of a company's
December 2012 settlement as income-tax resolution 3413/2012 requires: it logs
the user on through the ERP platform, lets them pick the payroll run and the
four concepts, and runs the correction in one audited transaction.
.
Also qvdiag, the diagnostics program for support engineers: log, versions,
queries, the SQL scanner and SHAPE rewriter, connection strings and log-on.")

set(CPACK_DEBIAN_PLATFORM_PACKAGE_NAME quvix-platform)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PLATFORM_PACKAGE_CONTROL_EXTRA
    ${QV_PACKAGING}/platform/conffiles ${QV_PACKAGING}/platform/postinst
    ${QV_PACKAGING}/platform/prerm ${QV_PACKAGING}/platform/postrm)
set(CPACK_COMPONENT_PLATFORM_DESCRIPTION
    "ERP platform services for the Quvix payroll programs
The platform's session server, sirto-server, run by systemd as the user sirto:
it hands the client programs each company's connection string, encoded, over
TCP data blocks and HTTP. sirto-keygen makes its key pair.
.
The package makes the group quvix, whose members share the registry file
/etc/quvix/registry.ini and the log folder /var/lib/Quvix, whose settings
file Log.Ini only root may change.")

include(CPack)

# The packages build, unpack, run and pass lintian. Needs dpkg-deb; skipped without it, and in
# sanitizer builds, whose programs are not what a package ships.
find_program(QV_DPKG_DEB dpkg-deb)
if(QV_DPKG_DEB AND NOT QV_SANITIZE)
  add_test(NAME package_deb
           COMMAND bash ${QV_PACKAGING}/package_test.sh ${CMAKE_BINARY_DIR} ${QV_VERSION_TEXT})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 300)
endif()
