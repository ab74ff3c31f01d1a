# Installed files and the Debian package, included from CMakeLists.txt.
#
# cmake --install puts the program, the README, the licence, the changelog
# and the schemas under the prefix: bin/, share/doc/quenfold-silence/ and
# share/quenfold-silence/schema/ on Linux; the program and the texts at the
# top and the schemas in schema/ on Windows, as a Windows folder holds them.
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
install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${QS_INSTALL_DOCDIR})
install(FILES schema/request.schema.json schema/result.schema.json
              schema/failure.schema.json
        DESTINATION ${QS_INSTALL_SCHEMADIR})

# cpack -G DEB: quenfold-silence_VERSION_amd64.deb, installed under /usr,
# needing only FFmpeg beside it (the release program is static).
set(CPACK_PACKAGE_NAME quenfold-silence)
set(CPACK_PACKAGE_VENDOR "the quenfold-silence authors")
set(CPACK_PACKAGE_CONTACT "the quenfold-silence authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quenfold silence detection helper")
set(CPACK_PACKAGE_DESCRIPTION
    "Finds the silent stretches of an audio or video file with FFmpeg's
silencedetect filter and prints them as one JSON document.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ffmpeg)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
