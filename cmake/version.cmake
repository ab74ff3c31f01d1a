# The version every built and packed file shows, from the project's version
# (X.Y.Z, set in CMakeLists.txt) and the state of the git checkout.
#
# A release is a commit tagged vX.Y.Z, with no changes to tracked files,
# whose CHANGELOG.md has a "## X.Y.Z" section and no entries under
# "## Unreleased": it is called X.Y.Z. Any other build says it is not one:
#   X.Y.Z-dev.N+gCOMMIT   (N commits in its history, COMMIT the short hash;
#                          ".dirty" after it with uncommitted changes)
#   X.Y.Z-dev             (no git: a tarball of the sources)
# That form is semantic versioning's (npm's) pre-release of X.Y.Z; Debian's
# form of it has "~" for the first "-" (X.Y.Z~dev.N+gCOMMIT), which sorts
# before X.Y.Z as well. Windows' numeric file version is X,Y,Z,0 either way;
# its text fields carry the whole version.
#
# Included from CMakeLists.txt after project(), it sets QS_VERSION,
# QS_DEB_VERSION, QS_RELEASE (TRUE or FALSE), QS_TAGGED (HEAD carries the
# release tag) and QS_NOT_RELEASE_REASON (why a tagged HEAD is no release).
# Run as a script, `cmake -P cmake/version.cmake`, it reads the version from
# CMakeLists.txt and prints them as name=value lines, for scripts/release.sh
# and the tests.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  get_filename_component(QS_VERSION_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  file(STRINGS "${QS_VERSION_SOURCE_DIR}/CMakeLists.txt" project_line
       REGEX "^project\\(quenfold_silence VERSION [0-9]+\\.[0-9]+\\.[0-9]+ ")
  string(REGEX REPLACE ".* VERSION ([0-9.]+) .*" "\\1" QS_BASE_VERSION "${project_line}")
  if(NOT QS_BASE_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "version.cmake: no project version in CMakeLists.txt")
  endif()
else()
  set(QS_VERSION_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
  set(QS_BASE_VERSION "${PROJECT_VERSION}")
endif()

function(qs_git out)
  execute_process(COMMAND git ${ARGN}
                  WORKING_DIRECTORY "${QS_VERSION_SOURCE_DIR}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    set(${out} "${text}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# "yes" when CHANGELOG.md has the version's own section and nothing but
# blank lines under "## Unreleased", else what is missing.
function(qs_changelog_state out)
  file(STRINGS "${QS_VERSION_SOURCE_DIR}/CHANGELOG.md" lines)
  set(section "")
  set(unreleased_entries FALSE)
  set(has_version FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^## (.*)$")
      set(section "${CMAKE_MATCH_1}")
      if(section STREQUAL QS_BASE_VERSION)
        set(has_version TRUE)
      endif()
    elseif(section STREQUAL "Unreleased" AND line MATCHES "[^ \t]")
      set(unreleased_entries TRUE)
    endif()
  endforeach()
  if(unreleased_entries)
    set(${out} "CHANGELOG.md still has entries under \"## Unreleased\"" PARENT_SCOPE)
  elseif(NOT has_version)
    set(${out} "CHANGELOG.md has no \"## ${QS_BASE_VERSION}\" section" PARENT_SCOPE)
  else()
    set(${out} yes PARENT_SCOPE)
  endif()
endfunction()

set(QS_RELEASE FALSE)
set(QS_TAGGED FALSE)
set(QS_NOT_RELEASE_REASON "")
# Only the project's own checkout counts, not one the sources lie inside.
qs_git(top rev-parse --show-toplevel)
set(commit "")
if(NOT top STREQUAL "")
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${QS_VERSION_SOURCE_DIR}" source_dir)
  if(top STREQUAL source_dir)
    qs_git(commit rev-parse --short HEAD)
  endif()
endif()
if(commit STREQUAL "")
  set(QS_VERSION "${QS_BASE_VERSION}-dev")
else()
  qs_git(count rev-list --count HEAD)
  qs_git(changes status --porcelain --untracked-files=no)
  qs_git(tags tag --points-at HEAD)
  string(REPLACE "\n" ";" tags "${tags}")
  if("v${QS_BASE_VERSION}" IN_LIST tags)
    set(QS_TAGGED TRUE)
    qs_changelog_state(changelog)
    if(NOT changes STREQUAL "")
      set(QS_NOT_RELEASE_REASON "tracked files have uncommitted changes")
    elseif(NOT changelog STREQUAL "yes")
      set(QS_NOT_RELEASE_REASON "${changelog}")
    else()
      set(QS_RELEASE TRUE)
    endif()
  endif()
  if(QS_RELEASE)
    set(QS_VERSION "${QS_BASE_VERSION}")
  else()
    set(QS_VERSION "${QS_BASE_VERSION}-dev.${count}+g${commit}")
    if(NOT changes STREQUAL "")
      string(APPEND QS_VERSION ".dirty")
    endif()
  endif()
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    # A new commit, tag or staged change configures the build anew, so the
    # version follows it.
    qs_git(ref symbolic-ref -q HEAD)
    foreach(name HEAD index packed-refs ${ref})
      qs_git(path rev-parse --path-format=absolute --git-path ${name})
      if(EXISTS "${path}")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY
                     CMAKE_CONFIGURE_DEPENDS "${path}")
      endif()
    endforeach()
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY
                 CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
  endif()
endif()
string(REGEX REPLACE "-" "~" QS_DEB_VERSION "${QS_VERSION}")

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo
    "base=${QS_BASE_VERSION}\nversion=${QS_VERSION}\ndeb_version=${QS_DEB_VERSION}\nrelease=${QS_RELEASE}\ntagged=${QS_TAGGED}\nreason=${QS_NOT_RELEASE_REASON}")
else()
  # In the cache too, where scripts/release.sh reads them.
  set(QS_VERSION "${QS_VERSION}" CACHE INTERNAL "The build's version")
  set(QS_DEB_VERSION "${QS_DEB_VERSION}" CACHE INTERNAL "The build's Debian version")
  message(STATUS "quenfold-silence version ${QS_VERSION}")
endif()
