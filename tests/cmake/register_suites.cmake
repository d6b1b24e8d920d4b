cmake_minimum_required(VERSION 3.25)

# Run after a test program is linked: lists its GoogleTest suites and the
# labels they declare, and writes OUTPUT, a CTest file that runs each suite as
# one test of the program, labelled LABEL and its own labels, with the
# ENVIRONMENT given (a list, may be empty), ended after TIMEOUT seconds (four
# times as many for a suite labelled "long"). A suite labelled "display"
# holds the display's lock while it runs. Long suites start first, then
# those of the display.
#   cmake -D PROGRAM=<program> -D LABEL=<label> -D TIMEOUT=<seconds> -D ENVIRONMENT=<list>
#         -D OUTPUT=<file> -P register_suites.cmake
foreach(listing_option --gtest_list_tests --suite_labels)
  execute_process(COMMAND "${PROGRAM}" ${listing_option}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
  if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "${PROGRAM} ${listing_option} failed (${result}):\n${errors}")
  endif()
  string(REPLACE "-" "_" variable "${listing_option}")
  set(${variable} "${output}")
endforeach()

# Comments (type and value parameters) may hold any character; names hold no
# brackets, which would stop CMake from splitting the lines.
string(REGEX REPLACE "  #[^\n]*" "" listing "${__gtest_list_tests}")
string(REGEX REPLACE "[][]" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

string(REPLACE "\n" ";" labelled_suites "${__suite_labels}")
foreach(line IN LISTS labelled_suites)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*) (.+)$")
    string(REPLACE "," ";" "labels_of_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  endif()
endforeach()

get_filename_component(folder "${PROGRAM}" DIRECTORY)
set(script "")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    # A parameterised suite, "<prefix>/<Suite>", declares its labels by its own name.
    string(REGEX REPLACE "^.*/" "" declared "${suite}")
    list(APPEND suites "${declared}")
    set(labels "${LABEL}")
    set(properties "")
    set(timeout ${TIMEOUT})
    if(DEFINED "labels_of_${declared}")
      string(APPEND labels ";${labels_of_${declared}}")
      # The long suites start first, then those that share the display, so
      # that neither a long suite nor a queue for the display is left for the
      # end of a run (the costs CTest measures take over once it has run them).
      set(cost "")
      if("display" IN_LIST "labels_of_${declared}")
        string(APPEND properties " RESOURCE_LOCK display")
        set(cost 100)
      endif()
      if("long" IN_LIST "labels_of_${declared}")
        math(EXPR timeout "${TIMEOUT} * 4")
        set(cost 1000)
      endif()
      if(cost)
        string(APPEND properties " COST ${cost}")
      endif()
    endif()
    if(ENVIRONMENT)
      string(APPEND properties " ENVIRONMENT [==[${ENVIRONMENT}]==]")
    endif()
    string(APPEND script
      "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${labels}]==] TIMEOUT ${timeout}"
      " WORKING_DIRECTORY [==[${folder}]==]${properties})\n")
  endif()
endforeach()

# A label given to a name that is no suite would leave that suite out of the
# runs its label selects.
foreach(line IN LISTS labelled_suites)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*) " AND NOT CMAKE_MATCH_1 IN_LIST suites)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "${PROGRAM} labels ${CMAKE_MATCH_1}, which is none of its suites")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
