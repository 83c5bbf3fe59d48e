# Run at install time: writes the login starters with the installed
# program's path, then puts the systemd user units where the systemd user
# manager reads them for this prefix. Expects SOURCE_DIR, STARTERS, BINDIR
# and USER_UNIT_DIR to be set by the install rule.
set(QUENDRAL_BINDIR "${CMAKE_INSTALL_PREFIX}/${BINDIR}")
if(IS_ABSOLUTE "${BINDIR}")
  set(QUENDRAL_BINDIR "${BINDIR}")
endif()
if(QUENDRAL_BINDIR MATCHES "[\n\r\t]")
  message(FATAL_ERROR "The login starters cannot name a program under a path with a line break or tab: ${QUENDRAL_BINDIR}")
endif()
set(program "${QUENDRAL_BINDIR}/quendral")
set(plain_path "^[A-Za-z0-9/._+-]*$")  # a path that needs no quoting anywhere

# A text inside a systemd unit's quotes: backslashes and quotes escaped, and
# % written %% (a specifier otherwise).
function(systemd_escaped out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "%" "%%" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# ExecStart: the program as one word (the program's path takes no variables,
# so a $ stays as it is).
set(QUENDRAL_EXEC_START "${program}")
if(NOT program MATCHES "${plain_path}")
  systemd_escaped(word "${program}")
  set(QUENDRAL_EXEC_START "\"${word}\"")
endif()
if(program MATCHES "[\"'\\]")
  message(WARNING "systemd starts no program whose path holds a quote or a backslash: "
                  "the user unit installed for ${program} will not load")
endif()

# The commands look in the install's bin, then in ~/.local/bin, where users
# keep their own tools, then in the directories of systemd's own PATH (the
# user manager's has no ~/.local/bin); the install's bin only where it is
# none of those, and not when it holds a :, which would split it.
set(system_path /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
set(unit_path "%h/.local/bin:${system_path}")
string(REPLACE ":" ";" system_dirs "${system_path}")
list(FIND system_dirs "${QUENDRAL_BINDIR}" system_dir)
if(NOT QUENDRAL_BINDIR STREQUAL "$ENV{HOME}/.local/bin" AND system_dir EQUAL -1
   AND NOT QUENDRAL_BINDIR MATCHES ":")
  systemd_escaped(bindir "${QUENDRAL_BINDIR}")
  set(unit_path "${bindir}:${unit_path}")
endif()
set(QUENDRAL_UNIT_PATH "PATH=${unit_path}")
if(NOT QUENDRAL_BINDIR MATCHES "${plain_path}")
  set(QUENDRAL_UNIT_PATH "\"PATH=${unit_path}\"")
endif()

# The autostart entry's Exec: sh -c "cd ~/.quendral && exec PROGRAM -q", the
# program quoted for sh, then escaped as a desktop entry wants it inside a
# quoted argument (a backslash before each backslash, quote,
# backquote and dollar, every backslash then doubled as in each string
# value), and % written %% (a field code otherwise).
set(word "${program}")
if(NOT program MATCHES "${plain_path}")
  string(REPLACE "'" "'\\''" word "${word}")
  set(word "'${word}'")
  foreach(character "\\" "\"" "`" "$")
    string(REPLACE "${character}" "\\${character}" word "${word}")
  endforeach()
  string(REPLACE "\\" "\\\\" word "${word}")
  string(REPLACE "%" "%%" word "${word}")
endif()
set(QUENDRAL_DESKTOP_PROGRAM "${word}")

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
