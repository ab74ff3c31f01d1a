# Settings of the Windows build, included from CMakeLists.txt when WIN32.

# The Windows sources use the wide-character system calls throughout, on
# Windows 7 and later (the inherited-handle list of CreateProcessW).
target_compile_definitions(qs_warnings INTERFACE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
# The entry is wmain, and its words are the ones the C runtime split the
# command line into.
target_link_options(quenfold-silence PRIVATE -municode)

# The version resource: file properties show the project's version.
enable_language(RC)
configure_file(src/app/version.rc.in version.rc @ONLY)
target_sources(quenfold-silence PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/version.rc)

# GoogleTest for the target system: a cross build finds no installed copy
# (the system's packages are built for the host), so it is built from the
# sources in /usr/src/googletest and offered to find_package(GTest).
if(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    set(QS_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
        "GoogleTest sources, built for the Windows tests")
    include(FetchContent)
    # Plain variables override GoogleTest's options (policy CMP0077).
    set(BUILD_GMOCK OFF)
    set(INSTALL_GTEST OFF)
    FetchContent_Declare(GTest SOURCE_DIR ${QS_GOOGLETEST_SOURCE}
                         OVERRIDE_FIND_PACKAGE)
    FetchContent_MakeAvailable(GTest)
  endif()
endif()

# The Windows end-to-end suite: quenfold-silence.exe run as a host runs it,
# with a fake ffmpeg.exe that records the words it receives. Called from
# CMakeLists.txt where the POSIX suite is defined; qs_test is defined there.
function(qs_windows_end_to_end_tests)
  add_executable(fake_ffmpeg tests/e2e/fake_ffmpeg_win.cpp)
  target_link_libraries(fake_ffmpeg PRIVATE qs_warnings)
  target_link_options(fake_ffmpeg PRIVATE -municode)

  # Every standard output of these runs is kept in e2e-outputs/ (Wine
  # reaches the build directory through drive Z:) and then checked against
  # the schemas by the Python of the build machine (schema_documents).
  set(QS_E2E_OUTPUTS ${CMAKE_CURRENT_BINARY_DIR}/e2e-outputs)
  add_test(NAME e2e_outputs_clear
           COMMAND ${CMAKE_COMMAND} -E rm -rf ${QS_E2E_OUTPUTS})
  set_tests_properties(e2e_outputs_clear PROPERTIES
                       FIXTURES_SETUP e2e_outputs_clean)
  qs_test(test_windows_e2e SOURCES tests/e2e/windows_e2e_test.cpp
          tests/support/windows_support.cpp LIBS qs_ffmpeg
          TEST_PROPERTIES
            ENVIRONMENT QS_DOCUMENT_DIR=Z:${QS_E2E_OUTPUTS}
            FIXTURES_REQUIRED e2e_outputs_clean
            FIXTURES_SETUP e2e_outputs)
  add_test(NAME schema_documents
           COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/schema/validate_documents.py
                   ${CMAKE_CURRENT_SOURCE_DIR}/schema --outputs ${QS_E2E_OUTPUTS})
  set_tests_properties(schema_documents PROPERTIES FIXTURES_REQUIRED e2e_outputs)
  # The progress line on a console: Wine makes one of a Unix terminal.
  if(QS_WINE)
    add_test(NAME progress_console
             COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/progress_console_test.py
                     ${QS_WINE} $<TARGET_FILE:quenfold-silence> $<TARGET_FILE:fake_ffmpeg>)
    # The progress events a host asks for, on a pipe.
    add_test(NAME progress_events
             COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/progress_events_test.py
                     ${CMAKE_CURRENT_SOURCE_DIR}/schema --wine ${QS_WINE}
                     $<TARGET_FILE:quenfold-silence> $<TARGET_FILE:fake_ffmpeg>)
  endif()
  # Both programs lie beside the test program, which finds them there.
  target_compile_definitions(test_windows_e2e PRIVATE
    QS_PROGRAM_FILE_NAME="$<TARGET_FILE_NAME:quenfold-silence>"
    QS_FAKE_FFMPEG_FILE_NAME="$<TARGET_FILE_NAME:fake_ffmpeg>")
  add_dependencies(test_windows_e2e quenfold-silence fake_ffmpeg)

  # The same install, where the host, the hint or FFmpeg's wrapper misbehave.
  qs_test(test_windows_reliability SOURCES
          tests/e2e/windows_reliability_test.cpp tests/support/windows_support.cpp
          LIBS qs_ffmpeg)
  # The host of the host's-end case: it starts the program and is ended.
  add_executable(fake_host tests/e2e/fake_host_win.cpp)
  target_link_libraries(fake_host PRIVATE qs_warnings)
  target_link_options(fake_host PRIVATE -municode)
  target_compile_definitions(test_windows_reliability PRIVATE
    QS_PROGRAM_FILE_NAME="$<TARGET_FILE_NAME:quenfold-silence>"
    QS_FAKE_FFMPEG_FILE_NAME="$<TARGET_FILE_NAME:fake_ffmpeg>"
    QS_FAKE_HOST_FILE_NAME="$<TARGET_FILE_NAME:fake_host>")
  add_dependencies(test_windows_reliability quenfold-silence fake_ffmpeg
                   fake_host)

  # The child-run tests of test_os start the fake on its own.
  target_sources(test_os PRIVATE tests/support/windows_support.cpp)
  target_compile_definitions(test_os PRIVATE
    QS_FAKE_FFMPEG_FILE_NAME="$<TARGET_FILE_NAME:fake_ffmpeg>")
  add_dependencies(test_os fake_ffmpeg)

  qs_test(test_windows_version SOURCES tests/e2e/windows_version_test.cpp LIBS qs_os)
  target_link_libraries(test_windows_version PRIVATE version)
  target_compile_definitions(test_windows_version PRIVATE
    QS_PROGRAM_FILE_NAME="$<TARGET_FILE_NAME:quenfold-silence>"
    QS_VERSION="${QS_VERSION}"
    QS_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    QS_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    QS_VERSION_PATCH=${PROJECT_VERSION_PATCH})
  add_dependencies(test_windows_version quenfold-silence)
  # The options that change how FFmpeg reads the input.
  qs_test(test_windows_fast SOURCES tests/e2e/windows_fast_test.cpp
          tests/support/windows_support.cpp LIBS qs_ffmpeg)
  target_compile_definitions(test_windows_fast PRIVATE
    QS_PROGRAM_FILE_NAME="$<TARGET_FILE_NAME:quenfold-silence>"
    QS_FAKE_FFMPEG_FILE_NAME="$<TARGET_FILE_NAME:fake_ffmpeg>")
  add_dependencies(test_windows_fast quenfold-silence fake_ffmpeg)
endfunction()
