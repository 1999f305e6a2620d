#!/bin/sh
# Runs a command on a private session bus, the way a desktop session has one, with everything the
# keyring keeps in a temporary home rather than the user's:
#   run_with_keyring.sh unlocked CMD...   gnome-keyring on the bus, its login keyring unlocked
#   run_with_keyring.sh bare-bus CMD...   a bus on which no keyring runs or can be started
# The command learns which through VORN_TEST_KEYRING.
set -eu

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
    # The password on standard input unlocks the login keyring, creating it on first use.
    dbus-run-session -- sh -c 'printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@"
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
