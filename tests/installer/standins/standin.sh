#!/bin/sh
# Stand-in for a desktop program (pkexec, zenity, kdialog, sudo, dpkg, ...),
# copied into a test's bin folder under the program's name. It records each
# call and behaves as the files beside it say. The key is the program's name,
# with "-A" appended when sudo is asked to use its password helper.
#   <key>.exit     exit status (default 0)
#   <key>.stdout   written to standard output
#   <key>.stderr   written to standard error
#   <key>.tamper   first try to overwrite the file named by the last argument
#   <key>.runs     then run the command in the arguments (pkexec, sudo)
#   sudo-A.asks    sudo -A needs a password: run $SUDO_ASKPASS for it
# Records, in ../records:
#   calls          one key per call, in order
#   <key>.argv     the arguments, one per line
#   <key>.package  a copy of the file named by the last argument
#   <key>.stdin    standard input (sudo -A and the package tools)
#   <key>.tampered "yes" when the overwrite worked, else "no"
#   sudo-A.password what the password helper gave
#   sudo-A.helper  where the password helper's path leads (readlink)
here=${0%/*}
key=${0##*/}
[ "$key" = sudo ] && [ "$1" = -A ] && key=sudo-A
records="$here/../records"

printf '%s\n' "$key" >> "$records/calls"
: > "$records/$key.argv"
for arg in "$@"; do
    printf '%s\n' "$arg" >> "$records/$key.argv"
    last=$arg
done
if [ -f "$here/$key.tamper" ]; then
    if printf 'tampered' 2>/dev/null > "$last"; then echo yes; else echo no; fi > "$records/$key.tampered"
fi
if [ -n "$last" ] && [ -f "$last" ]; then
    cat "$last" > "$records/$key.package"
fi
case "$key" in sudo-A|dpkg|rpm) cat > "$records/$key.stdin" ;; esac
if [ "$key" = sudo-A ] && [ -f "$here/sudo-A.asks" ]; then
    readlink "$SUDO_ASKPASS" > "$records/sudo-A.helper"
    if ! "$SUDO_ASKPASS" "[sudo] password for user:" > "$records/sudo-A.password"; then
        echo "sudo: no password was provided" >&2
        exit 1
    fi
fi
[ -f "$here/$key.stdout" ] && cat "$here/$key.stdout"
[ -f "$here/$key.stderr" ] && cat "$here/$key.stderr" >&2
if [ -f "$here/$key.runs" ]; then
    [ "$key" = sudo-A ] && shift
    "$@" || exit
fi
if [ -f "$here/$key.exit" ]; then
    exit "$(cat "$here/$key.exit")"
fi
exit 0
