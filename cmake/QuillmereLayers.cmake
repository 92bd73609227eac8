# Each folder of ours is one layer, and a library sees only the folders it may include
# (the layers table of docs/developing.md). Includes name their folder
# (`#include "engine/state_chunk.hpp"`), so each folder gets an include root of its own in
# the build tree, <build>/layers/<folder>/, holding one link, <folder> -> the source folder,
# and nothing else. A library puts its own folder's root in its usage requirements; what it
# links PUBLIC (the libraries its headers include) reaches its users, what it links PRIVATE
# (the libraries only its sources include) does not. The project root is on no library's
# include path, so an include of a folder the library does not link fails to compile:
#   fatal error: cli/options.hpp: No such file or directory
# `Layers.CompilerRefusesForbiddenIncludes` compiles such includes with every library's own
# flags to show it.

# quillmere_layer_root(FOLDER VAR): the include root of FOLDER, a folder of the source tree,
# in VAR, made on first use.
function(quillmere_layer_root folder var)
  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  # Made again at every configure, so that it follows a moved source tree.
  file(REMOVE ${root}/${folder})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  set(${var} ${root} PARENT_SCOPE)
endfunction()

# quillmere_layer(TARGET [HEADERS H...]): TARGET (a library of the calling folder) and its
# users include the calling folder's headers by their folder's name, and nothing else through
# it. With HEADERS, a library that is one part of its folder shows its users those headers
# only, in a root of its own (<build>/layers/TARGET/<folder>/H, one link each), while its
# sources see the whole folder.
function(quillmere_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" HEADERS)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  quillmere_layer_root(${folder} root)
  get_target_property(type ${target} TYPE)
  if(arg_HEADERS)
    set(view ${PROJECT_BINARY_DIR}/layers/${target})
    file(REMOVE_RECURSE ${view})
    file(MAKE_DIRECTORY ${view}/${folder})
    foreach(header ${arg_HEADERS})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${view}/${folder}/${header} SYMBOLIC)
    endforeach()
    target_include_directories(${target} PRIVATE ${root} INTERFACE ${view})
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  elseif(type MATCHES "MODULE_LIBRARY|EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
