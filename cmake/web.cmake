# The page in the browser: the converter's library built to WebAssembly by
# Debian's emscripten, with web/entry.cpp as its entry point, and the page
# put together around it (web/build-page.js):
#   web/          the page, to be served (index.html, its scripts, tamrel.wasm)
#   tamrel.html   the same page in one file, the module inlined, for file://
# Its tests (tests/web/) compare every result with the tamrel of this build.
find_program(TAMREL_EMCC emcc)
if(NOT TAMREL_EMCC)
  message(FATAL_ERROR "TAMREL_WEB needs emcc: apt-get install emscripten")
endif()
find_program(TAMREL_NODE node)
if(NOT TAMREL_NODE)
  message(FATAL_ERROR "TAMREL_WEB needs node: apt-get install nodejs")
endif()
set(web_modules ${PROJECT_SOURCE_DIR}/web/node_modules)
if(NOT EXISTS ${web_modules}/markdown-it/dist/markdown-it.min.js)
  message(FATAL_ERROR "TAMREL_WEB needs the page's npm packages: (cd web && npm ci)")
endif()

# Emscripten's own tools run on node and look for their modules there.
set(web_emcc ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs ${TAMREL_EMCC})
# SSE2 intrinsics become WebAssembly SIMD; C++ exceptions stay (a document
# that runs out of memory fails alone). Copies are memory.copy (a fifth
# less time over a document); a thread_local then needs the atomics
# feature, though the module runs on one thread and shares no memory.
set(web_flags -O3 -std=c++17 -fwasm-exceptions -msimd128 -msse2 -mbulk-memory -matomics -Wall -Wextra -Wpedantic)
if(TAMREL_WERROR)
  list(APPEND web_flags -Werror)
endif()
set(web_exports
    tamrel_alloc tamrel_free tamrel_charset_count tamrel_charset_name tamrel_set_characters tamrel_messages tamrel_messages_size
    tamrel_configure tamrel_convert tamrel_convert_read tamrel_piece_count tamrel_piece tamrel_piece_size tamrel_release
    tamrel_unmatched_count tamrel_unmatched_code tamrel_unmatched_code_size tamrel_unmatched_times
    tamrel_guessed_set tamrel_failure tamrel_takes tamrel_plan tamrel_results tamrel_results_size tamrel_no_documents tamrel_summary)
list(TRANSFORM web_exports PREPEND _)
list(JOIN web_exports "," web_exports)

# Every unit of the library but the system's, the entry point, and the
# one function of the system's that messages reach.
get_target_property(web_sources tamrel_core SOURCES)
list(FILTER web_sources EXCLUDE REGEX "platform[_/]")
list(APPEND web_sources web/entry.cpp web/platform_web.cpp web/memchr.cpp)
set(web_objects)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/web-obj)
foreach(source IN LISTS web_sources)
  string(REPLACE "/" "_" object ${source})
  set(object ${CMAKE_BINARY_DIR}/web-obj/${object}.o)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${web_emcc} ${web_flags} -I${PROJECT_SOURCE_DIR}/src -MD -MF ${object}.d -c
            ${PROJECT_SOURCE_DIR}/${source} -o ${object}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    DEPFILE ${object}.d
    COMMENT "emcc ${source}"
    VERBATIM)
  list(APPEND web_objects ${object})
endforeach()

# A module with no glue: web/tamrel.js loads it. Memory grows as documents
# need, up to what wasm32 can address.
set(web_module ${CMAKE_BINARY_DIR}/web-obj/tamrel.wasm)
add_custom_command(
  OUTPUT ${web_module}
  COMMAND ${web_emcc} -O3 -fwasm-exceptions -msimd128 -sSTANDALONE_WASM --no-entry -sALLOW_MEMORY_GROWTH
          -sMAXIMUM_MEMORY=4GB -sEXPORTED_FUNCTIONS=${web_exports} --js-library ${PROJECT_SOURCE_DIR}/web/imports.js ${web_objects}
          -o ${web_module}
  DEPENDS ${web_objects} ${PROJECT_SOURCE_DIR}/web/imports.js
  COMMENT "emcc: tamrel.wasm"
  VERBATIM)

set(web_page_sources
    web/index.html web/style.css web/app.js web/worker.js web/zip.js web/tamrel.js web/build-page.js
    examples/codevals examples/codevals-utf8 examples/tags examples/sample.txt)
list(TRANSFORM web_page_sources PREPEND ${PROJECT_SOURCE_DIR}/)
set(web_page ${CMAKE_BINARY_DIR}/web/index.html ${CMAKE_BINARY_DIR}/tamrel.html)
add_custom_command(
  OUTPUT ${web_page}
  COMMAND ${TAMREL_NODE} ${PROJECT_SOURCE_DIR}/web/build-page.js ${PROJECT_SOURCE_DIR} ${web_module}
          ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
  DEPENDS ${web_module} ${web_page_sources}
  COMMENT "the page: web/ and tamrel.html"
  VERBATIM)
add_custom_target(web ALL DEPENDS ${web_page})

# ---- Its tests: node alone, then a real browser --------------------------------
enable_testing()
set(web_test_env TAMREL_BIN=$<TARGET_FILE:tamrel> TAMREL_BUILD=${CMAKE_BINARY_DIR})
add_test(NAME Web.Module COMMAND ${TAMREL_NODE} --test ${PROJECT_SOURCE_DIR}/tests/web/module.test.js)
# The page in the system's Chromium; screenshots kept in web-test/.
add_test(NAME Web.Browser COMMAND ${TAMREL_NODE} --test ${PROJECT_SOURCE_DIR}/tests/web/page.test.js)
# Its main rows in the system's Firefox too.
add_test(NAME Web.Firefox COMMAND ${TAMREL_NODE} --test ${PROJECT_SOURCE_DIR}/tests/web/firefox.test.js)
set_tests_properties(Web.Module Web.Browser Web.Firefox PROPERTIES ENVIRONMENT "${web_test_env}"
                                                                   SKIP_REGULAR_EXPRESSION "web tests skipped: needs")
set_tests_properties(Web.Browser Web.Firefox PROPERTIES TIMEOUT 300)
