#!/usr/bin/env bash
# Runs a command on a private session bus, the way a desktop session has one, with everything the
# keyring keeps in a temporary home rather than the user's:
#   run_with_keyring.sh unlocked CMD...   gnome-keyring on the bus, its login keyring unlocked
#   run_with_keyring.sh bare-bus CMD...   a bus on which no keyring runs or can be started
# The command learns which through VORN_TEST_KEYRING, starts only once the keyring answers on the
# bus, and its exit status is the run's. The keyring ends with the run, however the command ended.
set -euo pipefail

# How long a keyring may take to answer on a loaded machine before the run gives up on it.
readonly KEYRING_START_SECONDS=60
readonly SECRETS_NAME=org.freedesktop.secrets
readonly DEFAULT_COLLECTION=/org/freedesktop/secrets/aliases/default
# Inside the private bus the script runs itself again, with this word before the command.
readonly INSIDE_BUS=--keyring-inside-bus

fail() {
  echo "run_with_keyring.sh: $*" >&2
  exit 1
}

# Returns once the keyring owns its name on the bus and its default collection is unlocked. The
# daemonising start of gnome-keyring returns before either: a test that asks first finds no
# keyring, or has the bus start another keyring for it.
wait_for_keyring() {
  local keyring=$1
  gdbus wait --session --timeout "$KEYRING_START_SECONDS" "$SECRETS_NAME" &
  local waiter=$! first='' status=0
  wait -n -p first "$keyring" "$waiter" || status=$?
  if [[ $first == "$keyring" ]]; then
    kill "$waiter" 2>/dev/null || true
    fail "gnome-keyring-daemon ended (status $status) before it took $SECRETS_NAME on the bus"
  fi
  ((status == 0)) || fail "gnome-keyring-daemon did not take $SECRETS_NAME on the bus within $KEYRING_START_SECONDS s"

  local locked
  locked=$(gdbus call --session --timeout "$KEYRING_START_SECONDS" --dest "$SECRETS_NAME" \
    --object-path "$DEFAULT_COLLECTION" --method org.freedesktop.DBus.Properties.Get \
    org.freedesktop.Secret.Collection Locked) || fail "the keyring did not say whether $DEFAULT_COLLECTION is locked"
  [[ $locked == "(<false>,)" ]] || fail "the keyring's $DEFAULT_COLLECTION is locked: $locked"
}

# On the private bus: the keyring in the foreground as this shell's child, so that it is ended here,
# even when the command failed or left it stopped (SIGKILL reaches a stopped process too). The
# daemonising start leaves a daemon behind that outlives a bus which ended before it joined.
run_on_unlocked_keyring() {
  # The password on standard input unlocks the login keyring, creating it on first use.
  printf test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  keyring=$!
  trap 'kill -KILL "$keyring" 2>/dev/null; wait "$keyring" 2>/dev/null || true' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  wait_for_keyring "$keyring"
  local status=0
  "$@" || status=$?
  exit "$status"
}

if [[ ${1-} == "$INSIDE_BUS" ]]; then
  shift
  run_on_unlocked_keyring "$@"
fi

mode=$1
shift

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$home/data" "$home/config" "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
export VORN_TEST_KEYRING="$mode"

case "$mode" in
  unlocked)
    dbus-run-session -- "$0" "$INSIDE_BUS" "$@"
    ;;
  bare-bus)
    # No service directories: nothing can be started on demand when the keyring is asked for.
    cat >"$home/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$home/run</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-run-session --config-file="$home/bus.conf" -- "$@"
    ;;
  *)
    echo "run_with_keyring.sh: unknown mode '$mode'" >&2
    exit 2
    ;;
esac
