# Include roots that follow the layers. Each library gets a root of its own
# in the build tree, holding "<folder>/<header>" links to the headers that
# library offers and to nothing else: the header named like each of its
# sources, and those listed after OFFERS. A target gets the roots of the
# libraries it links and no other, so a header of a layer it doesn't link
# (the window shell, say, from the URL layer), or of another library in the
# same folder, is not found and the build fails instead of quietly coupling
# the two. Headers listed after INTERNAL are reached only by the library's
# own sources.
function(quarnel_library_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "OFFERS;INTERNAL")
  get_target_property(sources ${target} SOURCES)
  set(offered ${arg_OFFERS})
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(extension ${source} LAST_EXT)
    if(extension MATCHES "^\\.(cpp|c)$" AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.hpp)
      list(APPEND offered ${name}.hpp)
    endif()
  endforeach()
  if(arg_INTERNAL)
    list(REMOVE_ITEM offered ${arg_INTERNAL})
  endif()
  quarnel_header_root(${target} public "${offered}")
  target_include_directories(${target} PUBLIC ${root})
  if(arg_INTERNAL)
    quarnel_header_root(${target} internal "${arg_INTERNAL}")
    target_include_directories(${target} PRIVATE ${root})
  endif()
endfunction()

# Makes <build>/include/<target>/<kind>/<folder>/ anew with a link to each
# header; sets root in the caller.
function(quarnel_header_root target kind headers)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(dir ${PROJECT_BINARY_DIR}/include/${target}/${kind})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/${folder})
  list(REMOVE_DUPLICATES headers)
  foreach(header ${headers})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${target} offers ${folder}/${header}, which does not exist")
    endif()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${dir}/${folder}/${header} SYMBOLIC)
  endforeach()
  set(root ${dir} PARENT_SCOPE)
endfunction()

# The program at the top may reach every header of its folder; nothing links it.
function(quarnel_program_headers target)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(dir ${PROJECT_BINARY_DIR}/include/${target}/program)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${dir}/${folder} SYMBOLIC)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# A source file reaches other headers only through the roots: an include
# that climbs out of its folder ("../") or names a header beside the file
# without its folder gets around them, so the build refuses both (tests and
# benchmarks: the first).
set(QUARNEL_LIBRARY_FOLDERS base links main/rules updates update_client/semver update_client/minisign update_client/installer update_client/client page_integration ui app_config
    packaging)
set(QUARNEL_OTHER_FOLDERS main/shell tests bench)
set(checked_sources "")
foreach(folder ${QUARNEL_LIBRARY_FOLDERS} ${QUARNEL_OTHER_FOLDERS})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.c ${PROJECT_SOURCE_DIR}/${folder}/*.h
       ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.hpp ${PROJECT_SOURCE_DIR}/${folder}/*.in)
  list(APPEND checked_sources ${found})
endforeach()
set(includes_stamp ${PROJECT_BINARY_DIR}/include/includes_checked.stamp)
add_custom_command(
  OUTPUT ${includes_stamp}
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} "-DFOLDERS=${QUARNEL_LIBRARY_FOLDERS}"
          "-DALSO=${QUARNEL_OTHER_FOLDERS}" -DSTAMP=${includes_stamp}
          -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake ${checked_sources}
  COMMENT "Checking that includes go through the include roots"
  VERBATIM)
# Every library links the base layer, so no target builds without the check.
add_custom_target(quarnel_includes_checked DEPENDS ${includes_stamp})
