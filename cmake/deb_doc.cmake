# Run by cpack -G DEB once the files are staged (CPACK_PRE_BUILD_SCRIPTS):
# writes the two files Debian requires in the package's documentation
# folder. copyright is machine-readable (DEP-5) and carries LICENSE's text;
# changelog.gz is the Debian changelog of this version, compressed as
# Debian wants (gzip -9n), dated by SOURCE_DATE_EPOCH when it is set so the
# package stays reproducible. The changes themselves are in CHANGELOG.md.
set(doc
    "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")

file(STRINGS "${CPACK_QS_SOURCE_DIR}/LICENSE" licence_lines)
set(holder "")
set(body "")
set(in_body FALSE)
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(holder "${CMAKE_MATCH_1}")
    set(in_body TRUE)
  elseif(in_body)
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" body "${body}")
if(holder STREQUAL "")
  message(FATAL_ERROR "deb_doc.cmake: no copyright line in LICENSE")
endif()
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}

Files: *
Copyright: ${holder}
License: Expat
${body}")

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
"${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Version ${CPACK_PACKAGE_VERSION}; its changes are listed in
    /usr/share/doc/${CPACK_PACKAGE_NAME}/CHANGELOG.md.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}
")
execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
