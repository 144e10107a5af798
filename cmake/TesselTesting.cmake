# Test and benchmark helpers.
#
#   tessel_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
#     A GoogleTest executable. Natively every test case is registered with ctest;
#     on Windows the whole executable is one ctest entry run under Wine (one Wine
#     start per executable instead of one per case).
#   tessel_add_benchmark(NAME SOURCES ... LIBS ...)
#     A Google Benchmark program (native only; not run by ctest).
include(CTest)

if(BUILD_TESTING)
  if(CMAKE_CROSSCOMPILING)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set(TESSEL_GTEST_LIBS GTest::gtest GTest::gtest_main GTest::gmock)
    if(NOT TARGET GTest::gtest)
      set(TESSEL_GTEST_LIBS gtest gtest_main gmock)
    endif()
  else()
    find_package(GTest REQUIRED)
    set(TESSEL_GTEST_LIBS GTest::gtest GTest::gtest_main GTest::gmock)
  endif()
  include(GoogleTest)
endif()

if(TESSEL_BENCHMARKS AND NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark REQUIRED)
endif()

function(tessel_add_gtest name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${TESSEL_GTEST_LIBS} tessel_options)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TESSEL_WINDOWS_BUILD=${CMAKE_BINARY_DIR}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "TESSEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

function(tessel_add_benchmark name)
  if(NOT TESSEL_BENCHMARKS OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark tessel_options)
endfunction()
