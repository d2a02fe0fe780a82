# Registers the GoogleTest binary's tests with CTest one suite per process
# (run after each build of the binary, in script mode):
#
#   cmake -D TEST_EXECUTABLE=... -D CTEST_FILE=... -D ENGINES=unicorn,core
#         -D ENGINE_FREE_DIRS=/src/tests/core/,... -D SUITE_SECONDS=Show=6,...
#         -D TIMEOUT_SCALE=1 -P suite_tests.cmake
#
# Each test may take ten times its suite's normal time (SUITE_SECONDS, one
# second for a suite not listed there) times TIMEOUT_SCALE (the sanitizer
# build runs about ten times slower), so a hang fails in seconds, not in the
# ten minutes of a generous blanket limit.
#
# A suite's fixture (SetUpTestSuite: the show, a booted board) is then set up
# once per suite instead of once per test. Suites that run the board get one
# CTest test per engine ("core:Show", "unicorn:Show", with GLOWTRIX_ENGINE
# set); suites whose every test lives under one of ENGINE_FREE_DIRS make
# their engines themselves (the core's own tests, core against Unicorn) or
# need none, and run once ("engines:RandomStream"). gtest still reports each failing case by
# name in the suite's output.
cmake_minimum_required(VERSION 3.19)

string(REPLACE "," ";" ENGINES "${ENGINES}")
string(REPLACE "," ";" ENGINE_FREE_DIRS "${ENGINE_FREE_DIRS}")
string(REPLACE "," ";" SUITE_SECONDS "${SUITE_SECONDS}")
if(NOT TIMEOUT_SCALE)
  set(TIMEOUT_SCALE 1)
endif()

function(suite_timeout suite out)
  set(seconds 1)
  foreach(entry IN LISTS SUITE_SECONDS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    if(name STREQUAL suite)
      set(seconds ${value})
    endif()
  endforeach()
  math(EXPR t "10 * ${seconds} * ${TIMEOUT_SCALE}")
  set(${out} ${t} PARENT_SCOPE)
endfunction()

set(listing "${CTEST_FILE}.json")
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_output=json:${listing}"
  OUTPUT_QUIET
  RESULT_VARIABLE result
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} could not list its tests (${result})")
endif()
file(READ "${listing}" json)

set(out "")
macro(add_suite_test name suite env)
  suite_timeout("${suite}" timeout)
  string(APPEND out
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${timeout} ENVIRONMENT [==[${env}]==])\n")
endmacro()

string(JSON n_suites LENGTH "${json}" testsuites)
math(EXPR last_suite "${n_suites} - 1")
foreach(i RANGE ${last_suite})
  string(JSON suite GET "${json}" testsuites ${i} name)
  if(suite MATCHES "^DISABLED_")
    continue()
  endif()
  string(JSON n_tests LENGTH "${json}" testsuites ${i} testsuite)
  math(EXPR last_test "${n_tests} - 1")
  set(engine_free TRUE)
  foreach(j RANGE ${last_test})
    string(JSON file GET "${json}" testsuites ${i} testsuite ${j} file)
    set(inside FALSE)
    foreach(dir IN LISTS ENGINE_FREE_DIRS)
      string(FIND "${file}" "${dir}" at)
      if(at EQUAL 0)
        set(inside TRUE)
      endif()
    endforeach()
    if(NOT inside)
      set(engine_free FALSE)
    endif()
  endforeach()
  if(engine_free)
    add_suite_test("engines:${suite}" "${suite}" "")
  else()
    foreach(engine IN LISTS ENGINES)
      add_suite_test("${engine}:${suite}" "${suite}" "GLOWTRIX_ENGINE=${engine}")
    endforeach()
  endif()
endforeach()

file(WRITE "${CTEST_FILE}" "${out}")
