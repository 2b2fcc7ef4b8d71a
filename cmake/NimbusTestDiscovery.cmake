# Test discovery for one area's test program, run by CTest before the tests (so that the Windows programs
# are listed through Wine at test time and never during the build). The program lists its cases as JSON,
# with the source file of each. Natively every case becomes one CTest test "<area>.<Suite>.<Case>" run in
# a process of its own. Under an emulator (Wine) a process start costs about half a processor-second, more
# than most cases, so there each source file's cases run together in one process, in order, as the test
# "<area>.<File>". Either way each test takes the options its source file declares (the time limit of
# each case, serial, resource locks): a test that runs several cases gets the sum of their limits. Every
# source file also gets one "whole.<area>_<File>" test that runs the file's cases shuffled and repeated in
# one process. The tests that must run alone come first and the long ones next (CTest starts the costliest
# first), so a test that runs alone never waits for a full set of parallel ones to drain, and no long test
# is last.
#
# Called with -D: EXE (the program), EMULATOR (empty, or the command that runs it), AREA, WORKDIR,
# OPTIONS (a file of lines "<File>|<timeout of a case>|<serial 0/1>|<locks, comma-separated>"), OUT (the
# CTest file to write).

cmake_minimum_required(VERSION 3.25)

function(nimbus_quote out value)
  set(eq "=")
  while(value MATCHES "]${eq}]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${value}]${eq}]" PARENT_SCOPE)
endfunction()

# The properties every test of a source file shares: its resource locks and its serial flag.
function(nimbus_shared_props out file_name)
  set(props "")
  if(locks_${file_name})
    nimbus_quote(q_locks "${locks_${file_name}}")
    string(APPEND props " RESOURCE_LOCK ${q_locks}")
  endif()
  if(serial_${file_name})
    string(APPEND props " RUN_SERIAL TRUE")
  endif()
  set(${out} "${props}" PARENT_SCOPE)
endfunction()

# Properties of a test that runs one source file's cases in one process: `runs` case runs, each with the
# file's limit, make its time limit and weigh its place in the start order, and a serial file's run comes
# before all others. The program learns the limit of a case, which bounds the life of the helper servers
# a case starts.
function(nimbus_file_pass_props out label runs file_name)
  set(cost ${runs})
  math(EXPR limit "${runs} * ${timeout_${file_name}}")
  nimbus_shared_props(shared ${file_name})
  set(props "LABELS ${label} TIMEOUT ${limit} WORKING_DIRECTORY ${q_dir}${shared}")
  string(APPEND props " ENVIRONMENT NIMBUS_CASE_TIMEOUT=${timeout_${file_name}}")
  if(serial_${file_name})
    math(EXPR cost "1000 + ${runs}")
  endif()
  set(${out} "${props} COST ${cost}" PARENT_SCOPE)
endfunction()

