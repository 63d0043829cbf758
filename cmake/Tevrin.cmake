# Shared helpers for the subsystem libraries, their tests and benchmarks.

# tevrin_add_subdirs(dir...) adds those of the listed folders that exist, so a
# subsystem appears in the build as soon as its folder lands.
function(tevrin_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# tevrin_add_test(NAME SOURCES file... DEPENDS target... [LABELS label...])
# builds one GoogleTest program with the QCoreApplication test main and
# registers every case with CTest.
# RESOURCE_LOCK lock: no two tests holding the same lock run at once (the
# "pulseaudio" lock: the audio server takes 64 connections at most).
function(tevrin_add_test name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPENDS} tevrin_test_support GTest::gtest GTest::gmock)
  set(lock)
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  # NO_PRETTY_VALUES: a named row is called by its name alone, not followed
  # by a dump of its parameter.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS "${T_LABELS}" ${lock})
endfunction()

# tevrin_add_bench(NAME SOURCES file... DEPENDS target...)
function(tevrin_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${B_DEPENDS} benchmark::benchmark)
endfunction()
