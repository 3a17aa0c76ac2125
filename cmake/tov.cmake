# Helpers shared by every CMakeLists.txt of the project.

include(GoogleTest)
include(${CMAKE_CURRENT_LIST_DIR}/tov_image.cmake)

# Adds every directory whose CMakeLists.txt matches the glob, in a stable order.
function(tov_add_subdirectories pattern)
  file(GLOB lists CONFIGURE_DEPENDS ${pattern})
  list(SORT lists)
  foreach(list_file IN LISTS lists)
    get_filename_component(dir ${list_file} DIRECTORY)
    file(RELATIVE_PATH bin ${CMAKE_SOURCE_DIR} ${dir})
    # A glob over several depths can match one directory twice.
    get_property(seen GLOBAL PROPERTY TOV_ADDED_DIRS)
    if(NOT dir IN_LIST seen)
      set_property(GLOBAL APPEND PROPERTY TOV_ADDED_DIRS ${dir})
      add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/${bin})
    endif()
  endforeach()
endfunction()

# tov_add_unit_test(name [MODULES_ONLY] SOURCES a.cpp ... [LIBS extra ...])
# One GoogleTest executable per module; each test case is its own ctest entry. A test links the
# main sequence above the modules, which installs the module table and the built-in extensions;
# MODULES_ONLY leaves it out, for a test of a piece that starts no module.
function(tov_add_unit_test name)
  cmake_parse_arguments(T "MODULES_ONLY" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set(start tov_start)
  if(T_MODULES_ONLY)
    set(start)
  endif()
  target_link_libraries(${name} PRIVATE ${start} tov_loader GTest::gtest GTest::gtest_main ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TOV_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures")
endfunction()

# tov_add_bench(name SOURCES a.cpp ... [LIBS extra ...])
function(tov_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE tov_start tov_loader benchmark::benchmark benchmark::benchmark_main ${B_LIBS})
endfunction()
