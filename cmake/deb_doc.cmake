# Run by cpack -G DEB once the files are staged (CPACK_PRE_BUILD_SCRIPTS):
# what Debian asks of the package's tree beyond the installed files.
# - copyright, machine-readable (DEP-5): LICENSE's text for everything, and
#   for the program also the GCC runtime libraries linked into it (GPL 3 or
#   later with the GCC Runtime Library Exception; THIRD-PARTY-NOTICES.md
#   says the same for every release file). It replaces the installed
#   LICENSE, which Debian counts as an extra licence file.
# - changelog.gz, the Debian changelog of this version, compressed as Debian
#   wants (gzip -9n), dated by SOURCE_DATE_EPOCH when it is set so the
#   package stays reproducible. The changes themselves are in CHANGELOG.md.
# - the program without the .comment and .note sections, as dh_strip leaves
#   a program.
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
file(READ "${CPACK_QS_SOURCE_DIR}/cmake/gcc_exception.txt" exception)
string(REGEX REPLACE "\n\n" "\n.\n" exception "${exception}")
string(REGEX REPLACE "\n" "\n " exception " ${exception}")
string(REGEX REPLACE " \n" "\n" exception "${exception}")
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}
Comment: /usr/share/doc/${CPACK_PACKAGE_NAME}/THIRD-PARTY-NOTICES.md lists
 the third-party code in the program. glibc is not part of it: the program
 uses the system's shared C library.

Files: *
Copyright: ${holder}
License: Expat

Files: usr/bin/quenfold-silence
Copyright: ${holder}
 Free Software Foundation, Inc. (libstdc++ and libgcc of GCC, linked in)
License: Expat and GPL-3+ with GCC-exception-3.1

License: Expat
${body}
License: GPL-3+ with GCC-exception-3.1
 The GCC runtime libraries are free software; you can redistribute them
 and/or modify them under the terms of the GNU General Public License as
 published by the Free Software Foundation; either version 3, or (at your
 option) any later version, with the GCC Runtime Library Exception 3.1
 below, which lets a program compiled with GCC carry them under terms of
 its author's choice.
 .
 On Debian systems, the complete text of the GNU General Public License
 version 3 can be found in /usr/share/common-licenses/GPL-3.
 .
${exception}
")
file(REMOVE "${doc}/LICENSE")
execute_process(COMMAND "${CPACK_QS_STRIP}" --remove-section=.comment --remove-section=.note
  "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/${CPACK_PACKAGE_NAME}"
  COMMAND_ERROR_IS_FATAL ANY)

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
"${CPACK_PACKAGE_NAME} (${CPACK_DEBIAN_PACKAGE_VERSION}) unstable; urgency=medium

  * Version ${CPACK_PACKAGE_VERSION}; its changes are listed in
    /usr/share/doc/${CPACK_PACKAGE_NAME}/CHANGELOG.md.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}
")
execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
