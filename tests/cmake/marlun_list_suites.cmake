# Run by CTest through the include file of marlun_add_suites: lists the suites
# of one test executable and writes a CTest test for each into
# ${_marlun_tests_file}, its cost the seconds suite_costs.txt records for it
# (else its number of cases, capped below any recorded suite) so the longest
# start first.

set(_nl "\n")
# gtest ends with this summary only when every selected case was skipped.
set(_skip_regex
    "\\[  PASSED  \\] 0 tests\\.${_nl}\\[  SKIPPED \\] [0-9]+ tests?, listed below:${_nl}(\\[  SKIPPED \\] [^${_nl}]*${_nl})*$")

execute_process(
  COMMAND "${_marlun_exe}" --gtest_list_tests
  WORKING_DIRECTORY "${_marlun_workdir}"
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _err
  RESULT_VARIABLE _rc
  TIMEOUT 120)

set(_script "set(_marlun_skip [==[${_skip_regex}]==])\n")
macro(_marlun_add name filter count)
  string(APPEND _script
         "add_test([==[${name}]==] [==[${_marlun_exe}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${_marlun_label}]==]"
         " TIMEOUT ${_marlun_timeout} COST ${count} WORKING_DIRECTORY [==[${_marlun_workdir}]==]"
         " SKIP_REGULAR_EXPRESSION \"\${_marlun_skip}\")\n")
endmacro()

if(NOT _rc EQUAL 0)
  # A test that lists again, so the failure and its output show in the results.
  message(WARNING "${_marlun_exe} --gtest_list_tests failed (${_rc}): ${_err}")
  string(APPEND _script "add_test([==[${_marlun_label}.list_tests]==] [==[${_marlun_exe}]==] --gtest_list_tests)\n"
         "set_tests_properties([==[${_marlun_label}.list_tests]==] PROPERTIES LABELS [==[${_marlun_label}]==])\n")
  file(WRITE "${_marlun_tests_file}" "${_script}")
  return()
endif()

# Only suite and case names are needed: drop gtest's "# GetParam() = ..."
# notes and anything that would split a CMake list.
string(REGEX REPLACE "  #[^\n]*" "" _out "${_out}")
string(REPLACE ";" "_" _out "${_out}")
string(REPLACE "[" "_" _out "${_out}")
string(REPLACE "]" "_" _out "${_out}")
string(REGEX MATCHALL "[^\n]+" _lines "${_out}")

set(_suites "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ ]+)\\.$")
    set(_suite "${CMAKE_MATCH_1}")
    list(APPEND _suites "${_suite}")
    set("_cases_${_suite}" "")
  elseif(_line MATCHES "^  ([^ ]+)$" AND DEFINED _suite)
    list(APPEND "_cases_${_suite}" "${CMAKE_MATCH_1}")
  endif()
endforeach()

file(STRINGS "${_marlun_costs_file}" _cost_lines REGEX "^[^# ]+ [0-9]+$")
foreach(_line IN LISTS _cost_lines)
  string(REPLACE " " ";" _pair "${_line}")
  list(GET _pair 0 _name)
  list(GET _pair 1 _seconds)
  math(EXPR _tenths "${_seconds} * 10")
  set("_cost_${_name}" ${_tenths})
endforeach()

foreach(_suite IN LISTS _suites)
  set(_cases ${_cases_${_suite}})
  list(LENGTH _cases _count)
  set(_name "${_marlun_label}.${_suite}")
  if(DEFINED "_cost_${_name}")
    set(_count "${_cost_${_name}}")
  elseif(_count GREATER 20)
    set(_count 20)
  endif()
  _marlun_add("${_name}" "${_suite}.*" ${_count})
  if(_suite MATCHES "^DISABLED_")
    string(APPEND _script "set_tests_properties([==[${_marlun_label}.${_suite}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
endforeach()

file(WRITE "${_marlun_tests_file}" "${_script}")
