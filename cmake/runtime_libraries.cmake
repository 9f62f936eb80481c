# Libraries that the program opens at run time instead of linking them (see
# base/include/base/shared_library.hpp), by any of the sonames distributions
# give them. For each, the soname of the build machine's copy and the Debian
# package that ships it: the .deb, a per-distribution build, depends on that
# package by hand (dpkg-shlibdeps only sees linked libraries) and the .rpm
# requires that soname.
set(QUARNEL_RUNTIME_PACKAGES "")

function(quarnel_runtime_library prefix library_files)
  list(GET library_files 0 library_file)
  if(NOT CMAKE_READELF)
    find_program(CMAKE_READELF readelf REQUIRED)
  endif()
  execute_process(COMMAND ${CMAKE_READELF} -d ${library_file}
                  OUTPUT_VARIABLE dynamic_section ERROR_QUIET)
  if(NOT dynamic_section MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "${library_file} names no SONAME")
  endif()
  set(soname ${CMAKE_MATCH_1})
  set(${prefix}_SONAME ${soname} PARENT_SCOPE)

  get_filename_component(real_file ${library_file} REALPATH)
  get_filename_component(folder ${real_file} DIRECTORY)
  find_program(QUARNEL_DPKG_QUERY dpkg-query)
  if(QUARNEL_DPKG_QUERY)
    execute_process(COMMAND ${QUARNEL_DPKG_QUERY} -S ${folder}/${soname}
                    OUTPUT_VARIABLE owner ERROR_QUIET RESULT_VARIABLE status)
    if(status EQUAL 0 AND owner MATCHES "^([^:,]+)")
      set(packages ${QUARNEL_RUNTIME_PACKAGES})
      list(APPEND packages ${CMAKE_MATCH_1})
      set(QUARNEL_RUNTIME_PACKAGES ${packages} PARENT_SCOPE)
    endif()
  endif()
endfunction()

quarnel_runtime_library(QUARNEL_CURL "${CURL_LINK_LIBRARIES}")
quarnel_runtime_library(QUARNEL_SODIUM "${SODIUM_LINK_LIBRARIES}")
quarnel_runtime_library(QUARNEL_LIBARCHIVE "${LIBARCHIVE_LINK_LIBRARIES}")
