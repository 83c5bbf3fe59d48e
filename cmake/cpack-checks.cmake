# Run by cpack before it builds a package: a Debian package needs a real
# maintainer, which only the person who builds it can name; and the
# package's times are those of the commit it is built from, so that two
# builds of one commit give the same bytes.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  message(FATAL_ERROR
    "No maintainer for the Debian package: configure with "
    "-DQUENDRAL_MAINTAINER=\"Your Name <you@example.org>\" (see README, Packaging).")
endif()
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  execute_process(COMMAND git log -1 --format=%ct
                  WORKING_DIRECTORY "${CPACK_QUENDRAL_SOURCE_DIR}"
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  endif()
endif()
