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

# tov_discover_tests(target [LABELS label ...])
# Each test case of a GoogleTest executable becomes its own ctest entry, listed right after the
# executable is linked. Parameterised cases are named by their name generators, never by their
# printed values. With TOV_TEST_LABELS set, an executable none of whose labels is listed there
# is left out of the default build; its cases then show as not built and no label selects them.
function(tov_discover_tests target)
  cmake_parse_arguments(D "" "" "LABELS" ${ARGN})
  set(properties ENVIRONMENT "TOV_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures")
  if(D_LABELS)
    list(APPEND properties LABELS "${D_LABELS}")
  endif()
  # Listing starts the whole process, which a loaded machine can make slow.
  gtest_discover_tests(${target} DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 120
    NO_PRETTY_VALUES PROPERTIES ${properties})
  set_property(GLOBAL APPEND PROPERTY TOV_GTEST_TARGETS ${target})
  if(TOV_TEST_LABELS)
    set(selected OFF)
    foreach(label IN LISTS D_LABELS)
      if(label IN_LIST TOV_TEST_LABELS)
        set(selected ON)
      endif()
    endforeach()
    if(NOT selected)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endif()
endfunction()

# With TOV_TEST_LABELS set: leaves out of the default build every target of the directory and
# its subdirectories that is not a GoogleTest executable (test images, loaders, tools). A test
# that is built depends on what it needs of them.
function(tov_leave_out_test_support directory)
  get_property(tests GLOBAL PROPERTY TOV_GTEST_TARGETS)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    if(NOT target IN_LIST tests)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tov_leave_out_test_support(${subdirectory})
  endforeach()
endfunction()

# tov_add_unit_test(name [MODULES_ONLY] SOURCES a.cpp ... [LIBS extra ...] [LABELS label ...])
# One GoogleTest executable per module. A test links the main sequence above the modules, which
# installs the module table and the built-in extensions; MODULES_ONLY leaves it out, for a test
# of a piece that starts no module.
function(tov_add_unit_test name)
  cmake_parse_arguments(T "MODULES_ONLY" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set(start tov_start)
  if(T_MODULES_ONLY)
    set(start)
  endif()
  target_link_libraries(${name} PRIVATE ${start} tov_loader GTest::gtest GTest::gtest_main ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  tov_discover_tests(${name} LABELS ${T_LABELS})
endfunction()

# tov_add_whole_runs()
# Every GoogleTest executable also runs whole, all its cases in one process, as one ctest entry
# "<name>.whole" labelled "whole": what one case leaves behind for the next shows there, while
# the entry of each case starts a process of its own. Called once, after every test directory
# has been added. `ctest -L whole` runs only these, `ctest -LE whole` leaves them out.
function(tov_add_whole_runs)
  get_property(tests GLOBAL PROPERTY TOV_GTEST_TARGETS)
  foreach(target IN LISTS tests)
    get_target_property(binary_dir ${target} BINARY_DIR)
    add_test(NAME ${target}.whole COMMAND $<TARGET_FILE:${target}>
      WORKING_DIRECTORY ${binary_dir})
    set_tests_properties(${target}.whole PROPERTIES LABELS whole
      ENVIRONMENT "TOV_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures")
  endforeach()
endfunction()

# tov_add_bench(name SOURCES a.cpp ... [LIBS extra ...])
# A benchmark program, with the pairing helper (bench/paired), and a ctest entry (label "bench")
# that runs every benchmark of it briefly and prints its figures; it fails when a benchmark
# reports an error as well as when the program does. The brief run has TOV_BENCH_BRIEF=1 in its
# environment (tov::bench::brief()), so that a row whose work is large can take a smaller one.
function(tov_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE tov_start tov_loader tov_bench_paired benchmark::benchmark
    benchmark::benchmark_main ${B_LIBS})
  add_test(NAME ${name}.brief COMMAND ${name} --benchmark_min_time=0.05)
  set_tests_properties(${name}.brief PROPERTIES LABELS bench
    FAIL_REGULAR_EXPRESSION "ERROR OCCURRED" ENVIRONMENT TOV_BENCH_BRIEF=1)
endfunction()

# tov_add_fuzz_program(name SOURCES a.cpp ... [LIBS extra ...])
# A libFuzzer program (clang only) over the loader library, entered through
# tests/fuzz/fuzz_main.cpp, which bounds each input by the CPU time the process spends on it
# (-cpu_timeout=N, 10 s unless given) rather than by the clock.
function(tov_add_fuzz_program name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT DEFINED CACHE{TOV_FUZZER_NO_MAIN})
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.fuzzer_no_main-x86_64.a
      OUTPUT_VARIABLE archive OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${archive}" OR NOT EXISTS "${archive}")
      message(FATAL_ERROR "libFuzzer without its main (libclang_rt.fuzzer_no_main) not found")
    endif()
    set(TOV_FUZZER_NO_MAIN ${archive} CACHE FILEPATH "libFuzzer's driver without its main")
  endif()
  add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_main.cpp)
  target_link_libraries(${name} PRIVATE tov_start tov_loader ${F_LIBS} ${TOV_FUZZER_NO_MAIN})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endfunction()

# tov_add_fuzz_target(name SOURCES a.cpp ... [LIBS extra ...] [SEEDS dir ...] [OPTIONS flag ...]
#                     [SECONDS n])
# A fuzz program (tov_add_fuzz_program) and a bounded run of it for CTest (label fuzz, SECONDS
# long, 20 unless given): new inputs go to a corpus in the build tree, the seed directories stay
# as they are, and a crashing input is written next to the corpus.
# Each input is bounded by CPU time, so that a loaded machine changes how many inputs a run
# tries but not whether one of them fails. The clock bounds only what uses no CPU: an input
# that waits for 300 s (libFuzzer's -timeout, which looks every 151 s; far more than an input
# within its CPU time takes on a loaded machine), and the run as a whole, which CTest ends after
# 900 s, long after the other bounds should have ended it.
function(tov_add_fuzz_target name)
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;LIBS;SEEDS;OPTIONS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  tov_add_fuzz_program(${name} SOURCES ${F_SOURCES} LIBS ${F_LIBS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}_run
    COMMAND ${name} -max_total_time=${F_SECONDS} -timeout=300 ${F_OPTIONS}
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/ ${corpus} ${F_SEEDS})
  set_tests_properties(${name}_run PROPERTIES LABELS fuzz TIMEOUT 900)
endfunction()
