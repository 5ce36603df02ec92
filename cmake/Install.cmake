# Installation rules and the Debian packages.
#
#   cmake --install BUILD [--prefix /usr]   the programs and their files, /etc/quvix, the units
#   make package                       quvix-server_*.deb and quvix-workstation_*.deb in BUILD
#
# One package per host role. quvix-server, the platform server: sirto-server (a systemd service
# under its own account sirto-server), sirto-keygen, sirto-passwd and the platform file's
# template, made root:sirto-server 0640 by its postinst. quvix-workstation: the wizard, qvdiag,
# the launcher, qv-sysinfo-service (a systemd service under the account qv-sysinfo), the update
# administrator, the registry file's and the client settings' templates (0644: no secret of the
# platform) and, made by its postinst, the group quvix, the shared log folder /var/lib/Quvix
# (sticky) and its Log.Ini, writable by root alone.
#
# The programs live in /usr/lib/quvix/{server,client,common}, each folder with the message
# catalogue beside its programs (the framework looks for it in the executable's real folder);
# the commands users type are links from /usr/bin and /usr/sbin.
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
set(QV_SERVER_PROGRAMS sirto-server sirto-keygen sirto-passwd)
set(QV_CLIENT_PROGRAMS WzCorreccionLiquidacion qvdiag qv-sysinfo-service)
set(QV_SERVER_DIR lib/quvix/server)
set(QV_CLIENT_DIR lib/quvix/client)
# The update administrator lives in the platform client's common files folder, where the clients
# look for it (CommonFilesQuvixClient of the client settings' template).
set(QV_COMMON_DIR lib/quvix/common)

# The installed programs carry none of the tests' machine (kit/os/testing).
set(qv_installed_files "")
foreach(program ${QV_SERVER_PROGRAMS} ${QV_CLIENT_PROGRAMS} MirelUpdateAdministrator)
  list(APPEND qv_installed_files $<TARGET_FILE:${program}>)
endforeach()
add_test(NAME programs_carry_no_fake_env
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DCONTROL=$<TARGET_FILE:kit_os_test>
                 "-DPROGRAMS=${qv_installed_files}" -P ${CMAKE_CURRENT_LIST_DIR}/check_no_fake_env.cmake)

install(TARGETS ${QV_SERVER_PROGRAMS} RUNTIME DESTINATION ${QV_SERVER_DIR} COMPONENT server)
install(TARGETS ${QV_CLIENT_PROGRAMS} RUNTIME DESTINATION ${QV_CLIENT_DIR} COMPONENT workstation)
install(TARGETS MirelUpdateAdministrator RUNTIME DESTINATION ${QV_COMMON_DIR}
        COMPONENT workstation)
install(FILES ${QV_CATALOGUE} DESTINATION ${QV_SERVER_DIR} COMPONENT server)
install(FILES ${QV_CATALOGUE} DESTINATION ${QV_CLIENT_DIR} COMPONENT workstation)
install(FILES ${QV_CATALOGUE} DESTINATION ${QV_COMMON_DIR} COMPONENT workstation)
install(FILES ${QV_CATALOGUE_XML} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quvix-workstation/examples
        COMPONENT workstation)
foreach(program ${QV_SERVER_PROGRAMS} ${QV_CLIENT_PROGRAMS} MirelUpdateAdministrator)
  add_dependencies(${program} mirel_msg_catalogue)
endforeach()

# The commands: relative links, made here and installed as links.
set(qv_links ${QV_PACKAGING_OUT}/links)
function(qv_command program folder bindir component)
  file(MAKE_DIRECTORY ${qv_links}/${bindir})
  file(CREATE_LINK ../${folder}/${program} ${qv_links}/${bindir}/${program} SYMBOLIC)
  install(FILES ${qv_links}/${bindir}/${program} DESTINATION ${bindir} COMPONENT ${component})
endfunction()
foreach(program ${QV_SERVER_PROGRAMS})
  qv_command(${program} ${QV_SERVER_DIR} ${CMAKE_INSTALL_SBINDIR} server)
endforeach()
qv_command(WzCorreccionLiquidacion ${QV_CLIENT_DIR} ${CMAKE_INSTALL_BINDIR} workstation)
qv_command(qvdiag ${QV_CLIENT_DIR} ${CMAKE_INSTALL_BINDIR} workstation)
qv_command(qv-sysinfo-service ${QV_CLIENT_DIR} ${CMAKE_INSTALL_SBINDIR} workstation)

# Manual pages, the changelog and the README are installed gzipped (made at build time, so an
# install never writes into the build folder).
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
qv_gzip(${QV_PACKAGING}/man/sirto-passwd.8 man_passwd)
qv_gzip(${QV_PACKAGING}/man/qv-sysinfo-service.8 man_sysinfo)
qv_gzip(${QV_PACKAGING}/changelog changelog)
qv_gzip(${PROJECT_SOURCE_DIR}/README.md readme)
# The default Log.Ini, the workstation package's copy for its postinst to install as root's: the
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
add_dependencies(qv_packaged qv_package_files ${QV_SERVER_PROGRAMS} ${QV_CLIENT_PROGRAMS}
                 MirelUpdateAdministrator)

