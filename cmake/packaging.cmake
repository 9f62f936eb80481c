# The three packages of the program, all from one build:
# - `cpack -G DEB` and `cpack -G RPM` in a build folder;
# - the AppImage: `cmake --build <folder> --target appimage` (packaging/).
# The build's package-kind marker is rewritten in the packaged copy of the
# program (packaging/set_package_kind.py), so each package knows its kind.
# Name and description come from the embedded configuration
# (app_config/app.json), the version from QUARNEL_VERSION.
file(READ ${PROJECT_SOURCE_DIR}/app_config/app.json quarnel_package_json)
string(JSON quarnel_package_name GET "${quarnel_package_json}" packageName)
string(JSON quarnel_package_description GET "${quarnel_package_json}" description)
set(quarnel_package_version "${QUARNEL_VERSION}")

set(QUARNEL_PACKAGE_MAINTAINER "Quarnel Mail desktop team <desktop@quarnel.com>"
    CACHE STRING "Maintainer field of the Debian package")

# A SemVer pre-release ("0.1.0-build.9") must sort before its release for
# dpkg as it does for the update client: Debian writes that with "~".
string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+)-" "\\1~" quarnel_deb_version "${quarnel_package_version}")
string(REPLACE "+" "~" quarnel_deb_version "${quarnel_deb_version}")
string(REGEX REPLACE "\\.$" "" quarnel_package_summary "${quarnel_package_description}")
# RPM has the same "~" rule; its versions may not hold "-" at all.
string(REPLACE "-" "~" quarnel_rpm_version "${quarnel_deb_version}")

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
set(quarnel_package_body
    "Quarnel Mail shows the Quarnel mail and calendar web app in a window of its\n"
    "own. It opens on a local start page that waits until the service can be\n"
    "reached, keeps the mail and account pages inside the window, hands other\n"
    "links to the desktop and saves downloads in the user's download folder.\n"
    "It runs on the system's GTK 3 and WebKitGTK 4.1.")
# One string: CPack indents the lines after the summary itself.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION "${quarnel_package_summary}\n" ${quarnel_package_body})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps adds the linked libraries. The three that the program opens
# at run time serve only an AppImage's own updates (an installed package
# leaves updating to the package manager), so they are recommended, each by
# the names Debian and Ubuntu releases give it: the 64-bit time packages of
# Debian 13 and Ubuntu 24.04 first, libsodium26 of Debian testing.
set(quarnel_deb_update_libraries "libcurl4t64 | libcurl4" "libsodium26 | libsodium23"
    "libarchive13t64 | libarchive13")
# What the window works better with: the desktop's opener (links, files),
# the web process sandbox and its D-Bus filter, and spell checking.
set(quarnel_recommended xdg-utils bubblewrap xdg-dbus-proxy)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS
       "${quarnel_recommended};hunspell-en-us;${quarnel_deb_update_libraries}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# RPM: the linked libraries are found by rpmbuild (sonames, as every RPM
# distribution provides them), and so is what the package provides, its
# configuration files among them (rpmbuild makes each %config file require
# config(NAME) = VERSION, which only the package's own provides give). The
# libraries opened at run time are weak dependencies by soname, for the
# reason given for the .deb; libsodium by either soname, since Fedora 41 and
# openSUSE Tumbleweed ship libsodium.so.26 and older releases .so.23. The
# other weak dependencies name Fedora's packages.
set(CPACK_RPM_PACKAGE_NAME ${quarnel_package_name})
set(CPACK_RPM_PACKAGE_VERSION ${quarnel_rpm_version})
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
set(CPACK_RPM_PACKAGE_URL "https://quarnel.com")
set(CPACK_RPM_PACKAGE_SUMMARY "${quarnel_package_summary}")
string(CONCAT CPACK_RPM_PACKAGE_DESCRIPTION ${quarnel_package_body})
set(CPACK_RPM_PACKAGE_ARCHITECTURE x86_64)
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV ON)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
# CPack has no setting for Recommends; spec lines here still belong to the
# package's preamble.
list(TRANSFORM quarnel_recommended PREPEND "Recommends: " OUTPUT_VARIABLE quarnel_rpm_recommends)
list(APPEND quarnel_rpm_recommends "Recommends: hunspell-en-US"
     "Recommends: libcurl.so.4()(64bit)"
     "Recommends: (libsodium.so.26()(64bit) or libsodium.so.23()(64bit))"
     "Recommends: libarchive.so.13()(64bit)"
     "Packager: ${QUARNEL_PACKAGE_MAINTAINER}" "%define _build_id_links none")
