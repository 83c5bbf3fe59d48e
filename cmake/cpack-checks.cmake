# Run by cpack before it builds a package: a Debian package needs a real
# maintainer, which only the person who builds it can name.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  message(FATAL_ERROR
    "No maintainer for the Debian package: configure with "
    "-DQUENDRAL_MAINTAINER=\"Your Name <you@example.org>\" (see README, Packaging).")
endif()
