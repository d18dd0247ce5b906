#!/usr/bin/env bash
# The desktop program on a machine without a display ($1 is the program): with no display
# named it ends at once with status 1 and explains how to use marvane-cli instead; with a
# display that refuses the connection, the same explanation follows Qt's own message. In
# neither case does it abort or leave a core file.
set -uo pipefail
marvane="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
ulimit -c unlimited

fail() { echo "check_headless: $*" >&2; exit 1; }
expect_explained() {
  local what="$1" status="$2" errors="$3"
  [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1"
  grep -q "needs a graphical session" "$errors" || fail "$what: no explanation in: $(cat "$errors")"
  grep -q "marvane-cli" "$errors" || fail "$what: no word of marvane-cli"
  [ -z "$(ls -A "$work" | grep -v '^errors')" ] || fail "$what: left $(ls -A "$work")"
}

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$marvane" >/dev/null 2>errors-none
expect_explained "no display" $? errors-none
grep -q "neither DISPLAY nor WAYLAND_DISPLAY is set" errors-none || fail "no display: the reason is missing"

# Display numbers this high are never served here: the connection is refused.
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:4759 "$marvane" >/dev/null 2>errors-refused
expect_explained "refused display" $? errors-refused
grep -q "could not connect to display" errors-refused || fail "refused display: Qt's own message is missing"
echo "check_headless: explained twice, status 1, no core file"
