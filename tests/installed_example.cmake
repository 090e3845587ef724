# Installs the project under the build directory, builds the example program
# against the installed header and library alone, and runs it on the shipped
# example text.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${BUILD}/example-prefix
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed: ${status}")
endif()
set(flags)
if(SANITIZE)
  set(flags -fsanitize=address,undefined)
endif()
execute_process(COMMAND ${CC} ${flags} -Wall -Wextra -Werror -I${BUILD}/example-prefix/include
                        ${SOURCE}/examples/count_footnotes.c
                        ${BUILD}/example-prefix/lib/libfnrenum-scanner.a -lstdc++
                        -o ${BUILD}/count_footnotes
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the example does not build against the installed files")
endif()
execute_process(COMMAND ${BUILD}/count_footnotes ${SOURCE}/examples/essay.txt
                OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "^[0-9]+ references, [1-9][0-9]* definitions\n$")
  message(FATAL_ERROR "the example printed '${out}' with status ${status}")
endif()
