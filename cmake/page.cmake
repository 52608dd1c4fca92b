# Builds the page (npm run build in page/) and embeds every file of page/dist
# into a generated C++ source, KELPMOOR_PAGE_SOURCE, for the app target. The
# window icon goes into a GResource, KELPMOOR_ICON_SOURCE.

find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(PAGE_DIR ${CMAKE_SOURCE_DIR}/page)
file(GLOB_RECURSE PAGE_INPUTS CONFIGURE_DEPENDS ${PAGE_DIR}/src/* ${PAGE_DIR}/public/*)
list(FILTER PAGE_INPUTS EXCLUDE REGEX "\\.test\\.ts$")
list(APPEND PAGE_INPUTS ${PAGE_DIR}/index.html ${PAGE_DIR}/package.json ${PAGE_DIR}/package-lock.json
  ${PAGE_DIR}/vite.config.ts ${PAGE_DIR}/tsconfig.json)

set(PAGE_STAMP ${CMAKE_BINARY_DIR}/page/dist.stamp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/page)
add_custom_command(
  OUTPUT ${PAGE_STAMP}
  COMMAND ${NPM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${PAGE_STAMP}
  WORKING_DIRECTORY ${PAGE_DIR}
  DEPENDS ${PAGE_INPUTS}
  COMMENT "Building the page"
  VERBATIM)

set(KELPMOOR_PAGE_SOURCE ${CMAKE_BINARY_DIR}/page/page_files.cpp)
add_custom_command(
  OUTPUT ${KELPMOOR_PAGE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DDIST=${PAGE_DIR}/dist -DOUT=${KELPMOOR_PAGE_SOURCE}
    -P ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake
  DEPENDS ${PAGE_STAMP} ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake
  COMMENT "Embedding the page files"
  VERBATIM)

set(ICON_XML ${CMAKE_BINARY_DIR}/icons/kelpmoor.gresource.xml)
file(WRITE ${ICON_XML} [=[<?xml version="1.0" encoding="UTF-8"?>
<gresources>
  <gresource prefix="/kelpmoor/icons">
    <file alias="32x32/apps/kelpmoor.png">32x32.png</file>
    <file alias="128x128/apps/kelpmoor.png">128x128.png</file>
  </gresource>
</gresources>
]=])
set(KELPMOOR_ICON_SOURCE ${CMAKE_BINARY_DIR}/icons/kelpmoor_icons.c)
add_custom_command(
  OUTPUT ${KELPMOOR_ICON_SOURCE}
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --manual-register --c-name kelpmoor_icons --sourcedir=${CMAKE_SOURCE_DIR}/icons
    --target=${KELPMOOR_ICON_SOURCE} ${ICON_XML}
  DEPENDS ${ICON_XML} ${CMAKE_SOURCE_DIR}/icons/32x32.png ${CMAKE_SOURCE_DIR}/icons/128x128.png
  VERBATIM)
