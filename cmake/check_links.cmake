cmake_minimum_required(VERSION 3.25)
# Refuses a link that a target doesn't use. Folders and libraries are one,
# so a target's files are its sources and the headers in its folder; each
# library it links must offer a header that one of those files includes,
# and each library it links PUBLIC one that a header under its include/
# includes (else PRIVATE is enough). An include that climbs out of its folder
# ("../") gets around the links and is refused as well.
#   LINKS    a script, written at configure time, that sets
#              QUARNEL_CHECKED_TARGETS     the targets to check
#              QUARNEL_FOLDER_<t>          the folder of target t
#              QUARNEL_SOURCES_<t>         its source files
#              QUARNEL_LINKS_<t>           what it links
#              QUARNEL_PUBLIC_LINKS_<t>    what it links PUBLIC
#              QUARNEL_INCLUDE_DIRS_<t>    the include directories t offers
#              QUARNEL_OTHER_FOLDERS       folders that link no library of
#                                          their own (tests, benchmarks):
#                                          only the "../" rule
#   ROOT     the folder that file names in messages are relative to
include(${LINKS})

# Libraries from outside the project, known by the headers they offer.
# Threads and the dynamic loader offer none of their own: they are used
# through the standard library and <dlfcn.h>, and aren't checked.
set(outside_nlohmann_json::nlohmann_json "^nlohmann/")
set(outside_PkgConfig::ICU "^unicode/")
set(outside_PkgConfig::SODIUM "^sodium")
set(outside_PkgConfig::LIBARCHIVE "^archive")
set(outside_PkgConfig::GTK3 "^(gtk|gdk|glib|gio|gobject)[-/.]")
set(outside_PkgConfig::WEBKIT "^(webkit2|jsc|libsoup)/")
set(unchecked Threads::Threads dl)

set(faults "")

# Sets includes in the caller: what the files include, each once.
function(included_by files)
  set(found "")
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(line MATCHES "include[ \t]*[<\"]([^>\"]*)[>\"]")
        list(APPEND found ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(includes "${found}" PARENT_SCOPE)
endfunction()

# Sets offers in the caller: a regular expression for the include paths of
# library's headers, empty when it is not checked.
function(headers_of library)
  set(offers "")
  if(DEFINED QUARNEL_INCLUDE_DIRS_${library})
    foreach(dir ${QUARNEL_INCLUDE_DIRS_${library}})
      file(GLOB_RECURSE headers RELATIVE ${dir} ${dir}/*.h ${dir}/*.hpp)
      foreach(header ${headers})
        string(REGEX REPLACE "([.+*?^$|()\\[\\]])" "\\\\\\1" header "${header}")
        list(APPEND offers "^${header}$")
      endforeach()
    endforeach()
    list(JOIN offers "|" offers)
    if(offers STREQUAL "")
      set(offers "^$")
    endif()
  elseif(DEFINED outside_${library})
    set(offers "${outside_${library}}")
  endif()
  set(offers "${offers}" PARENT_SCOPE)
endfunction()

function(uses includes pattern out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(include ${includes})
    if(include MATCHES "${pattern}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

function(refuse_climbing files)
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(line MATCHES "include[ \t]*[<\"]([^>\"]*)[>\"]" AND CMAKE_MATCH_1 MATCHES "(^|/)\\.\\.(/|$)")
        file(RELATIVE_PATH name ${ROOT} ${file})
        list(APPEND faults "${name}: #include of \"${CMAKE_MATCH_1}\" climbs out of its folder; link the library instead")
      endif()
    endforeach()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

foreach(target ${QUARNEL_CHECKED_TARGETS})
  set(folder ${QUARNEL_FOLDER_${target}})
  file(GLOB_RECURSE headers ${folder}/*.h ${folder}/*.hpp)
  file(GLOB_RECURSE public_headers ${folder}/include/*.h ${folder}/include/*.hpp)
  set(files ${QUARNEL_SOURCES_${target}} ${headers})
  list(REMOVE_DUPLICATES files)
  refuse_climbing("${files}")
  included_by("${files}")
  set(all_includes "${includes}")
  included_by("${public_headers}")
  set(public_includes "${includes}")
  foreach(library ${QUARNEL_LINKS_${target}})
    if(library IN_LIST unchecked OR library MATCHES "^/")
      # Archives linked by their path (the AppImage runtime's) aren't checked.
      continue()
    endif()
    headers_of(${library})
    if(offers STREQUAL "")
      list(APPEND faults "${target} links ${library}, whose headers this check doesn't know: add it to check_links.cmake")
      continue()
    endif()
    uses("${all_includes}" "${offers}" used)
    if(NOT used)
      list(APPEND faults "${target} links ${library}, but none of its files includes a header of ${library}")
    elseif(library IN_LIST QUARNEL_PUBLIC_LINKS_${target})
      uses("${public_includes}" "${offers}" used)
      if(NOT used)
        list(APPEND faults "${target} links ${library} PUBLIC, but no header under its include/ names ${library}: link it PRIVATE")
      endif()
    endif()
  endforeach()
endforeach()

foreach(folder ${QUARNEL_OTHER_FOLDERS})
  file(GLOB_RECURSE files ${folder}/*.c ${folder}/*.h ${folder}/*.cpp ${folder}/*.hpp)
  refuse_climbing("${files}")
endforeach()

if(faults)
  # One unwrapped line each, so that a fault can be found by its target or file.
  foreach(fault IN LISTS faults)
    message("${fault}")
  endforeach()
  list(LENGTH faults count)
  message(FATAL_ERROR "${count} links or includes go against the layers")
endif()
