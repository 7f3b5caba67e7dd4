# What `cmake --install` and the Debian package put in place. Both get the
# same tree: the binary, the man page and the changelog compressed as Debian
# wants them, and the licence as share/doc/tamrel/copyright.
include(GNUInstallDirs)

# Debian's machine-readable copyright file, built from LICENSE so that the
# licence text is kept in one place: the heading and the notice go into
# the header, the rest becomes the indented licence paragraph.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "^MIT License\n\n(Copyright \\(c\\) [^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: expected the MIT heading, a copyright line and the licence text")
endif()
set(holders "${CMAKE_MATCH_1}")
set(terms "${CMAKE_MATCH_2}")
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tamrel
Comment: The character tables (src/text/charset_tables.h, made by tools/gen_charsets.py)
 state which Unicode character each byte of 45 8-bit character sets is:
 44 DOS, Windows, ISO 8859, KOI8 and Mac code pages as Python's codecs give
 them (the Unicode Consortium's published mappings), and the format's own
 set as the public tables of Ventura
 International to PCL symbol set 13J and of that symbol set to Unicode
 give it (tools/ventura-international.tsv names them).

Files: *
Copyright: @holders@
License: Expat
 @terms@
" @ONLY)

# The changelog names the version it releases; a new version needs an entry.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog top LIMIT_COUNT 1)
if(NOT top MATCHES "^tamrel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the first entry is not for ${PROJECT_VERSION}: ${top}")
endif()

# gzip -9n: best compression and no name or time stamp in the header, so the
# same page gives the same bytes on every build.
find_program(TAMREL_GZIP gzip)
set(man_page ${PROJECT_SOURCE_DIR}/man/tamrel.1)
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
if(TAMREL_GZIP)
  set(compressed)
  foreach(doc man_page changelog)
    get_filename_component(name ${${doc}} NAME)
    set(out ${PROJECT_BINARY_DIR}/packaging/${name})
    add_custom_command(OUTPUT ${out}.gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${${doc}} ${out}
                       COMMAND ${TAMREL_GZIP} -9nf ${out}
                       DEPENDS ${${doc}} VERBATIM)
    set(${doc} ${out}.gz)
    list(APPEND compressed ${out}.gz)
  endforeach()
  add_custom_target(tamrel_compressed_docs ALL DEPENDS ${compressed})
else()
  message(WARNING "gzip not found: the man page and the changelog are installed uncompressed")
endif()

install(TARGETS tamrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package) also drops the compiler's version notes,
# as Debian's own packaging tools do.
if(CMAKE_OBJCOPY)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tamrel\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
endif()
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The tables are data the program is run with, so they go beside its other
# data, not with the documentation (which a system may leave out).
set(tables examples/codevals examples/codevals-utf8)
install(FILES ${tables} DESTINATION ${CMAKE_INSTALL_DATADIR}/tamrel)
install(FILES ${changelog} ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The examples the README and the man page speak of, together, the tables
# among them to read and copy.
install(FILES ${tables} examples/tags examples/sample.txt examples/sample.expected examples/accents.txt
              examples/accents.expected examples/report.txt examples/report.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# ---- The Debian package -------------------------------------------------------
set(CPACK_PACKAGE_NAME tamrel)
set(CPACK_PACKAGE_VENDOR "the tamrel authors")
set(CPACK_PACKAGE_CONTACT "tamrel maintainers <maintainers@tamrel.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert tagged desktop-publishing text files to plain text")
file(READ ${PROJECT_SOURCE_DIR}/packaging/description CPACK_PACKAGE_DESCRIPTION)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(TAMREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TAMREL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Without dpkg-dev, what the build of Debian 12 needs: libstdc++ and
  # libgcc are linked in.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
endif()
include(CPack)
