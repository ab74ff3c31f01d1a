# The layering check (cmake/check_layers.cmake) on a small tree of its own:
# every file of the table below that crosses the layers is reported with its
# line, no other is, and the tree without them passes.
#   cmake -DCHECK=cmake/check_layers.cmake -DWORK=scratch-dir -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)
set(tree "${WORK}/src")
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/layers.txt" "base:\njson: base\nos: base\napp: os base\n")

# Each case: a file, its text, and the fault the check must find in it as
# "LINE: what", or "-" for a file that must pass.
set(cases
  "base/ok.h|#include <vector>\n#include \"base/other.h\"\n#include \"ok_inl.h\"\n|-"
  "os/ok.cpp|#include \"base/ok.h\"\n#include \"os/ok.h\"\n|-"
  "app/ok.cpp|#include \"os/ok.h\"\n\n#include \"base/ok.h\"\n#include \"app/ok.h\"\n|-"
  "base/comment.cpp|// #include \"app/run.h\" was here\n|-"
  "base/up.cpp|#include \"base/ok.h\"\n\n#include \"app/run.h\"\n|3: base/ includes app/"
  "base/spaced.h|// x\n  #  include   \"os/process.h\"  // why not\n|2: base/ includes os/"
  "os/platform.cpp|#ifdef _WIN32\n#include \"app/win.h\"\n#endif\n|2: os/ includes app/"
  "os/sideways.cpp|#include \"json/value.h\"\n|1: os/ includes json/"
  "base/climb.cpp|#include \"../app/run.h\"\n|1: climbs out of base/"
  "base/deep/inner.h|#include \"os/x.h\"\n|1: base/ includes os/"
  "extra/stray.h|#include \"base/ok.h\"\n|: not in a layer's folder")

set(expected_faults 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 text)
  string(REPLACE "\\n" "\n" text "${text}")
  file(WRITE "${tree}/${file}" "${text}")
endforeach()

function(run_check out_result out_output)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DLAYERS_FILE=${WORK}/layers.txt
            -DSTAMP=${WORK}/stamp -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

set(failures "")
run_check(result output)
if(result EQUAL 0)
  string(APPEND failures "the tree with faults passed\n")
endif()
if(EXISTS "${WORK}/stamp")
  string(APPEND failures "the stamp was written for a tree with faults\n")
endif()
# One report line (FILE:LINE: or FILE:) per faulty file, none for the others.
string(REGEX MATCHALL "${tree}/[^:\n]+:" reported "${output}")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 2 fault)
  if(fault STREQUAL "-")
    if("${tree}/${file}:" IN_LIST reported)
      string(APPEND failures "${file}: reported, but it keeps to the layers\n")
    endif()
    continue()
  endif()
  string(REGEX MATCH "^([0-9]*): (.*)$" split "${fault}")
  set(line "${CMAKE_MATCH_1}")
  set(what "${CMAKE_MATCH_2}")
  if(line STREQUAL "")
    set(head "${tree}/${file}: ")
  else()
    set(head "${tree}/${file}:${line}: ")
  endif()
  string(FIND "${output}" "${head}" at)
  if(at EQUAL -1)
    string(APPEND failures "${file}: no report starting \"${head}\"\n")
    continue()
  endif()
  string(SUBSTRING "${output}" ${at} -1 report)
  string(REGEX MATCH "^[^\n]*\n?[^\n]*" report "${report}")
  string(FIND "${report}" "${what}" found)
  if(found EQUAL -1)
    string(APPEND failures "${file}: report \"${report}\" does not say \"${what}\"\n")
  endif()
endforeach()

# The same tree without the faulty files passes and writes its stamp.
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 2 fault)
  if(NOT fault STREQUAL "-")
    file(REMOVE "${tree}/${file}")
  endif()
endforeach()
file(REMOVE_RECURSE "${tree}/extra")
run_check(result clean_output)
if(NOT result EQUAL 0)
  string(APPEND failures "the tree without faults failed:\n${clean_output}\n")
endif()
if(NOT EXISTS "${WORK}/stamp")
  string(APPEND failures "no stamp for the tree without faults\n")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}\nThe check said:\n${output}")
endif()
