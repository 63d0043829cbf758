# Fails when a library under src/ includes a header of a library above it.
# The order, lowest first: foundation, variables, engine, then definition,
# the byte transports (links) and the results store side by side, devices
# above the links (neither definition nor devices includes the other), then
# print and the fleet (above the results store) side by side, then the report
# (above the results store and the fleet), then ui.
#   cmake -DSOURCE_DIR=<folder holding src/> -P CheckLayering.cmake
cmake_minimum_required(VERSION 3.20)

set(allowed_foundation foundation)
set(allowed_variables foundation variables)
set(allowed_engine foundation variables engine)
set(allowed_definition foundation variables engine definition)
set(allowed_links foundation variables engine links)
set(allowed_devices foundation variables engine links devices)
set(allowed_results foundation variables engine results)
set(allowed_print foundation variables engine definition links devices print)
set(allowed_fleet foundation variables engine results fleet)
set(allowed_report foundation variables engine results fleet report)
set(allowed_ui foundation variables engine definition links devices results print fleet report ui)
set(libraries foundation variables engine definition links devices results print fleet report ui)

set(violations "")
foreach(lib IN LISTS libraries)
  file(GLOB_RECURSE files "${SOURCE_DIR}/src/${lib}/*.h" "${SOURCE_DIR}/src/${lib}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" target "${line}")
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
      if(target MATCHES "\\.\\./")
        string(APPEND violations "  ${shown}: ${target} (climbs out of its folder)\n")
      elseif(target MATCHES "^([a-z]+)/")
        set(used "${CMAKE_MATCH_1}")
        if(used IN_LIST libraries AND NOT used IN_LIST allowed_${lib})
          string(APPEND violations "  ${shown}: ${target} (${lib} may not include ${used})\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes that run upwards or sideways:\n${violations}")
endif()
message(STATUS "Every include runs downwards.")
