# Fails when clang-format would change a C++ file of the tree: the layout
# is what the .clang-format at the root makes of it.
#   cmake -DSOURCE_DIR=<root> -DCLANG_FORMAT=<program> [-DSTYLE_FILE=<file>]
#         -P CheckFormat.cmake
# Folders checked: src, app, tests, bench, fuzz and docs (the device
# skeleton) under SOURCE_DIR, except the fixtures of this check itself.
cmake_minimum_required(VERSION 3.20)

if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "CheckFormat: no clang-format given (CLANG_FORMAT)")
endif()
if(NOT STYLE_FILE)
  set(STYLE_FILE "${SOURCE_DIR}/.clang-format")
endif()

set(files "")
foreach(folder src app tests bench fuzz docs)
  file(GLOB_RECURSE found "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(file IN LISTS found)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
    if(NOT relative MATCHES "^tests/format/misformatted/")
      list(APPEND files "${file}")
    endif()
  endforeach()
endforeach()
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "CheckFormat: no C++ files under ${SOURCE_DIR}")
endif()

execute_process(
  COMMAND "${CLANG_FORMAT}" --style=file:${STYLE_FILE} --dry-run --Werror ${files}
  RESULT_VARIABLE result
  ERROR_VARIABLE output
  OUTPUT_QUIET)
if(NOT result EQUAL 0)
  string(REGEX MATCHALL "[^\n]*: (warning|error): code should be clang-formatted" lines "${output}")
  set(shown "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: .*$" "" file "${line}")
    file(RELATIVE_PATH file "${SOURCE_DIR}" "${file}")
    list(APPEND shown "${file}")
  endforeach()
  list(REMOVE_DUPLICATES shown)
  list(JOIN shown "\n  " shown)
  if(NOT shown)
    set(shown "${output}")
  endif()
  message(FATAL_ERROR "Files that clang-format would change (run clang-format -i on them):\n  ${shown}")
endif()
list(LENGTH files count)
message(STATUS "${count} files as clang-format lays them out")
