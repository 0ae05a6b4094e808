# Builds the pages with Vite and embeds them in quillory_shell with Qt's resource
# compiler (zstd). Included from src/shell, which defines the target.
find_program(NPM npm REQUIRED)
set(UI_SOURCE_DIR ${CMAKE_SOURCE_DIR}/ui)
set(UI_BUILD_DIR ${CMAKE_BINARY_DIR}/ui)
set(UI_DIST_DIR ${UI_BUILD_DIR}/dist)

file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS ${UI_SOURCE_DIR}/src/*.ts ${UI_SOURCE_DIR}/src/*.tsx
  ${UI_SOURCE_DIR}/src/*.css ${UI_SOURCE_DIR}/public/*)
list(FILTER ui_inputs EXCLUDE REGEX "\\.test\\.tsx?$")

add_custom_command(
  OUTPUT ${UI_BUILD_DIR}/npm-ci.stamp
  COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${UI_BUILD_DIR}/npm-ci.stamp
  WORKING_DIRECTORY ${UI_SOURCE_DIR}
  DEPENDS ${UI_SOURCE_DIR}/package-lock.json ${UI_SOURCE_DIR}/package.json
  COMMENT "Installing the page dependencies (npm ci)")

add_custom_command(
  OUTPUT ${UI_BUILD_DIR}/ui_resources.cpp
  COMMAND ${CMAKE_COMMAND} -E env VITE_QUILLORY_WEBSITE_URL=${QUILLORY_WEBSITE_URL}
          ${NPM} run --silent build -- --outDir ${UI_DIST_DIR} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -DDIST=${UI_DIST_DIR} -DQRC=${UI_BUILD_DIR}/ui.qrc
          -P ${CMAKE_SOURCE_DIR}/cmake/ui_qrc.cmake
  COMMAND $<TARGET_FILE:Qt6::rcc> --compress-algo zstd --name quillory_ui
          -o ${UI_BUILD_DIR}/ui_resources.cpp ${UI_BUILD_DIR}/ui.qrc
  WORKING_DIRECTORY ${UI_SOURCE_DIR}
  DEPENDS ${UI_BUILD_DIR}/npm-ci.stamp ${ui_inputs} ${UI_SOURCE_DIR}/index.html
          ${UI_SOURCE_DIR}/vite.config.ts ${UI_SOURCE_DIR}/tsconfig.json
          ${CMAKE_SOURCE_DIR}/cmake/ui_qrc.cmake
  COMMENT "Building and embedding the pages")

target_sources(quillory_shell PRIVATE ${UI_BUILD_DIR}/ui_resources.cpp)
set_source_files_properties(${UI_BUILD_DIR}/ui_resources.cpp PROPERTIES SKIP_AUTOMOC ON
  COMPILE_OPTIONS "-Wno-pedantic")
