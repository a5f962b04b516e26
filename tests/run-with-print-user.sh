#!/usr/bin/env bash
# Runs a test program with a local user of its own that may print, and a second local user
# who plays another person on the same machine:
#
#   run-with-print-user.sh PROGRAM [ARGUMENTS...]
#
# The users exist only inside a private mount namespace: a folder of the script's own is mounted
# over /etc there, so the program, the scheduler it starts and that scheduler's backends know the
# users, while the machine's own user list stays untouched. The folder holds copies of passwd and
# group with the users' entries (and of the system's lpoptions, which the program may rewrite as
# root), and for every other entry of /etc a link into a read-only view of the machine's /etc:
# nothing else is copied, so files that come and go on the machine meanwhile (the lock files of
# useradd and userdel) cannot fail the run, and nothing run here writes to the machine's /etc.
# The mount is on the folder, not on the files: when anything on the machine replaces
# /etc/passwd meanwhile (adding a user, a package), the kernel detaches a mount on the replaced
# file, never one on /etc, so the users stay known until the program ends. The namespace has a
# network and loopback of its own too, so the program's fixed ports and the test's sockets
# cannot meet another run or a real copy of the program. Each user's home is a fresh folder.
# Everything the script made is removed afterwards, each step also when one before it failed.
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
    etc="$folder/etc"
    machine="$folder/machine-etc"
    # Never rm -r across the view of the machine's /etc: it goes only by unmounting and rmdir.
    cleanup() {
        set +e
        umount /etc 2>/dev/null
        umount -R "$machine" 2>/dev/null
        rm -rf "$etc" "$folder/home" "$folder/other-home"
        rmdir "$machine" "$folder"
        return 0
    }
    trap cleanup EXIT
    chmod 755 "$folder"
    mkdir "$etc" "$machine"
    mount --rbind /etc "$machine"
    mount -o remount,bind,ro "$machine"
    # For each entry of the machine's folder below /etc: its own link as it is (a relative one
    # then resolves as on the machine), else a link to it in the view. One cp and one ln for all
    # (each a process, slow on a busy machine); an entry gone meanwhile is no loss.
    link_entries() {
        local below="$1" entry links=() others=()
        for entry in "$machine$below"/* "$machine$below"/.[!.]* "$machine$below"/..?*; do
            if [ -L "$entry" ]; then
                links+=("$entry")
            elif [ -e "$entry" ]; then
                others+=("$entry")
            fi
        done
        if [ "${#links[@]}" -gt 0 ]; then
            cp -P -t "$etc$below" "${links[@]}" 2>/dev/null || true
        fi
        if [ "${#others[@]}" -gt 0 ]; then
            ln -s -t "$etc$below" "${others[@]}"
        fi
    }
    link_entries ""
    rm "$etc/passwd" "$etc/group"
    cp -p "$machine/passwd" "$etc/passwd"
    cp -p "$machine/group" "$etc/group"
    if [ -d "$machine/cups" ] && [ ! -L "$machine/cups" ]; then
        rm "$etc/cups"
        mkdir "$etc/cups"
        link_entries /cups
        if [ -f "$machine/cups/lpoptions" ]; then
            rm -f "$etc/cups/lpoptions"
            cp -p "$machine/cups/lpoptions" "$etc/cups/lpoptions" 2>/dev/null || true
        fi
    fi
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
