# Writes the example event file of the Windows zip: CMD's echo prints quotes
# as they are, so each echo's text loses the quotes that sh needs; CR LF line
# ends. Usage: cmake -DINPUT=file -DOUTPUT=file -P windows-example.cmake
file(READ "${INPUT}" text)
string(REGEX REPLACE ",echo \"([^\"\n]*)\"" ",echo \\1" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
set(INPUT "${OUTPUT}")
include("${CMAKE_CURRENT_LIST_DIR}/crlf.cmake")
