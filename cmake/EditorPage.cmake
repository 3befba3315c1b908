# The editor page: plugin/web/ and the npm packages it names are inlined by a Node script into one
# HTML document, ${TARVIK_EDITOR_DOCUMENT}, which the plug-in embeds. The target
# tarvik_editor_page builds it; anything that reads the document depends on that target.
find_program(NODE_EXECUTABLE node REQUIRED)

set(TARVIK_WEB_DIR ${PROJECT_SOURCE_DIR}/plugin/web)
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/node_modules/bootstrap/package.json)
  message(FATAL_ERROR "The editor page's npm packages are missing: run scripts/setup.sh (it runs 'npm ci').")
endif()

file(GLOB TARVIK_WEB_SOURCES CONFIGURE_DEPENDS
  ${TARVIK_WEB_DIR}/*.html ${TARVIK_WEB_DIR}/*.css ${TARVIK_WEB_DIR}/*.js ${TARVIK_WEB_DIR}/images/*.png)
set(TARVIK_EDITOR_DOCUMENT ${PROJECT_BINARY_DIR}/plugin/web/editor.html)

add_custom_command(
  OUTPUT ${TARVIK_EDITOR_DOCUMENT}
  COMMAND ${NODE_EXECUTABLE} ${TARVIK_WEB_DIR}/tools/inline.mjs ${TARVIK_WEB_DIR}/index.html ${TARVIK_EDITOR_DOCUMENT}
  DEPENDS ${TARVIK_WEB_SOURCES} ${TARVIK_WEB_DIR}/tools/inline.mjs ${PROJECT_SOURCE_DIR}/package-lock.json
  COMMENT "Inlining the editor page"
  VERBATIM)
add_custom_target(tarvik_editor_page ALL DEPENDS ${TARVIK_EDITOR_DOCUMENT})
