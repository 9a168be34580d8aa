# Builds the page in ui/ with Vite and turns its output into a C++ table of
# Brotli-compressed files (src/shell/assets.hpp).

find_program(NPM_EXECUTABLE npm REQUIRED)
set(UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)

if(NOT EXISTS ${UI_DIR}/node_modules)
  message(FATAL_ERROR "The page's npm packages are missing: run scripts/bootstrap.sh first")
endif()

file(GLOB_RECURSE UI_SOURCES CONFIGURE_DEPENDS ${UI_DIR}/src/*)
list(APPEND UI_SOURCES ${UI_DIR}/index.html ${UI_DIR}/vite.config.ts ${UI_DIR}/tsconfig.json
     ${UI_DIR}/package.json ${UI_DIR}/package-lock.json)

# The page's build-time settings; the file changes only when a value does,
# and a change rebuilds the page.
set(UI_SETTINGS ${CMAKE_BINARY_DIR}/ui-build-settings.txt)
file(CONFIGURE OUTPUT ${UI_SETTINGS} CONTENT "FOLDMIX_HELP_ORIGIN=@FOLDMIX_HELP_ORIGIN@\n" @ONLY)
list(APPEND UI_SOURCES ${UI_SETTINGS})

add_custom_command(
  OUTPUT ${UI_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env FOLDMIX_HELP_ORIGIN=${FOLDMIX_HELP_ORIGIN}
          ${NPM_EXECUTABLE} run --silent build -- --outDir ${UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP}
  WORKING_DIRECTORY ${UI_DIR}
  DEPENDS ${UI_SOURCES}
  COMMENT "Building the page with Vite"
  VERBATIM)

add_executable(embed_assets tools/embed_assets/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

add_custom_command(
  OUTPUT ${GENERATED_DIR}/builtin_assets.cpp
  COMMAND embed_assets ${GENERATED_DIR}/builtin_assets.cpp ${UI_DIST}
  DEPENDS embed_assets ${UI_STAMP}
  COMMENT "Embedding the page's files"
  VERBATIM)
