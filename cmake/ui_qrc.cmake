# Writes a .qrc that lists every file of the built pages under the prefix /ui.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(body "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/ui\">\n")
foreach(f ${files})
  string(APPEND body "  <file alias=\"${f}\">${DIST}/${f}</file>\n")
endforeach()
string(APPEND body "</qresource>\n</RCC>\n")
file(WRITE ${QRC} "${body}")
