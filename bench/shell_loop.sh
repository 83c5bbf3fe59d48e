# A shell loop doing the spawns of a start: reads the event file line by line and starts the
# command of every "AWS," line through "sh -c", as a script written instead of the program
# would. It keeps no record. Usage: sh shell_loop.sh PATH
while IFS= read -r line; do
    case $line in AWS,*) sh -c "${line#AWS,}" ;; esac
done < "$1"
