# The layering check: every `#include "folder/..."` in a file of
# SOURCE_DIR/<layer>/ must name the layer's own folder or one the layer may
# use, as LAYERS_FILE lists them, one line per layer:
#   <layer>: <folder it may use> <folder it may use> ...
# A file in a folder that is no layer, and a quoted include that climbs out
# of its folder with "..", fail too. Includes in <angle brackets> are the
# system's and are not looked at; a quoted include without a folder names a
# file beside the includer.
#   cmake -DSOURCE_DIR=src -DLAYERS_FILE=layers.txt [-DSTAMP=file] -P check_layers.cmake
# Prints each offending line as FILE:LINE: text, fails when there is one, and
# touches STAMP when there is none.
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR LAYERS_FILE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_layers.cmake: ${variable} is not set")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "check_layers.cmake: no folder ${SOURCE_DIR}")
endif()

file(STRINGS "${LAYERS_FILE}" layer_lines)
set(layers "")
foreach(line IN LISTS layer_lines)
  if(NOT line MATCHES "^([A-Za-z0-9_]+):(.*)$")
    message(FATAL_ERROR "${LAYERS_FILE}: not a layer line: ${line}")
  endif()
  set(layer "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "[A-Za-z0-9_]+" uses "${CMAKE_MATCH_2}")
  list(APPEND layers "${layer}")
  set(allowed_${layer} "${layer}" ${uses})
endforeach()

set(faults "")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/*")
list(SORT files)
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" folder "${file}")
  set(shown "${SOURCE_DIR}/${file}")
  if(folder STREQUAL file OR NOT folder IN_LIST layers)
    list(JOIN layers ", " names)
    string(APPEND faults "${shown}: not in a layer's folder (${names})\n")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" includes
       REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  if(NOT includes)
    continue()
  endif()
  file(READ "${SOURCE_DIR}/${file}" text)
  foreach(line IN LISTS includes)
    string(REGEX MATCH "\"([^\"]*)\"" quoted "${line}")
    set(target "${CMAKE_MATCH_1}")
    set(fault "")
    if(target MATCHES "(^|/)\\.\\.(/|$)")
      set(fault "climbs out of ${folder}/ with ..")
    elseif(target MATCHES "^([^/]+)/")
      set(used "${CMAKE_MATCH_1}")
      if(NOT used IN_LIST allowed_${folder})
        list(JOIN allowed_${folder} ", " may)
        string(CONCAT fault "${folder}/ includes ${used}/, which is not "
               "below it (${folder}/ may include ${may})")
      endif()
    endif()
    if(NOT fault STREQUAL "")
      # The line's number: the line ends before its first place in the file.
      string(FIND "${text}" "${line}" at)
      string(SUBSTRING "${text}" 0 ${at} before)
      string(REGEX MATCHALL "\n" ends "${before}")
      list(LENGTH ends number)
      math(EXPR number "${number} + 1")
      string(APPEND faults "${shown}:${number}: ${line}\n  ${fault}\n")
    endif()
  endforeach()
endforeach()

if(NOT faults STREQUAL "")
  # NOTICE prints the lines as they are, for an editor to jump to.
  message(NOTICE "${faults}")
  message(FATAL_ERROR "includes across the layers (${LAYERS_FILE})")
endif()
if(DEFINED STAMP)
  file(TOUCH "${STAMP}")
endif()