# The units name the programs' folder under the prefix of this installation, known only when
# it runs (cpack installs under /usr).
function(qv_unit template component)
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  install(CODE "set(qv_unit_template \"${template}\")
set(qv_unit \"${QV_SYSTEMD_UNIT_DIR}/${name}\")" COMPONENT ${component})
  install(CODE [[
    file(READ "${qv_unit_template}" text)
    string(REPLACE "@QV_LIBEXEC@" "${CMAKE_INSTALL_PREFIX}/lib/quvix" text "${text}")
    message(STATUS "Installing: $ENV{DESTDIR}${qv_unit}")
    file(WRITE "$ENV{DESTDIR}${qv_unit}" "${text}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${qv_unit}")
  ]] COMPONENT ${component})
endfunction()

foreach(component server workstation)
  set(pkg quvix-${component})
  install(FILES ${QV_PACKAGING}/copyright ${changelog} ${readme}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${component})
endforeach()

# quvix-server
install(FILES ${man_server} ${man_keygen} ${man_passwd} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
        COMPONENT server)
qv_unit(${QV_PACKAGING}/server/sirto-server.service.in server)
# Shipped 0644, as it holds nothing but placeholders; the postinst's override makes it 0640
# before the administrator writes a secret into it, and keeps it so across upgrades.
install(FILES ${QV_PACKAGING}/server/platform.ini DESTINATION ${QV_CONFIG_DIR} COMPONENT server)
install(FILES ${QV_PACKAGING}/server/platform.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quvix-server/examples COMPONENT server)

# quvix-workstation
install(FILES ${man_wizard} ${man_qvdiag} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT workstation)
install(FILES ${man_sysinfo} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT workstation)
install(FILES ${QV_PACKAGING}/workstation/WzCorreccionLiquidacion.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT workstation)
install(FILES ${QV_PACKAGING}/workstation/WzCorreccionLiquidacion.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT workstation)
qv_unit(${QV_PACKAGING}/workstation/QvSysInfoService.service.in workstation)
install(FILES ${QV_PACKAGING}/workstation/quvix.tmpfiles DESTINATION lib/tmpfiles.d
        RENAME quvix.conf COMPONENT workstation)
install(FILES ${QV_PACKAGING}/workstation/registry.ini ${QV_PACKAGING}/workstation/client.ini
        DESTINATION ${QV_CONFIG_DIR} COMPONENT workstation)
install(FILES ${QV_PACKAGING}/workstation/registry.ini ${QV_PACKAGING}/workstation/client.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quvix-workstation/examples COMPONENT workstation)
install(FILES ${QV_LOG_INI} DESTINATION ${CMAKE_INSTALL_DATADIR}/quvix-workstation
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT workstation)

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
set(CPACK_COMPONENTS_ALL server workstation)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_WORKSTATION_PACKAGE_NAME quvix-workstation)
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_SECTION misc)
# Qt's Spanish texts of the standard buttons and dialogs, which the wizard loads at start; the
# design fonts of the forms.
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_DEPENDS "adduser, qt6-translations-l10n")
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_RECOMMENDS "fonts-wine")
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_SUGGESTS "tdsodbc")
# The packages of one computer for both roles, which these replace.
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_CONFLICTS "quvix-client, quvix-platform")
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_REPLACES "quvix-client, quvix-platform")
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_CONTROL_EXTRA
    ${QV_PACKAGING}/workstation/conffiles ${QV_PACKAGING}/workstation/postinst
    ${QV_PACKAGING}/workstation/prerm ${QV_PACKAGING}/workstation/postrm)
set(CPACK_COMPONENT_WORKSTATION_DESCRIPTION
    "payroll-correction wizard for the December 2012 settlement
WzCorreccionLiquidacion corrects the payroll concepts of a company's
December 2012 settlement as income-tax resolution 3413/2012 requires: it logs
the user on through the platform's session server, lets them pick the payroll
run and the four concepts, and runs the correction in one audited
transaction.
.
The workstation's side of the platform comes with it: qvdiag, the
diagnostics program for support engineers; qv-sysinfo-service, the system
information service; and the update administrator. The package makes the
group quvix, whose members share the log folder /var/lib/Quvix.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME quvix-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONFLICTS "quvix-platform")
set(CPACK_DEBIAN_SERVER_PACKAGE_REPLACES "quvix-platform")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${QV_PACKAGING}/server/conffiles ${QV_PACKAGING}/server/postinst
    ${QV_PACKAGING}/server/prerm ${QV_PACKAGING}/server/postrm)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "Quvix platform server for the payroll programs
The platform's session server, sirto-server, run by systemd under its own
account: it logs the workstations' users on and hands them each company's
connection string, encoded, over TCP data blocks and HTTP, inside TLS off
loopback. sirto-keygen makes its key pair, sirto-passwd the users' password
hashes.
.
The platform file /etc/quvix/platform.ini, with the companies, the users and
their hashes, is readable by the server's account alone.")

include(CPack)

# The packages build, unpack, run and pass lintian. Needs dpkg-deb; skipped without it, and in
# sanitizer builds, whose programs are not what a package ships.
find_program(QV_DPKG_DEB dpkg-deb)
if(QV_DPKG_DEB AND NOT QV_SANITIZE)
  add_test(NAME package_deb
           COMMAND bash ${QV_PACKAGING}/package_test.sh ${CMAKE_BINARY_DIR} ${QV_VERSION_TEXT})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 300)
endif()
