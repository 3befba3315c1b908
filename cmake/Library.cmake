# tarvik_require_targets(<what> <targets...>): stops the configure step when one of the targets is
# not defined (yet): a misspelt or misordered dependency is an error, never skipped.
function(tarvik_require_targets what)
  foreach(lib ${ARGN})
    if(NOT TARGET ${lib})
      message(FATAL_ERROR "${what}: unknown dependency '${lib}' (no target of that name is defined before this point)")
    endif()
  endforeach()
endfunction()

# tarvik_add_library(<target> [LIBS <targets...>])
# A static library of every .cpp in the calling folder (not its subfolders), with the folder
# itself as a public include directory, linked with the given targets.
function(tarvik_add_library target)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "${target}: ${CMAKE_CURRENT_SOURCE_DIR} holds no .cpp file")
  endif()
  tarvik_require_targets(${target} ${L_LIBS})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${L_LIBS})
endfunction()
