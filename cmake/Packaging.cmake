# A Debian package of the programs and their desktop integration (scripts/package).
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME sealpost)
set(CPACK_PACKAGE_VENDOR Halvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exchange files privately by e-mail with Digital IDs")
# Lines of the long description stay within 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "Sealpost signs and encrypts files for the people whose Digital IDs (X.509
e-mail certificates) it holds, hands them to the user's mail program and opens
the files they send. It keeps an address book of other people's Digital IDs
with the user's trust decisions, invites people who have no Digital ID yet and
keeps an activity log for every recipient. sealpost-cli and sealpost-certs do
the same work without a window.")
set(CPACK_PACKAGE_CONTACT "Halvane support <support@halvane.example>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openssl, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "msmtp-mta | default-mta | mail-transport-agent, dbus-user-session")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "thunderbird | evolution")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES OFF) # error reports read the programs' own debug information
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")

# What Debian asks of every package: the copyright file and a compressed change log (named
# "changelog.gz": the package is native, made here and not from another source).
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/data/debian/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/data/debian/changelog)
add_custom_target(package_changelog ALL DEPENDS ${changelog})
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sealpost RENAME changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sealpost)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME sealpost)

include(CPack)
