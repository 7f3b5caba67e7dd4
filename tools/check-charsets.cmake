# cmake -DSOURCE=<repo> -DOUT=<file> -P check-charsets.cmake: regenerates the
# character set tables into OUT and fails unless they equal the committed ones.
find_program(PYTHON3 python3)
if(NOT PYTHON3)
  message("skipped: no python3, so src/text/charset_tables.h was not regenerated")
  return()
endif()
execute_process(COMMAND ${PYTHON3} ${SOURCE}/tools/gen_charsets.py ${SOURCE}/tools/ventura-international.tsv
                        ${OUT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tools/gen_charsets.py failed (status ${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${SOURCE}/src/text/charset_tables.h
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "src/text/charset_tables.h is not what tools/gen_charsets.py writes (${OUT}); run\n"
                      "  python3 tools/gen_charsets.py tools/ventura-international.tsv src/text/charset_tables.h")
endif()
