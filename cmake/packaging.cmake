# Debian package of the program: `cpack -G DEB` in a build folder configured
# with -DQUARNEL_PACKAGE_KIND=DEB, so that the executable carries the marker
# of a Debian package. Name, version and description come from the embedded
# configuration (app_config/app.json).
file(READ ${PROJECT_SOURCE_DIR}/app_config/app.json quarnel_package_json)
string(JSON quarnel_package_name GET "${quarnel_package_json}" packageName)
string(JSON quarnel_package_version GET "${quarnel_package_json}" version)
string(JSON quarnel_package_description GET "${quarnel_package_json}" description)

set(QUARNEL_PACKAGE_MAINTAINER "Quarnel Mail desktop team <desktop@quarnel.com>"
    CACHE STRING "Maintainer field of the Debian package")

# A SemVer pre-release ("0.1.0-build.9") must sort before its release for
# dpkg as it does for the update client: Debian writes that with "~".
string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+)-" "\\1~" quarnel_deb_version "${quarnel_package_version}")
string(REPLACE "+" "~" quarnel_deb_version "${quarnel_deb_version}")
string(REGEX REPLACE "\\.$" "" quarnel_package_summary "${quarnel_package_description}")

set(CPACK_PACKAGE_NAME ${quarnel_package_name})
set(CPACK_PACKAGE_VERSION ${quarnel_deb_version})
set(CPACK_PACKAGE_VENDOR "Quarnel")
set(CPACK_PACKAGE_CONTACT "${QUARNEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME ${quarnel_package_name})
set(CPACK_DEBIAN_PACKAGE_VERSION ${quarnel_deb_version})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUARNEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quarnel.com")
# One string: CPack indents the lines after the summary itself.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${quarnel_package_summary}\n"
    "Quarnel Mail shows the Quarnel mail and calendar web app in a window of its\n"
    "own. It opens on a local start page that waits until the service can be\n"
    "reached, keeps the mail and account pages inside the window, hands other\n"
    "links to the desktop and saves downloads in the user's download folder.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps adds the linked libraries; these are opened at run time.
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${QUARNEL_RUNTIME_PACKAGES}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Debian policy: directories 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/quarnel_cpack_options.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
  "if(CPACK_GENERATOR STREQUAL \"DEB\" AND NOT \"${QUARNEL_PACKAGE_KIND}\" STREQUAL \"DEB\")\n"
  "  message(WARNING \"this build folder has QUARNEL_PACKAGE_KIND=${QUARNEL_PACKAGE_KIND}: \"\n"
  "                  \"the packaged program will not know it came in a Debian package\")\n"
  "endif()\n")

# The copyright file, changelog and manual page that every Debian package
# carries.
set(quarnel_doc_dir ${CMAKE_CURRENT_BINARY_DIR}/package_doc)
file(MAKE_DIRECTORY ${quarnel_doc_dir})
# Honours SOURCE_DATE_EPOCH for reproducible packages.
string(TIMESTAMP quarnel_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP quarnel_year "%Y" UTC)
string(TIMESTAMP quarnel_man_date "%Y-%m-%d" UTC)
file(WRITE ${quarnel_doc_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${quarnel_package_name}\n"
  "Source: https://quarnel.com\n"
  "\n"
  "Files: *\n"
  "Copyright: ${quarnel_year} Quarnel\n"
  "License: proprietary\n"
  " All rights reserved.\n")
file(WRITE ${quarnel_doc_dir}/changelog
  "${quarnel_package_name} (${quarnel_deb_version}) stable; urgency=medium\n"
  "\n"
  "  * Release ${quarnel_package_version}.\n"
  "\n"
  " -- ${QUARNEL_PACKAGE_MAINTAINER}  ${quarnel_changelog_date}\n")
file(WRITE ${quarnel_doc_dir}/${quarnel_package_name}.1
  ".TH ${quarnel_package_name} 1 ${quarnel_man_date} \"${quarnel_package_version}\" \"User Commands\"\n"
  ".SH NAME\n"
  "${quarnel_package_name} \\- ${quarnel_package_summary}\n"
  ".SH SYNOPSIS\n"
  ".B ${quarnel_package_name}\n"
  ".SH DESCRIPTION\n"
  "Opens one window on a local start page, which shows the Quarnel mail web app as soon as\n"
  "its server answers. Links to other sites open in the desktop's browser; downloads are\n"
  "saved in the user's download folder.\n"
  ".SH ENVIRONMENT\n"
  ".TP\n"
  ".B QUARNEL_MAIL_URL\n"
  "Address of the mail web app, in place of the built-in one.\n"
  ".TP\n"
  ".B QUARNEL_AUTH_URL\n"
  "Address of the account service, in place of the built-in one.\n"
  ".TP\n"
  ".B QUARNEL_MAIL_LOG\n"
  "When set, navigation decisions and page loads are written to standard error.\n"
  ".SH EXIT STATUS\n"
  "0 when the window was closed; 101 when the program could not start.\n")
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  execute_process(COMMAND ${GZIP_PROGRAM} -9nf ${quarnel_doc_dir}/changelog
                                              ${quarnel_doc_dir}/${quarnel_package_name}.1)
  install(FILES ${quarnel_doc_dir}/changelog.gz DESTINATION share/doc/${quarnel_package_name})
  install(FILES ${quarnel_doc_dir}/${quarnel_package_name}.1.gz DESTINATION share/man/man1)
endif()
install(FILES ${quarnel_doc_dir}/copyright DESTINATION share/doc/${quarnel_package_name})

include(CPack)
