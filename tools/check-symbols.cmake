# cmake -DSOURCE=<repo> -DOUT=<file> -P check-symbols.cmake: regenerates the
# Unicode symbol ranges into OUT and fails unless they equal the committed
# ones; skipped where Python's Unicode version is not the one they came from.
find_program(PYTHON3 python3)
if(NOT PYTHON3)
  message("skipped: no python3, so src/markdown/unicode_symbols.h was not regenerated")
  return()
endif()
execute_process(COMMAND ${PYTHON3} -c "import unicodedata; print(unicodedata.unidata_version)"
                OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
file(STRINGS ${SOURCE}/src/markdown/unicode_symbols.h first LIMIT_COUNT 1)
if(NOT first MATCHES "from Unicode ${version}[^0-9]")
  message("skipped: python3 has Unicode ${version}, src/markdown/unicode_symbols.h another version")
  return()
endif()
execute_process(COMMAND ${PYTHON3} ${SOURCE}/tools/gen_symbols.py ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tools/gen_symbols.py failed (status ${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${SOURCE}/src/markdown/unicode_symbols.h
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "src/markdown/unicode_symbols.h is not what tools/gen_symbols.py writes (${OUT}); run\n"
                      "  python3 tools/gen_symbols.py src/markdown/unicode_symbols.h")
endif()
