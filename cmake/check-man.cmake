# cmake -DMAN=page.1 -P check-man.cmake: fails on any warning of groff.
execute_process(COMMAND groff -man -ww -z ${MAN}
                RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${MAN} (status ${status}):\n${warnings}")
endif()
