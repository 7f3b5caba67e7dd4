# cmake -DBUILD=dir -DWORK=dir -P check-package.cmake
# Installs the build into a prefix, builds the Debian package, unpacks it
# with dpkg-deb and runs the unpacked binary on the unpacked example. Both
# trees also get the licence and the man page and changelog as Debian wants
# them; the packaged binary is stripped.
cmake_policy(VERSION 3.22...3.25)
# The package is unpacked with dpkg-deb; without it the check is skipped
# (the test's SKIP_REGULAR_EXPRESSION).
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message("needs dpkg-deb")
  return()
endif()
get_filename_component(SOURCE ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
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

# `gz` holds `source` as gzip -9n writes it: best compression (XFL 2), no
# file name (FLG 0) and no time stamp, so rebuilds give the same bytes.
function(expect_gzip_of gz source what)
  file(READ ${gz} header LIMIT 10 HEX)
  if(NOT header MATCHES "^1f8b08000000000002..$")
    message(FATAL_ERROR "${what}: ${gz} is not plain gzip -9n output (header ${header})")
  endif()
  execute_process(COMMAND gzip -dc ${gz} OUTPUT_FILE ${WORK}/unzipped RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what}: gzip -dc ${gz} failed (${status})")
  endif()
  expect_same(${WORK}/unzipped ${source} "${what}: ${gz} unpacked")
endfunction()

# Debian's copyright format, with the notice and every line of LICENSE.
function(expect_copyright file what)
  file(READ ${file} got)
  file(STRINGS ${SOURCE}/LICENSE licence)
  list(GET licence 2 notice)
  list(SUBLIST licence 4 -1 terms)
  string(FIND "${got}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n" format)
  string(FIND "${got}" "\nCopyright: ${notice}\nLicense: Expat\n" header)
  if(NOT format EQUAL 0 OR header EQUAL -1)
    message(FATAL_ERROR "${what}: ${file} lacks the format line, \"${notice}\" or the licence name:\n${got}")
  endif()
  foreach(line IN LISTS terms)
    string(FIND "${got}" "\n ${line}\n" at)
    if(line AND at EQUAL -1)
      message(FATAL_ERROR "${what}: ${file} lacks the licence line \"${line}\"")
    endif()
  endforeach()
endfunction()

# The files a user gets, under the prefix `root`.
function(check_tree root what)
  set(doc ${root}/share/doc/tamrel)
  set(examples ${doc}/examples)
  foreach(f bin/tamrel share/man/man1/tamrel.1.gz share/tamrel/codevals share/tamrel/codevals-utf8
            share/doc/tamrel/copyright share/doc/tamrel/changelog.gz)
    if(NOT EXISTS ${root}/${f})
      message(FATAL_ERROR "${what}: ${root}/${f} missing")
    endif()
  endforeach()
  # Every example, as it stands in the source tree.
  foreach(f codevals codevals-utf8 tags sample.txt sample.expected accents.txt accents.expected report.txt
            report.md)
    if(NOT EXISTS ${examples}/${f})
      message(FATAL_ERROR "${what}: ${examples}/${f} missing")
    endif()
    expect_same(${examples}/${f} ${SOURCE}/examples/${f} ${what})
  endforeach()
  if(EXISTS ${root}/share/man/man1/tamrel.1)
    message(FATAL_ERROR "${what}: the man page is there uncompressed too")
  endif()
  expect_gzip_of(${root}/share/man/man1/tamrel.1.gz ${SOURCE}/man/tamrel.1 ${what})
  expect_gzip_of(${doc}/changelog.gz ${SOURCE}/packaging/changelog ${what})
  expect_copyright(${doc}/copyright ${what})
  set(run_dir ${WORK}/run-${what})
  file(MAKE_DIRECTORY ${run_dir})
  # The installed tables used where they lie, as the README's batch example does.
  file(COPY ${examples}/sample.txt ${examples}/accents.txt ${examples}/report.txt ${examples}/tags
       DESTINATION ${run_dir})
  # Each run: the table, the document, what its result is compared with,
  # and the options.
  foreach(run "codevals;sample;sample.expected" "codevals-utf8;accents;accents.expected;-u"
              "codevals;report;report.md;-m;--tags=tags")
    list(POP_FRONT run table name expected)
    execute_process(COMMAND ${root}/bin/tamrel ${run} -t ${root}/share/tamrel/${table} ${name}.txt ${name}.out
                    WORKING_DIRECTORY ${run_dir} INPUT_FILE /dev/null
                    RESULT_VARIABLE status OUTPUT_VARIABLE out)
    if(NOT status EQUAL 0 OR NOT out STREQUAL "")
      message(FATAL_ERROR "${what}: tamrel on ${name}.txt exited ${status}, said: ${out}")
    endif()
    expect_same(${run_dir}/${name}.out ${examples}/${expected} ${what})
  endforeach()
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

# Stripped: no symbol table and no compiler notes left in the binary.
file(READ ${WORK}/root/usr/bin/tamrel binary HEX)
foreach(section .symtab .comment)
  string(HEX "${section}" hex)
  string(FIND "${binary}" "00${hex}00" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "package: usr/bin/tamrel still has a ${section} section")
  endif()
endforeach()
execute_process(COMMAND dpkg-deb -f ${debs} Section Maintainer OUTPUT_VARIABLE fields)
if(NOT fields STREQUAL "Section: text\nMaintainer: tamrel maintainers <maintainers@tamrel.example.org>\n")
  message(FATAL_ERROR "package: unexpected control fields:\n${fields}")
endif()
file(REMOVE_RECURSE ${WORK})
