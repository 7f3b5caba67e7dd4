# cmake -DSOURCE=<repo> -DOUT=<file> -P check-guess-model.cmake: makes the
# model of -c auto again into OUT, where the catalogues it was made from are
# installed, and fails unless it equals the committed one.
find_program(PYTHON3 python3)
if(NOT PYTHON3)
  message("skipped: no python3, so src/guess/guess_model.h was not made again")
  return()
endif()
execute_process(COMMAND ${PYTHON3} ${SOURCE}/tools/gen_guess_model.py --check ${SOURCE}/tools/ventura-international.tsv
                        ${SOURCE}/src/guess/guess_model.h ${OUT}
                OUTPUT_VARIABLE said RESULT_VARIABLE status)
message("${said}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tools/gen_guess_model.py failed (status ${status})")
endif()
if(said MATCHES "skipped: ")
  return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${SOURCE}/src/guess/guess_model.h RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "src/guess/guess_model.h is not what tools/gen_guess_model.py writes (${OUT}); run\n"
                      "  python3 tools/gen_guess_model.py tools/ventura-international.tsv src/guess/guess_model.h")
endif()
