# Run after a test program is linked: lists its GoogleTest suites and writes
# OUTPUT, a CTest file that runs each suite as one test of the program.
#   cmake -D PROGRAM=<program> -D LABEL=<label> -D OUTPUT=<file> -P register_suites.cmake
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${result}):\n${errors}")
endif()

# Comments (type and value parameters) may hold any character; names hold no
# brackets, which would stop CMake from splitting the lines.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REGEX REPLACE "[][]" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

get_filename_component(folder "${PROGRAM}" DIRECTORY)
set(script "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND script
      "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${LABEL}]==] WORKING_DIRECTORY [==[${folder}]==])\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
