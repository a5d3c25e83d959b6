# Writes the GResource description of the built page: every file under DIST, keyed by its path.
# Text files are compressed; pictures already are.
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${PREFIX}\">\n")
foreach(f IN LISTS files)
  if(f MATCHES "\\.(png|gif|jpg|jpeg|webp|woff2?)$")
    string(APPEND xml "    <file>${f}</file>\n")
  else()
    string(APPEND xml "    <file compressed=\"true\">${f}</file>\n")
  endif()
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE "${OUT}" "${xml}")
