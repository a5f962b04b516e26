#!/usr/bin/env bash
# Runs a test program with a local user of its own that may print, and a second local user
# who plays another person on the same machine:
#
#   run-with-print-user.sh PROGRAM [ARGUMENTS...]
#
# The user exists only inside a private mount namespace: a copy of /etc whose passwd and group
# have the users' entries is mounted over /etc there, so the program, the scheduler it starts
# and that scheduler's backends know the users, while the machine's own user list stays
# untouched. The mount is on the folder, not on the files: when anything on the machine
# replaces /etc/passwd meanwhile (adding a user, a package), the kernel detaches a mount on the
# replaced file, never one on /etc, so the users stay known until the program ends. The namespace has a network and loopback of its own too, so the program's fixed
# ports and the test's sockets cannot meet another run or a real copy of the program. Each
# user's home is a fresh folder, removed afterwards. TAVRIN_PRINT_USER names the
# print user to the program, TAVRIN_OTHER_USER the second one.
#
# Making the namespace and switching to another user need root. Without root, or where no
# mount namespace can be made, the program runs without a print user (after a warning), and
# the tests that need one skip or fail as TAVRIN_TESTS_REQUIRE_SERVERS says.
set -euo pipefail

if [ "${TAVRIN_PRINT_USER_INNER:-}" = 1 ]; then
    unset TAVRIN_PRINT_USER_INNER
    # The namespace's own loopback starts down.
    ip link set lo up
    folder="$(mktemp -d "${TMPDIR:-/tmp}/tavrin-print-user-XXXXXX")"
    trap 'umount /etc 2>/dev/null; rm -rf "$folder"' EXIT
    chmod 755 "$folder"
    etc="$folder/etc"
    cp -a /etc "$etc"
    # The first id from 61000 on that neither a user nor a group has (in the copies, so the
    # second user gets the next free one).
    add_user() {
        local name="$1" home="$folder/$2" id=61000
        while grep -q "^[^:]*:[^:]*:$id:" "$etc/passwd" "$etc/group"; do
            id=$((id + 1))
        done
        mkdir "$home"
        chown "$id:$id" "$home"
        chmod 700 "$home"
        echo "$name:x:$id:$id:Tavrin test user:$home:/usr/sbin/nologin" >>"$etc/passwd"
        echo "$name:x:$id:" >>"$etc/group"
    }
    name=tavrin-print
    add_user "$name" home
    add_user tavrin-other other-home
    mount --bind "$etc" /etc
    status=0
    TAVRIN_PRINT_USER="$name" TAVRIN_OTHER_USER=tavrin-other "$@" || status=$?
    exit "$status"
fi

if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 \
    && unshare --mount --propagation private --net true 2>/dev/null; then
    TAVRIN_PRINT_USER_INNER=1 exec unshare --mount --propagation private --net "$0" "$@"
fi
echo "run-with-print-user.sh: no root or no mount namespace here; running $1 without a print user" >&2
exec "$@"
