# Refuses includes that get around the include roots of cmake/layers.cmake.
#   ROOT     the folder the others are named from
#   FOLDERS  the libraries' folders: no "../" and no header named without its
#            folder when it lies beside the including file (except in a
#            folder whose offered headers are kept apart under include/)
#   ALSO     further folders (tests, benchmarks): no "../"
#   STAMP    written when nothing was refused
set(faults "")
function(check_folder folder beside_too)
  file(GLOB_RECURSE files ${ROOT}/${folder}/*.c ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp
       ${ROOT}/${folder}/*.hpp ${ROOT}/${folder}/*.in)
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    get_filename_component(dir ${file} DIRECTORY)
    file(RELATIVE_PATH name ${ROOT} ${file})
    foreach(line ${lines})
      if(NOT line MATCHES "include[ \t]*([<\"])([^>\"]*)[>\"]")
        continue()
      endif()
      set(opening ${CMAKE_MATCH_1})
      set(header ${CMAKE_MATCH_2})
      if(header MATCHES "(^|/)\\.\\.(/|$)")
        list(APPEND faults "${name}: #include of \"${header}\" climbs out of its folder, name it <folder>/<header>")
      elseif(beside_too AND opening STREQUAL "\"" AND NOT header MATCHES "/" AND EXISTS ${dir}/${header}
             AND NOT IS_DIRECTORY ${dir}/include)
        list(APPEND faults "${name}: #include of \"${header}\" reaches the header beside it, not through a root")
      endif()
    endforeach()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

foreach(folder ${FOLDERS})
  check_folder(${folder} TRUE)
endforeach()
foreach(folder ${ALSO})
  check_folder(${folder} FALSE)
endforeach()
if(faults)
  # One unwrapped line each, so that a fault can be found by its file.
  foreach(fault IN LISTS faults)
    message("${fault}")
  endforeach()
  list(LENGTH faults count)
  message(FATAL_ERROR "${count} includes get around the include roots")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
