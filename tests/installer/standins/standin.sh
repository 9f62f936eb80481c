#!/bin/sh
# Stand-in for a desktop program (pkexec, zenity, kdialog, sudo, ...), copied
# into a test's bin folder under the program's name. It records each call and
# behaves as the files beside it say. The key is the program's name, with
# "-S" appended when sudo is asked to read a password.
#   <key>.exit    exit status (default 0)
#   <key>.stdout  written to standard output
# Records, in ../records:
#   calls          one key per call, in order
#   <key>.argv     the arguments, one per line
#   <key>.stdin    standard input (sudo -S only)
#   <key>.dirmode  permission bits of the folder holding the last argument
#   <key>.package  a copy of the file named by the last argument
here=${0%/*}
key=${0##*/}
[ "$key" = sudo ] && [ "$1" = -S ] && key=sudo-S
records="$here/../records"

printf '%s\n' "$key" >> "$records/calls"
: > "$records/$key.argv"
for arg in "$@"; do
    printf '%s\n' "$arg" >> "$records/$key.argv"
    last=$arg
done
if [ -n "$last" ] && [ -f "$last" ]; then
    stat -c %a "${last%/*}" > "$records/$key.dirmode"
    cat "$last" > "$records/$key.package"
fi
[ "$key" = sudo-S ] && cat > "$records/$key.stdin"
[ -f "$here/$key.stdout" ] && cat "$here/$key.stdout"
if [ -f "$here/$key.exit" ]; then
    exit "$(cat "$here/$key.exit")"
fi
exit 0
