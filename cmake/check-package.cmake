# cmake -DBUILD=dir -DWORK=dir -P check-package.cmake
# Installs the build into a prefix, builds the Debian package, unpacks it
# with dpkg-deb and runs the unpacked binary on the unpacked example.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${out}${err}")
  endif()
endfunction()

function(expect_same actual expected what)
  file(READ ${actual} got HEX)
  file(READ ${expected} want HEX)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${what}: ${actual} differs from ${expected}")
  endif()
endfunction()

# The files a user gets, under the prefix `root`.
function(check_tree root what)
  foreach(f bin/tamrel share/man/man1/tamrel.1 share/doc/tamrel/codevals
            share/doc/tamrel/sample.txt share/doc/tamrel/sample.expected)
    if(NOT EXISTS ${root}/${f})
      message(FATAL_ERROR "${what}: ${root}/${f} missing")
    endif()
  endforeach()
  set(doc ${root}/share/doc/tamrel)
  set(run_dir ${WORK}/run-${what})
  file(MAKE_DIRECTORY ${run_dir})
  file(COPY ${doc}/codevals ${doc}/sample.txt DESTINATION ${run_dir})
  execute_process(COMMAND ${root}/bin/tamrel sample.txt sample.out
                  WORKING_DIRECTORY ${run_dir} INPUT_FILE /dev/null
                  RESULT_VARIABLE status OUTPUT_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "${what}: tamrel exited ${status}, said: ${out}")
  endif()
  expect_same(${run_dir}/sample.out ${doc}/sample.expected ${what})
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
check_tree(${WORK}/prefix install)

run(${CMAKE_CPACK_COMMAND} -G DEB --config ${BUILD}/CPackConfig.cmake -B ${WORK}/package)
file(GLOB debs ${WORK}/package/*.deb)
list(LENGTH debs n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one package, found: ${debs}")
endif()
run(dpkg-deb -x ${debs} ${WORK}/root)
check_tree(${WORK}/root/usr package)
file(REMOVE_RECURSE ${WORK})
