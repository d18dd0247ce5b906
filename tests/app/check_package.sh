#!/usr/bin/env bash
# Makes the Debian packages of the build folder $1 with scripts/package and checks them: lintian
# reports no error in any, the AppStream metainfo validates, and the two programs' packages hold
# what they should.
# Exits 77 (skipped) where lintian, appstreamcli or dpkg-deb is not installed.
set -euo pipefail
build="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
for tool in lintian appstreamcli dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "check_package: $tool is not installed; skipped"
    exit 77
  fi
done
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
fail() { echo "check_package: $*" >&2; exit 1; }

"$root/scripts/package" "$build" "$out" >/dev/null
for package in marvane-cli marvane; do
  ls "$out"/${package}_*.deb >/dev/null || fail "no package $package"
done
# The hosts' packages too, where the build has them.
for deb in "$out"/*.deb; do
  report="$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)"
  echo "$report"
  if grep -q '^E:' <<<"$report"; then fail "lintian reports errors in $(basename "$deb")"; fi
done

contents() { dpkg-deb -c "$out/${1}_"*.deb | awk '{print $6}'; }
contents marvane-cli | grep -qx './usr/bin/marvane-cli' || fail "marvane-cli lacks its program"
contents marvane-cli | grep -q 'qt\|/marvane$' && fail "marvane-cli holds a file of the desktop program"
dpkg-deb -f "$out"/marvane-cli_*.deb Depends | grep -qi qt && fail "marvane-cli depends on Qt"
contents marvane | grep -qx './usr/bin/marvane' || fail "marvane lacks its program"
contents marvane | grep -qx './usr/share/man/man1/marvane.1.gz' || fail "marvane lacks its compressed man page"

metainfo="$out/unpacked"
dpkg-deb -x "$out"/marvane_*.deb "$metainfo"
appstreamcli validate --no-net "$metainfo"/usr/share/metainfo/*.metainfo.xml || fail "the AppStream metainfo does not validate"
echo "check_package: both packages made and checked"