string(REPLACE ";" "\n" CPACK_RPM_SPEC_MORE_DEFINE "${quarnel_rpm_recommends}")
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_COMPRESSION_TYPE xz)
# Folders that the system's packages own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /etc/yum.repos.d /etc/pki /etc/pki/rpm-gpg /usr/share/applications /usr/share/metainfo /usr/share/man /usr/share/man/man1
    /usr/share/icons /usr/share/icons/hicolor /usr/share/icons/hicolor/scalable
    /usr/share/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256 512)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
       /usr/share/icons/hicolor/${size}x${size} /usr/share/icons/hicolor/${size}x${size}/apps)
endforeach()

# Debian policy: directories 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Where the .deb and the .rpm find later releases (packaging/package_files.cmake
# writes the apt source, the yum/dnf repository and their key into them).
set(QUARNEL_REPO_URL "https://downloads.quarnel.com/linux" CACHE STRING
    "Base URL of the published package repository (apt/ and rpm/ below it)")
set(QUARNEL_REPO_KEY "${PROJECT_SOURCE_DIR}/packaging/repository-key.placeholder" CACHE FILEPATH
    "Armored OpenPGP public key that signs the package repository")

# After the staging install, before the package is made: the packaged
# program gets the marker of its package kind, and the repository files are
# added. make_packages.py overrides the CPACK_QUARNEL_ values with cpack -D.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/package_files.cmake)
set(CPACK_QUARNEL_PYTHON "${Python3_EXECUTABLE}")
set(CPACK_QUARNEL_STRIP "${CMAKE_STRIP}")
set(CPACK_QUARNEL_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
string(JSON CPACK_QUARNEL_PRODUCT_NAME GET "${quarnel_package_json}" productName)
set(CPACK_QUARNEL_REPO_URL "${QUARNEL_REPO_URL}")
set(CPACK_QUARNEL_REPO_KEY "${QUARNEL_REPO_KEY}")
set(CPACK_QUARNEL_PROGRAM "")
set(quarnel_conffiles ${CMAKE_CURRENT_BINARY_DIR}/package_control/conffiles)
# The source and the key it names stay together until purge.
file(WRITE ${quarnel_conffiles} "/etc/apt/sources.list.d/${quarnel_package_name}.sources\n"
                                "/etc/apt/keyrings/${quarnel_package_name}.asc\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${quarnel_conffiles})
# The administrator's changes to the repository and its key survive upgrades.
set(CPACK_RPM_USER_FILELIST
    "%config(noreplace) /etc/yum.repos.d/${quarnel_package_name}.repo"
    "%config(noreplace) /etc/pki/rpm-gpg/RPM-GPG-KEY-${quarnel_package_name}")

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
  install(FILES ${quarnel_doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${quarnel_package_name})
  install(FILES ${quarnel_doc_dir}/${quarnel_package_name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${quarnel_doc_dir}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${quarnel_package_name})

include(CPack)

# Installing (and so every package) works after any build of the program,
# also one of the program target alone: it brings the rendered icons along.
if(QUARNEL_BUILD_APP)
  add_dependencies(quarnel-mail quarnel_icons)
endif()

# The AppImage: the installed tree (stripped) as the AppDir's usr/, packed
# behind the runtime of packaging/. Named like the update service's files,
# e.g. Quarnel_Mail-0.1.0-build.9-x86_64.AppImage, in the build folder.
if(QUARNEL_BUILD_APP)
  string(JSON quarnel_product_name GET "${quarnel_package_json}" productName)
  string(REPLACE " " "_" quarnel_appimage_name "${quarnel_product_name}")
  set(QUARNEL_APPIMAGE ${CMAKE_BINARY_DIR}/${quarnel_appimage_name}-${quarnel_package_version}-x86_64.AppImage)
  set(quarnel_appimage_tree ${CMAKE_BINARY_DIR}/appimage-tree)
  add_custom_target(appimage
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${quarnel_appimage_tree}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${quarnel_appimage_tree} --strip
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/make_appimage.py
            --runtime $<TARGET_FILE:quarnel_appimage_runtime> --apprun ${PROJECT_SOURCE_DIR}/packaging/AppRun
            --tree ${quarnel_appimage_tree} --identifier ${QUARNEL_APP_IDENTIFIER} --output ${QUARNEL_APPIMAGE}
    COMMENT "Making ${QUARNEL_APPIMAGE}"
    VERBATIM)
  add_dependencies(appimage quarnel-mail quarnel_appimage_runtime quarnel_icons)

  # What packaging/make_packages.py needs to know about this build folder.
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package_info.json CONTENT
"{
  \"version\": \"${quarnel_package_version}\",
  \"identifier\": \"${QUARNEL_APP_IDENTIFIER}\",
  \"appimage_name\": \"${quarnel_appimage_name}\",
  \"runtime\": \"$<TARGET_FILE:quarnel_appimage_runtime>\",
  \"cmake\": \"${CMAKE_COMMAND}\",
  \"cpack\": \"${CMAKE_CPACK_COMMAND}\"
}
")
endif()
