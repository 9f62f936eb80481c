# QUARNEL_UPDATER_PUBKEY must look like a Base64-encoded minisign public-key
# file. Its length varies: minisign writes the key id in the comment line
# without leading zeros. The key itself is parsed and checked at run time.
# Also runs as a script: cmake -DQUARNEL_UPDATER_PUBKEY=... -P check_pubkey.cmake
function(quarnel_check_pubkey key)
  string(LENGTH "${key}" length)
  math(EXPR remainder "${length} % 4")
  if(length LESS 100 OR NOT remainder EQUAL 0 OR NOT key MATCHES "^[A-Za-z0-9+/]+=?=?$")
    message(FATAL_ERROR
      "QUARNEL_UPDATER_PUBKEY must be a minisign public-key file, Base64-encoded; got "
      "${length} characters: \"${key}\"")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quarnel_check_pubkey("${QUARNEL_UPDATER_PUBKEY}")
endif()
