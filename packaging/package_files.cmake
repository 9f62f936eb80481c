# Runs inside CPack after the staging install, before a package is made
# (CPACK_PRE_BUILD_SCRIPTS). For the Debian and the RPM package it
# - puts another program in place of the built one when CPACK_QUARNEL_PROGRAM
#   names one (the next release of the package tests), stripped;
# - marks the staged program with the package's kind;
# - adds what lets the package manager find later releases: the apt source
#   and its keyring, or the yum/dnf repository and its key, from
#   CPACK_QUARNEL_REPO_URL and CPACK_QUARNEL_REPO_KEY.
if(NOT CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_GENERATOR STREQUAL "RPM")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(name "${CPACK_PACKAGE_NAME}")

file(GLOB_RECURSE programs "${root}/*/bin/${name}")
if(NOT programs)
  message(FATAL_ERROR "no ${name} under ${root}")
endif()
foreach(program ${programs})
  if(CPACK_QUARNEL_PROGRAM)
    file(COPY_FILE "${CPACK_QUARNEL_PROGRAM}" "${program}")
    execute_process(COMMAND "${CPACK_QUARNEL_STRIP}" "${program}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND "${CPACK_QUARNEL_PYTHON}" "${CPACK_QUARNEL_SOURCE_DIR}/packaging/set_package_kind.py"
                          "${program}" "${CPACK_GENERATOR}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The repository: an http(s) base URL, and the armored public key that signs
# it; a secret key must never end up in a package.
string(REGEX REPLACE "/+$" "" repo_url "${CPACK_QUARNEL_REPO_URL}")
if(NOT repo_url MATCHES "^https?://[^/]")
  message(FATAL_ERROR "QUARNEL_REPO_URL \"${CPACK_QUARNEL_REPO_URL}\" is not an http or https URL")
endif()
if(NOT EXISTS "${CPACK_QUARNEL_REPO_KEY}")
  message(FATAL_ERROR "QUARNEL_REPO_KEY ${CPACK_QUARNEL_REPO_KEY} does not exist")
endif()
file(READ "${CPACK_QUARNEL_REPO_KEY}" repo_key)
if(NOT repo_key MATCHES "^-----BEGIN PGP PUBLIC KEY BLOCK-----\n" OR repo_key MATCHES "PRIVATE KEY BLOCK")
  message(FATAL_ERROR "QUARNEL_REPO_KEY ${CPACK_QUARNEL_REPO_KEY} is no armored OpenPGP public key "
                      "(the placeholder in packaging/ holds none: scripts/package --repo-key FILE)")
endif()

function(quarnel_package_file path)
  string(CONCAT content ${ARGN})
  get_filename_component(folder "${root}${path}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(WRITE "${root}${path}" "${content}")
  file(CHMOD "${root}${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # Debian policy wants 0755 folders whatever the umask of the build.
  while(NOT folder STREQUAL root)
    file(CHMOD "${folder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endfunction()

if(CPACK_GENERATOR STREQUAL "DEB")
  # apt reads an armored key only from a file named *.asc. The keyring is a
  # conffile beside the source, in /etc/apt/keyrings: `apt-get remove`
  # keeps the source (a conffile) and must keep the key that it names, or
  # every later `apt update` warns NO_PUBKEY; purge removes both.
  set(keyring "/etc/apt/keyrings/${name}.asc")
  quarnel_package_file("${keyring}" "${repo_key}")
  # Architectures keeps apt on a multiarch machine from asking for indexes
  # the repository doesn't have.
  quarnel_package_file("/etc/apt/sources.list.d/${name}.sources"
    "Types: deb\nURIs: ${repo_url}/apt\nSuites: stable\nComponents: main\nArchitectures: amd64\nSigned-By: ${keyring}\n")
  # A package that brings its own source is the point here, so lintian's
  # rule against that is overridden in the package, with the reason.
  quarnel_package_file("/usr/share/lintian/overrides/${name}"
    "# Quarnel Mail is published outside Debian; its source is how its users get updates.\n"
    "${name}: package-installs-apt-sources [etc/apt/sources.list.d/${name}.sources]\n")
else()
  set(key "/etc/pki/rpm-gpg/RPM-GPG-KEY-${name}")
  quarnel_package_file("${key}" "${repo_key}")
  quarnel_package_file("/etc/yum.repos.d/${name}.repo"
    "[${name}]\nname=${CPACK_QUARNEL_PRODUCT_NAME}\nbaseurl=${repo_url}/rpm\nenabled=1\ngpgcheck=1\n"
    "repo_gpgcheck=1\ngpgkey=file://${key}\n"
    # Our outage must not fail the user's other updates.
    "skip_if_unavailable=True\n")
endif()
