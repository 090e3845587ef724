# Formats the manual page with every groff warning enabled; any output at all,
# or a failing run, fails the test.
foreach(device "" -Tutf8)
  execute_process(COMMAND ${GROFF} -man -ww -z ${device} ${PAGE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "groff -man -ww -z ${device} ${PAGE} (status ${status}):\n${output}")
  endif()
endforeach()
