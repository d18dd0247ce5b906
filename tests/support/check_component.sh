#!/usr/bin/env bash
# Installs the CMake component $2 of the build folder $1 under /usr into a temporary DESTDIR,
# alone, and checks that it put each of the files that follow (absolute paths) in place and
# nothing beyond them.
set -euo pipefail
build="$1" component="$2"
shift 2
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr --component "$component" >/dev/null
for file in "$@"; do
  [ -s "$stage$file" ] || { echo "check_component: $component did not install $file" >&2; exit 1; }
done
installed="$(cd "$stage" && find . -type f | wc -l)"
[ "$installed" -eq $# ] || { echo "check_component: $component installed $installed files, not $#" >&2; exit 1; }
echo "check_component: $component installs $*"
