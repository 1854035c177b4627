# Run after each shell test program is built: asks it for its test
# functions (-functions) and writes one ctest entry per function, so that
# a failure names the function. Variables: TEST_EXECUTABLE, TEST_PREFIX,
# CTEST_FILE, TEST_TIMEOUT.
set(ENV{QT_QPA_PLATFORM} offscreen)
# Asking for the list is no run: a sanitizer build's leak report at exit
# would only hide it.
set(ENV{ASAN_OPTIONS} detect_leaks=0)
execute_process(COMMAND "${TEST_EXECUTABLE}" -functions
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} -functions failed (${result}):\n${errors}")
endif()
string(REPLACE "\n" ";" lines "${output}")
set(script "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    set(name "${TEST_PREFIX}.${CMAKE_MATCH_1}")
    string(APPEND script "add_test([=[${name}]=] [==[${TEST_EXECUTABLE}]==] ${CMAKE_MATCH_1})\n"
                         "set_tests_properties([=[${name}]=] PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen"
                         " TIMEOUT ${TEST_TIMEOUT} SKIP_REGULAR_EXPRESSION [=[SKIP   : ]=])\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test functions")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