function(nimbus_discover)
  set(list_file "${WORKDIR}/${AREA}_tests.list.json")
  file(REMOVE "${list_file}")
  # A relative output name: under Wine an absolute Unix path is not a Windows path.
  execute_process(
    COMMAND ${EMULATOR} "${EXE}" --gtest_list_tests "--gtest_output=json:${AREA}_tests.list.json"
    WORKING_DIRECTORY "${WORKDIR}"
    TIMEOUT 300
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT EXISTS "${list_file}")
    message(FATAL_ERROR "Listing the tests of ${EXE} failed (${result}):\n${output}")
  endif()
  file(READ "${list_file}" json)
  file(REMOVE "${list_file}")

  # Per source file: the limit of a case, the serial flag and the resource locks.
  file(STRINGS "${OPTIONS}" option_lines)
  foreach(line IN LISTS option_lines)
    string(REPLACE "|" ";" parts "${line}")
    list(GET parts 0 name)
    list(GET parts 1 timeout_${name})
    list(GET parts 2 serial_${name})
    list(GET parts 3 locks)
    string(REPLACE "," ";" locks_${name} "${locks}")
  endforeach()

  nimbus_quote(q_exe "${EXE}")
  nimbus_quote(q_dir "${WORKDIR}")
  set(q_emulator)
  foreach(word IN LISTS EMULATOR)
    nimbus_quote(q "${word}")
    string(APPEND q_emulator " ${q}")
  endforeach()

  set(script "")
  set(files)
  string(JSON suite_count LENGTH "${json}" testsuites)
  math(EXPR last_suite "${suite_count} - 1")
  foreach(i RANGE ${last_suite})
    string(JSON suite GET "${json}" testsuites ${i} name)
    string(JSON case_count LENGTH "${json}" testsuites ${i} testsuite)
    math(EXPR last_case "${case_count} - 1")
    foreach(j RANGE ${last_case})
      string(JSON case GET "${json}" testsuites ${i} testsuite ${j} name)
      string(JSON source GET "${json}" testsuites ${i} testsuite ${j} file)
      string(JSON value ERROR_VARIABLE no_value GET "${json}" testsuites ${i} testsuite ${j} value_param)
      string(JSON type ERROR_VARIABLE no_type GET "${json}" testsuites ${i} testsuite ${j} type_param)
      string(REGEX REPLACE "^.*[/\\\\]" "" file_name "${source}")
      string(REGEX REPLACE "\\.[^.]*$" "" file_name "${file_name}")
      if(NOT DEFINED timeout_${file_name})
        message(FATAL_ERROR "${EXE}: ${suite}.${case} comes from ${source}, which is not one of its test files")
      endif()

      # The names CTest shows are those GoogleTest's own discovery gives (parameter values and types
      # written out), so that filters and histories keep working.
      set(pretty_suite "${suite}")
      set(pretty_case "${case}")
      if(no_type STREQUAL "NOTFOUND")
        string(REGEX REPLACE "/.*" "" pretty_suite "${suite}")
        set(pretty_case "${case}<${type}>")
      endif()
      if(no_value STREQUAL "NOTFOUND")
        set(line "${case}  # GetParam() = ${value}")
        string(REGEX REPLACE "/[0-9]+[ #]+GetParam\\(\\) = " "/" pretty_case "${line}")
      endif()
      string(REGEX REPLACE "^DISABLED_" "" pretty_suite "${pretty_suite}")
      string(REGEX REPLACE "^DISABLED_" "" pretty_case "${pretty_case}")
      if(NOT EMULATOR)
        nimbus_quote(q_name "${AREA}.${pretty_suite}.${pretty_case}")
        nimbus_quote(q_filter "--gtest_filter=${suite}.${case}")
        string(APPEND script "add_test(${q_name} ${q_exe} ${q_filter} --gtest_also_run_disabled_tests)\n")
        nimbus_shared_props(shared ${file_name})
        set(props "LABELS ${AREA} TIMEOUT ${timeout_${file_name}} WORKING_DIRECTORY ${q_dir}${shared}")
        string(APPEND props " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
        if(serial_${file_name})
          string(APPEND props " COST 1000")
        endif()
        if(suite MATCHES "^DISABLED_" OR case MATCHES "^DISABLED_")
          string(APPEND props " DISABLED TRUE")
        endif()
        string(APPEND script "set_tests_properties(${q_name} PROPERTIES ${props})\n")
      endif()

      if(NOT file_name IN_LIST files)
        list(APPEND files ${file_name})
        set(filter_${file_name})
      endif()
      list(APPEND filter_${file_name} "${suite}.${case}")
    endforeach()
  endforeach()

  # The whole pass: each source file's cases in one process, shuffled and run twice, so that state a case
  # leaves behind (process-wide tables, hooks, registries) shows here and not in the one-case runs.
  foreach(file_name IN LISTS files)
    string(REPLACE ";" ":" filter "${filter_${file_name}}")
    list(LENGTH filter_${file_name} cases)
    if(EMULATOR)
      # The file's cases in one process, in order.
      nimbus_quote(q_name "${AREA}.${file_name}")
      nimbus_quote(q_filter "--gtest_filter=${filter}")
      string(APPEND script "add_test(${q_name}${q_emulator} ${q_exe} ${q_filter})\n")
      nimbus_file_pass_props(props ${AREA} ${cases} ${file_name})
      string(APPEND script "set_tests_properties(${q_name} PROPERTIES ${props})\n")
    endif()
    nimbus_quote(q_name "whole.${AREA}_${file_name}")
    nimbus_quote(q_filter "--gtest_filter=${filter}")
    string(APPEND script "add_test(${q_name}${q_emulator} ${q_exe} ${q_filter} --gtest_shuffle --gtest_repeat=2 --gtest_brief=1)\n")
    math(EXPR runs "2 * ${cases}")
    nimbus_file_pass_props(props whole ${runs} ${file_name})
    string(APPEND script "set_tests_properties(${q_name} PROPERTIES ${props})\n")
  endforeach()
  file(WRITE "${OUT}" "${script}")
endfunction()

nimbus_discover()
