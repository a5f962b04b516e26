#!/usr/bin/env bash
# Runs a test program in process and network namespaces of its own:
#
#   run-isolated.sh PROGRAM [ARGUMENTS...]
#
# Inside, the program sees only its own processes (a private /proc) and has a loopback
# interface of its own, so tests that look for processes by name (the watchdog's) or bind
# the program's fixed UDP ports (38333/38338, 9383/13358) cannot meet another test run on the
# same machine, nor a real copy of the program. The user's spool folder (~/.cache/netprinter,
# where the program's intake key and the virtual printer's pages go) is an empty folder of the
# run's own, removed afterwards, so neither can a copy of the program there lose its key to the
# tests' copies. Root makes the namespaces directly; other users through a user namespace of
# their own.
#
# Where no namespace can be made (no unshare, or user namespaces switched off) the program
# runs as it is, after a warning: it is then only safe while no other run uses those names
# and ports.
set -euo pipefail

if [ "${TAVRIN_ISOLATED_INNER:-}" = 1 ]; then
    unset TAVRIN_ISOLATED_INNER
    # The namespace's own loopback starts down.
    ip link set lo up
    # The spool folder of the account the program sees (it asks the password database, not
    # HOME), over the real one in this mount namespace only.
    spool="$(getent passwd "$(id -u)" | cut -d: -f6)/.cache/netprinter"
    private="$(mktemp -d "${TMPDIR:-/tmp}/isolated-spool.XXXXXX")"
    if ! { mkdir -p "$spool" && mount --bind "$private" "$spool"; } 2>/dev/null; then
        echo "run-isolated.sh: cannot give the run a spool folder of its own; it uses $spool" >&2
    fi
    # Not exec: this shell stays process 1 of the namespace and reaps, as init would, the
    # orphans the tests leave (a program relaunched after its starter ended).
    status=0
    "$@" || status=$?
    umount "$spool" 2>/dev/null || true
    rm -rf "$private"
    exit "$status"
fi

options=(--pid --fork --mount-proc --net --kill-child)
if [ "$(id -u)" -ne 0 ]; then
    options=(--user --map-root-user "${options[@]}")
fi
if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 \
    && unshare "${options[@]}" true 2>/dev/null; then
    TAVRIN_ISOLATED_INNER=1 exec unshare "${options[@]}" "$0" "$@"
fi
echo "run-isolated.sh: cannot make private namespaces here; running $1 without them" >&2
exec "$@"
