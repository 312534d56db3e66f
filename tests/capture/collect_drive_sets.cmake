# Runs each scenario test binary once with BURNKIT_TEST_DRIVE_SETS naming
# OUTPUT, so that the test support writes down every drive set they use (a
# line each; an empty line is the built-in default set). Whether a scenario
# test passes is its own test's business; here only the sets count, and a
# binary that gave none fails the collection.
#   cmake -DOUTPUT=file -DBINARIES=a;b;c -P collect_drive_sets.cmake
file(WRITE "${OUTPUT}" "")
set(ENV{BURNKIT_TEST_DRIVE_SETS} "${OUTPUT}")
foreach(binary IN LISTS BINARIES)
  # The sets are JSON, which CMake lists cannot hold: the file's size tells.
  file(SIZE "${OUTPUT}" before)
  execute_process(COMMAND "${binary}" --gtest_brief=1 OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE result)
  file(SIZE "${OUTPUT}" after)
  message(STATUS "${binary}: ${before} -> ${after} bytes of drive sets (exit ${result})")
  if(after EQUAL before)
    message(FATAL_ERROR "${binary} gave no drive set")
  endif()
endforeach()
