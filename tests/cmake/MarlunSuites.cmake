# marlun_add_suites(target LABEL label [TIMEOUT seconds])
#
# One CTest test per GoogleTest suite of `target` (`<label>.<Suite>`, run as
# `--gtest_filter=<Suite>.*`): a process per case spends most of its time
# starting up under the sanitizers. The suites are listed when CTest starts,
# after the build, so new tests need no new CMake run.

set(MARLUN_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/marlun_list_suites.cmake)
set(MARLUN_SUITE_COSTS ${CMAKE_CURRENT_LIST_DIR}/suite_costs.txt)

function(marlun_add_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL;TIMEOUT" "")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(tests_file ${base}_suites.cmake)
  set(include_file ${base}_include.cmake)
  # Listing again whenever the executable or these settings change.
  file(GENERATE OUTPUT ${include_file} CONTENT
"if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  if(NOT EXISTS [==[${tests_file}]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${MARLUN_SUITES_SCRIPT}]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${MARLUN_SUITE_COSTS}]==])
    set(_marlun_exe [==[$<TARGET_FILE:${target}>]==])
    set(_marlun_label [==[${arg_LABEL}]==])
    set(_marlun_timeout [==[${arg_TIMEOUT}]==])
    set(_marlun_workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(_marlun_tests_file [==[${tests_file}]==])
    set(_marlun_costs_file [==[${MARLUN_SUITE_COSTS}]==])
    include([==[${MARLUN_SUITES_SCRIPT}]==])
  endif()
  include([==[${tests_file}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
