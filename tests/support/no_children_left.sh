#!/bin/sh
# Cleanup step of the tests that start sidecars and probe processes: fails when a process started from one of their script
# folders (all under the folder given as $1) is still alive once they have all run. A child
# may need a moment to be reaped.
root="$1"
# The last character in brackets, so that grep's own command line does not match.
last="${root#"${root%?}"}"
pattern="${root%?}[$last]/"
tries=0
while :; do
    left=$(grep -l -a -- "$pattern" /proc/[0-9]*/cmdline 2>/dev/null)
    [ -z "$left" ] && exit 0
    tries=$((tries + 1))
    if [ "$tries" -ge 50 ]; then
        echo "processes of the sidecar tests left behind:" >&2
        for cmdline in $left; do tr '\0' ' ' <"$cmdline" >&2 2>/dev/null; echo >&2; done
        exit 1
    fi
    sleep 0.1
done
