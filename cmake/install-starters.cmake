# Run at install time: writes the login starters with the installed
# program's path, then puts the systemd user units where the systemd user
# manager reads them for this prefix. Expects SOURCE_DIR, STARTERS, BINDIR
# and USER_UNIT_DIR to be set by the install rule.
set(QUENDRAL_BINDIR "${CMAKE_INSTALL_PREFIX}/${BINDIR}")
if(IS_ABSOLUTE "${BINDIR}")
  set(QUENDRAL_BINDIR "${BINDIR}")
endif()
foreach(starter quendral.service quendral.timer quendral.desktop)
  configure_file("${SOURCE_DIR}/contrib/${starter}.in" "${STARTERS}/${starter}" @ONLY)
endforeach()

# systemd reads user units from <prefix>/lib/systemd/user for /usr and
# /usr/local, but in a home directory only from ~/.local/share/systemd/user:
# a prefix in the home directory gets share/systemd/user.
set(unit_dir "${USER_UNIT_DIR}")
if(unit_dir STREQUAL "")
  set(unit_dir lib/systemd/user)
  set(home "$ENV{HOME}")
  if(home AND NOT home STREQUAL "/")
    string(FIND "${CMAKE_INSTALL_PREFIX}/" "${home}/" at)
    if(at EQUAL 0)
      set(unit_dir share/systemd/user)
    endif()
  endif()
endif()
if(NOT IS_ABSOLUTE "${unit_dir}")
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/${unit_dir}")
endif()
file(INSTALL DESTINATION "${unit_dir}" TYPE FILE
     FILES "${STARTERS}/quendral.service" "${STARTERS}/quendral.timer")
