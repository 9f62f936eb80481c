cmake_minimum_required(VERSION 3.25)
# Refuses a link that a target doesn't use. Folders and libraries are one,
# so a target's files are its sources and the headers in its folder; each
# library it links must offer a header that one of those files includes,
# and each library it links PUBLIC one that a header under its include/
# includes (else PRIVATE is enough). An include that climbs out of its folder
# ("../") gets around the links and is refused as well, and so is a header
# of an outside library that the target doesn't declare (see below).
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
# Their headers lie in the system's folders, which every compiler searches:
# a target may include them only when it declares the library, by linking
# it or (for those opened at run time) its headers alone, Headers::<name>,
# directly or through a PUBLIC link. Threads and the dynamic loader offer
# none of their own: they are used through the standard library and
# <dlfcn.h>, and aren't checked.
set(outside_nlohmann_json::nlohmann_json "^nlohmann/")
set(outside_PkgConfig::ICU "^unicode/")
set(outside_Headers::ICU "^unicode/")
set(outside_PkgConfig::SODIUM "^sodium")
set(outside_Headers::SODIUM "^sodium")
set(outside_Headers::LIBARCHIVE "^archive")
set(outside_Headers::CURL "^curl/")
set(outside_PkgConfig::GTK3 "^(gtk|gdk|glib|gio|gobject)[-/.]")
set(outside_PkgConfig::WEBKIT "^(webkit2|jsc|libsoup)/")
set(outside_libraries nlohmann_json::nlohmann_json Headers::ICU Headers::SODIUM Headers::LIBARCHIVE Headers::CURL
    PkgConfig::GTK3 PkgConfig::WEBKIT)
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

# Sets reached in the caller: what target links, and what those pass on
# PUBLIC, all the way down.
function(reached_by target)
  set(found ${QUARNEL_LINKS_${target}})
  set(queue ${found})
  while(queue)
    list(POP_FRONT queue library)
    foreach(next ${QUARNEL_PUBLIC_LINKS_${library}})
      if(NOT next IN_LIST found)
        list(APPEND found ${next})
        list(APPEND queue ${next})
      endif()
    endforeach()
  endwhile()
  set(reached "${found}" PARENT_SCOPE)
endfunction()

# A header of an outside library that target doesn't reach is refused.
function(refuse_undeclared target files)
  reached_by(${target})
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(NOT line MATCHES "include[ \t]*[<\"]([^>\"]*)[>\"]")
        continue()
      endif()
      set(include ${CMAKE_MATCH_1})
      foreach(library ${outside_libraries})
        if(include MATCHES "${outside_${library}}")
          set(declared FALSE)
          foreach(other ${reached})
            if(DEFINED outside_${other} AND include MATCHES "${outside_${other}}")
              set(declared TRUE)
            endif()
          endforeach()
          if(NOT declared)
            file(RELATIVE_PATH name ${ROOT} ${file})
            list(APPEND faults "${name}: #include <${include}> is a header of ${library}, which ${target} doesn't declare: link it")
          endif()
          break()
        endif()
      endforeach()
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
  refuse_undeclared(${target} "${files}")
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
