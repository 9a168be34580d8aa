# The layer table, written once: each module's foldmix_layer(...) call below
# (its library, and the modules it links, DEPS) and each program's
# foldmix_program_uses(...) call in programs/CMakeLists.txt. A module may
# include its own headers and those of its DEPS and of theirs in turn; a
# program's code those of the modules it uses and of theirs. CMake writes the
# table out as layers.json in the build folder, and every build runs
# scripts/check_layers.py over src/ and programs/ before it compiles a
# library: once, and again whenever a source, the table or the script changes.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(FOLDMIX_LAYER_TABLE ${CMAKE_BINARY_DIR}/layers.json)

# The library of a module: foldmix_<module>, a "/" written "_".
function(foldmix_module_library module library_var)
  string(REPLACE "/" "_" name ${module})
  set(${library_var} foldmix_${name} PARENT_SCOPE)
endfunction()

# Links `target` with the libraries of `modules`, each already declared.
function(foldmix_link_modules target scope who)
  foreach(module IN LISTS ARGN)
    foldmix_module_library(${module} library)
    if(NOT TARGET ${library})
      message(FATAL_ERROR "${who} uses ${module}, which has no foldmix_layer(${module} ...) before it")
    endif()
    target_link_libraries(${target} ${scope} ${library})
  endforeach()
endfunction()

# foldmix_layer(module [DEPS module...] [PRIVATE library...] [EXTRA source...]
#               [OWN_FLAGS])
# The module src/<module>/: its library of the folder's .cpp files (added as
# they appear) and EXTRA, linking the modules in DEPS and, privately, the
# third-party libraries. DEPS name modules declared before it, so the
# layers cannot form a cycle. OWN_FLAGS: a third-party library changes the
# compiler's flags (GTK's -pthread), so the module cannot share the
# precompiled headers.
function(foldmix_layer module)
  cmake_parse_arguments(LAYER "OWN_FLAGS" "" "DEPS;PRIVATE;EXTRA" ${ARGN})
  foldmix_module_library(${module} library)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${module}/*.cpp)
  add_library(${library} STATIC ${sources} ${LAYER_EXTRA})
  target_link_libraries(${library} PUBLIC foldmix_flags)
  foldmix_link_modules(${library} PUBLIC "the module ${module}" ${LAYER_DEPS})
  if(LAYER_PRIVATE)
    target_link_libraries(${library} PRIVATE ${LAYER_PRIVATE})
  endif()
  if(NOT LAYER_OWN_FLAGS)
    foldmix_precompiled_headers(${library})
  endif()
  set_property(GLOBAL APPEND PROPERTY FOLDMIX_LAYERS ${module})
  set_property(GLOBAL PROPERTY FOLDMIX_LAYER_DEPS_${module} ${LAYER_DEPS})
endfunction()

# foldmix_program_uses(folder target module...): the program `target`, whose
# code is in programs/<folder>/, links the modules given; they, and what they
# use in turn, are what the folder's code may include.
function(foldmix_program_uses folder target)
  foldmix_link_modules(${target} PRIVATE "the program ${target}" ${ARGN})
  get_property(uses GLOBAL PROPERTY FOLDMIX_PROGRAM_USES_${folder})
  list(APPEND uses ${ARGN})
  list(REMOVE_DUPLICATES uses)
  set_property(GLOBAL PROPERTY FOLDMIX_PROGRAM_USES_${folder} ${uses})
  set_property(GLOBAL APPEND PROPERTY FOLDMIX_PROGRAMS ${folder})
endfunction()

# `names` as a JSON array of strings (module and folder names need no escapes).
function(foldmix_json_names names json_var)
  set(quoted "")
  foreach(name IN LISTS names)
    list(APPEND quoted "\"${name}\"")
  endforeach()
  list(JOIN quoted ", " joined)
  set(${json_var} "[${joined}]" PARENT_SCOPE)
endfunction()

# `"name": [uses...]` lines for each of `names`, from the property
# <prefix><name>.
function(foldmix_json_entries names prefix json_var)
  set(entries "")
  foreach(name IN LISTS names)
    get_property(uses GLOBAL PROPERTY ${prefix}${name})
    foldmix_json_names("${uses}" uses_json)
    list(APPEND entries "    \"${name}\": ${uses_json}")
  endforeach()
  list(JOIN entries ",\n" joined)
  set(${json_var} "${joined}" PARENT_SCOPE)
endfunction()

# Written once every foldmix_layer and foldmix_program_uses call has run.
function(foldmix_write_layer_table)
  get_property(modules GLOBAL PROPERTY FOLDMIX_LAYERS)
  get_property(programs GLOBAL PROPERTY FOLDMIX_PROGRAMS)
  list(REMOVE_DUPLICATES programs)
  foldmix_json_entries("${modules}" FOLDMIX_LAYER_DEPS_ modules_json)
  foldmix_json_entries("${programs}" FOLDMIX_PROGRAM_USES_ programs_json)
  file(GENERATE OUTPUT ${FOLDMIX_LAYER_TABLE} CONTENT
       "{\n  \"modules\": {\n${modules_json}\n  },\n  \"programs\": {\n${programs_json}\n  }\n}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL foldmix_write_layer_table)

# The check, as a step of every build: each library waits for it (through
# foldmix_flags, which they all link), so an include that reaches up fails
# the build before anything is compiled.
file(GLOB_RECURSE FOLDMIX_LAYERED_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.hpp ${CMAKE_SOURCE_DIR}/src/*.h
     ${CMAKE_SOURCE_DIR}/src/*.in ${CMAKE_SOURCE_DIR}/programs/*.cpp ${CMAKE_SOURCE_DIR}/programs/*.hpp
     ${CMAKE_SOURCE_DIR}/programs/*.h)
set(FOLDMIX_LAYERS_CHECKED ${CMAKE_BINARY_DIR}/layers.checked)
add_custom_command(
  OUTPUT ${FOLDMIX_LAYERS_CHECKED}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_layers.py ${FOLDMIX_LAYER_TABLE} ${CMAKE_SOURCE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${FOLDMIX_LAYERS_CHECKED}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/check_layers.py ${FOLDMIX_LAYER_TABLE} ${FOLDMIX_LAYERED_SOURCES}
  COMMENT "Checking that every include stays within its layer"
  VERBATIM)
add_custom_target(foldmix_layers_check DEPENDS ${FOLDMIX_LAYERS_CHECKED})
add_dependencies(foldmix_flags foldmix_layers_check)
