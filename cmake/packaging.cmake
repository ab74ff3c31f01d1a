# Installed files and the Debian package, included from CMakeLists.txt.
#
# cmake --install puts the program, the README, the licence, the changelog,
# the manual page and the schemas under the prefix: bin/,
# share/doc/quenfold-silence/, share/man/man1/ and
# share/quenfold-silence/schema/ on Linux; the program and the texts at the
# top and the schemas in schema/ on Windows, as a Windows folder holds them.
# The README's own links (docs/silences.png, docs/quenfold-silence.1,
# schema/) resolve beside the installed README: docs/ goes into the text
# folder, and on Linux a link there named schema points to the schemas.
include(GNUInstallDirs)
if(WIN32)
  set(QS_INSTALL_BINDIR .)
  set(QS_INSTALL_DOCDIR .)
  set(QS_INSTALL_SCHEMADIR schema)
else()
  set(QS_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(QS_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quenfold-silence)
  set(QS_INSTALL_SCHEMADIR ${CMAKE_INSTALL_DATADIR}/quenfold-silence/schema)
endif()
install(TARGETS quenfold-silence RUNTIME DESTINATION ${QS_INSTALL_BINDIR})
install(FILES README.md LICENSE THIRD-PARTY-NOTICES.md CHANGELOG.md
        DESTINATION ${QS_INSTALL_DOCDIR})
# The manual page says the build's version (a development build's, unless
# this is a release): its .TH line is written anew here.
file(READ docs/quenfold-silence.1 QS_MANUAL)
set(QS_TH_LINE "(\n\\.TH [^\n]*\"quenfold-silence )[^\"]*\"")
if(NOT QS_MANUAL MATCHES "${QS_TH_LINE}")
  message(FATAL_ERROR "docs/quenfold-silence.1: no .TH line naming \"quenfold-silence VERSION\"")
endif()
string(REGEX REPLACE "${QS_TH_LINE}" "\\1${QS_VERSION}\"" QS_MANUAL "${QS_MANUAL}")
set(QS_MANUAL_PAGE ${CMAKE_CURRENT_BINARY_DIR}/quenfold-silence.1)
if(EXISTS ${QS_MANUAL_PAGE})
  file(READ ${QS_MANUAL_PAGE} QS_MANUAL_BEFORE)
endif()
if(NOT QS_MANUAL STREQUAL QS_MANUAL_BEFORE)
  file(WRITE ${QS_MANUAL_PAGE} "${QS_MANUAL}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS docs/quenfold-silence.1)
install(FILES docs/silences.png ${QS_MANUAL_PAGE}
        DESTINATION ${QS_INSTALL_DOCDIR}/docs)
install(FILES schema/request.schema.json schema/result.schema.json
              schema/failure.schema.json schema/progress-event.schema.json
        DESTINATION ${QS_INSTALL_SCHEMADIR})
if(NOT WIN32)
  # The manual page compressed as Debian keeps them (gzip -9n: no name, no
  # time, so the archives stay reproducible); man reads the compressed page
  # on every system.
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
    execute_process(COMMAND gzip -9n -c ${QS_MANUAL_PAGE}
      OUTPUT_FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/quenfold-silence.1.gz\"
      COMMAND_ERROR_IS_FATAL ANY)")
  file(RELATIVE_PATH QS_SCHEMA_FROM_DOC /${QS_INSTALL_DOCDIR}
       /${QS_INSTALL_SCHEMADIR})
  install(CODE "file(CREATE_LINK ${QS_SCHEMA_FROM_DOC}
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QS_INSTALL_DOCDIR}/schema\" SYMBOLIC)")
endif()

# cpack -G DEB: quenfold-silence_VERSION_amd64.deb (Debian's form of the
# version, cmake/version.cmake), installed under /usr, needing FFmpeg and the
# glibc it was built against (dpkg-shlibdeps finds the version).
set(CPACK_PACKAGE_NAME quenfold-silence)
set(CPACK_PACKAGE_VENDOR "the quenfold-silence authors")
set(CPACK_PACKAGE_CONTACT
    "the quenfold-silence authors <maintainers@quenfold-silence.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quenfold silence detection helper")
set(CPACK_PACKAGE_DESCRIPTION
    "Finds the silent stretches of an audio or video file with FFmpeg's
silencedetect filter and prints them as one JSON document.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_VERSION ${QS_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${QS_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_DEPENDS ffmpeg)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_STRIP_FILES ON)
# What Debian wants beside the installed files: the copyright file and the
# changelog, no second licence file, and the program stripped as dh_strip
# strips it (cmake/deb_doc.cmake does all that in the package's tree).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/deb_doc.cmake)
set(CPACK_QS_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(CPACK_QS_STRIP ${CMAKE_STRIP})
set(CPACK_GENERATOR DEB)
include(CPack)
