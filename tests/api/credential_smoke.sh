#!/bin/sh
# Runs the credential-store smoke test against a real Secret Service: a private D-Bus
# session with gnome-keyring in a throw-away HOME, gnome-keyring without any keyring, a
# bus without a keyring service, and no bus at all. No display is reachable, so no
# prompt can ever show.
set -eu
bin="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
unset XDG_DATA_HOME XDG_CONFIG_HOME DISPLAY WAYLAND_DISPLAY

env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR "$bin" no-bus

export XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# A bus whose configuration knows no services at all.
cat >"$home/bare-bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-run-session --config-file="$home/bare-bus.conf" -- "$bin" bare-bus

# Starts gnome-keyring in a private session (unlocked with a password when one is given),
# runs the test in the given mode and ends the daemon.
with_keyring() {
  mode="$1"
  password="$2"
  HOME="$3" dbus-run-session -- sh -c '
    if [ -n "$2" ]; then
      printf %s "$2" | gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
    else
      gnome-keyring-daemon --foreground --components=secrets >"$HOME/keyring.log" 2>&1 &
    fi
    daemon=$!
    if ! gdbus wait --session --timeout 10 org.freedesktop.secrets; then
      echo "gnome-keyring did not come up:"; cat "$HOME/keyring.log"; kill "$daemon" 2>/dev/null; exit 1
    fi
    rc=0
    "$0" "$1" || rc=$?
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
    exit "$rc"' "$bin" "$mode" "$password"
}

# No keyring yet: saving asks for a new one, and nobody can answer.
mkdir "$home/empty"
with_keyring no-keyring "" "$home/empty"

with_keyring session "smoke-test-password" "$home"
