# Include roots that follow the layers. Every folder's headers are reached
# as "<folder>/<header>" through a root of its own in the build tree, which
# holds nothing but a link to that folder. A target gets the roots of the
# libraries it links and no other, so a header of a layer it doesn't link
# (the window shell, say, from the URL layer) is not found and the build
# fails instead of quietly coupling the two.
function(quarnel_folder_headers target)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
