#!/usr/bin/env bash
# What run_with_keyring.sh promises the keyring suites, checked from outside it: the command starts
# with the keyring answering and unlocked, the command's exit status is the run's, the keyring is
# gone once the run returns whatever the command did to it, and a keyring that cannot start fails
# the run with what it waited for.
set -uo pipefail

run="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/run_with_keyring.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

failed() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# Asking the bus who owns the name never starts a keyring, as a call to the keyring would.
readonly OWNER_CHECK='gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method'
readonly LOCKED_CHECK='gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/aliases/default --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked'

# The keyring answers from the command's first moment.
"$run" unlocked sh -c "
  owned=\$($OWNER_CHECK org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets)
  [ \"\$owned\" = '(true,)' ] || { echo 'no keyring on the bus when the command started' >&2; exit 1; }
  locked=\$($LOCKED_CHECK) && [ \"\$locked\" = '(<false>,)' ] ||
    { echo \"the default collection was not unlocked when the command started: \$locked\" >&2; exit 1; }
" || failed "the command started before the keyring answered"

# A command that fails, leaving the keyring stopped as a test that dies holding it would: the run
# fails with its status, and no keyring is left behind, stopped or otherwise.
"$run" unlocked sh -c "
  gdbus wait --session --timeout 60 org.freedesktop.secrets || exit 90
  $OWNER_CHECK org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets |
    sed -n 's/^(uint32 \\([0-9]*\\),)\$/\\1/p' >'$work/keyring-pid'
  kill -STOP \"\$(cat '$work/keyring-pid')\" || exit 91
  exit 7
"
status=$?
((status == 7)) || failed "the run ended with status $status, not the command's 7"
pid=$(cat "$work/keyring-pid" 2>/dev/null)
if [[ -z $pid ]]; then
  failed "the command did not find the keyring's process"
elif state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) && [[ $state != Z ]]; then
  failed "the keyring (pid $pid, state $state) outlived the run: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
  kill -KILL "$pid"
fi

# A keyring that ends at once: the run fails naming what it waited for, and the command never runs.
mkdir "$work/bin"
printf '#!/bin/sh\nexit 4\n' >"$work/bin/gnome-keyring-daemon"
chmod +x "$work/bin/gnome-keyring-daemon"
message=$(PATH="$work/bin:$PATH" "$run" unlocked touch "$work/ran" 2>&1)
status=$?
((status != 0)) || failed "the run succeeded without a keyring"
[[ ! -e $work/ran ]] || failed "the command ran without a keyring"
expected="gnome-keyring-daemon ended (status 4) before it took org.freedesktop.secrets on the bus"
[[ $message == *"$expected"* ]] || failed "the run's message does not say what it waited for: $message"

((failures == 0)) || exit 1
echo "run_with_keyring.sh: all checks passed"
