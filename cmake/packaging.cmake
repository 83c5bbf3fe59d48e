# What an install puts where, the Debian package and the Windows zip.
include(GNUInstallDirs)

set(QUENDRAL_MAINTAINER "" CACHE STRING
    "The maintainer named in the Debian package, as \"Name <address>\"; required for cpack")

set(QUENDRAL_MANUALS quendral.1 quendral-plan.1 quendral.dat.5)

if(WIN32)
  # The zip holds the programs with their documents beside them, every text
  # with CR LF line ends: the Windows guide and manuals written for Windows,
  # not the Linux pages (README.md, the Linux build guide, stays out).
  install(TARGETS quendral quendral-plan RUNTIME DESTINATION .)
  set(windows_texts)
  foreach(document LICENSE contrib/README-Windows.txt contrib/quendral-startup.bat
                   contrib/windows/quendral.txt contrib/windows/quendral-plan.txt
                   contrib/windows/event-file.txt example/QUENDRAL.DAT)
    get_filename_component(name ${document} NAME)
    set(input ${CMAKE_SOURCE_DIR}/${document})
    set(output ${CMAKE_BINARY_DIR}/zip/${name})
    # The example's commands are written for sh: CMD wants its echo texts bare.
    set(script ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake)
    if(document STREQUAL example/QUENDRAL.DAT)
      set(script ${CMAKE_SOURCE_DIR}/cmake/windows-example.cmake)
    endif()
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -P ${script}
      DEPENDS ${input} ${script} ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake VERBATIM)
    list(APPEND windows_texts ${output})
  endforeach()
  add_custom_target(windows-texts ALL DEPENDS ${windows_texts})
  install(FILES ${windows_texts} DESTINATION .)
else()
  install(TARGETS quendral quendral-plan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The login starters name the program where this install puts it, also
  # when the prefix is given only to the install (cmake --install --prefix).
  set(QUENDRAL_USER_UNIT_DIR "" CACHE STRING
      "Where the systemd user units go, absolute or under the prefix; empty: share/systemd/user for a prefix in the home directory, else lib/systemd/user")
  set(starters ${CMAKE_BINARY_DIR}/starters)
  install(CODE "
    set(SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
    set(STARTERS \"${starters}\")
    set(BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(USER_UNIT_DIR \"${QUENDRAL_USER_UNIT_DIR}\")
  ")
  install(SCRIPT cmake/install-starters.cmake)
  # Manual pages, the changelog and the user's README (doc/README.user.md,
  # not the build guide) compressed as Debian wants them: gzip without a
  # name or a time stamp, so that builds are reproducible.
  find_program(GZIP gzip REQUIRED)
  configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
  set(compressed)
  foreach(file ${QUENDRAL_MANUALS} changelog README)
    if(file STREQUAL changelog)
      set(input ${CMAKE_BINARY_DIR}/changelog)
    elseif(file STREQUAL README)
      set(input ${CMAKE_SOURCE_DIR}/doc/README.user.md)
    else()
      set(input ${CMAKE_SOURCE_DIR}/man/${file})
    endif()
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${file}.gz
      COMMAND ${GZIP} -9n -c ${input} > ${CMAKE_BINARY_DIR}/${file}.gz
      DEPENDS ${input} VERBATIM)
    list(APPEND compressed ${CMAKE_BINARY_DIR}/${file}.gz)
  endforeach()
  add_custom_target(compressed-documents ALL DEPENDS ${compressed})
  install(FILES ${CMAKE_BINARY_DIR}/quendral.1.gz ${CMAKE_BINARY_DIR}/quendral-plan.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/quendral.dat.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz ${CMAKE_BINARY_DIR}/README.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES example/QUENDRAL.DAT ${starters}/quendral.desktop
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

set(CPACK_PACKAGE_NAME quendral)
set(CPACK_PACKAGE_VENDOR "QUENDRAL developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run daily and periodic events at each start")
set(CPACK_PACKAGE_DESCRIPTION "quendral runs, once per start, the entries of an event file whose daily,
weekly, monthly or yearly schedule has come due, made up when the machine
was off, and records the run. quendral-plan checks the event file and
shows when each entry runs next.")
set(CPACK_PACKAGE_CONTACT "${QUENDRAL_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUENDRAL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack-checks.cmake)
set(CPACK_QUENDRAL_SOURCE_DIR ${CMAKE_SOURCE_DIR})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
