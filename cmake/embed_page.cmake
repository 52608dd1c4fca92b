# cmake -DDIST=page/dist -DOUT=file.cpp -P embed_page.cmake
# Writes the bytes and content type of every file under DIST as the table
# returned by platform::shell::embedded_page().

file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "no page files in ${DIST}: run npm run build in page/")
endif()

set(types_html "text/html")
set(types_js "text/javascript")
set(types_css "text/css")
set(types_png "image/png")
set(types_svg "image/svg+xml")
set(types_ico "image/x-icon")
set(types_json "application/json")
set(types_woff2 "font/woff2")

set(body "")
set(table "")
set(i 0)
foreach(f ${files})
  file(READ ${DIST}/${f} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" hex "${hex}")
  get_filename_component(ext ${f} LAST_EXT)
  string(SUBSTRING "${ext}" 1 -1 ext)
  string(TOLOWER "${ext}" ext)
  set(type "${types_${ext}}")
  if(NOT type)
    set(type "application/octet-stream")
  endif()
  string(APPEND body "const unsigned char file${i}[] = {\n${hex}0};\n")
  file(SIZE ${DIST}/${f} size)
  string(APPEND table "    {\"${f}\", \"${type}\", {file${i}, ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()

file(WRITE ${OUT}.tmp "// Generated from page/dist by cmake/embed_page.cmake.
#include \"platform/shell.h\"

namespace {
${body}
const platform::shell::PageFile files[] = {
${table}};
}  // namespace

std::span<const platform::shell::PageFile> platform::shell::embedded_page() { return files; }
")
file(RENAME ${OUT}.tmp ${OUT})
