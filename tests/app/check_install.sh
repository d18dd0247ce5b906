#!/usr/bin/env bash
# Installs the build folder $1 under /usr into a temporary DESTDIR with cmake ($2, by
# default the one on the PATH), then checks the programs, the desktop entry, the icon
# and the man pages, and runs what was installed.
set -euo pipefail
build="$1" cmake="${2:-cmake}"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" "$cmake" --install "$build" --prefix /usr >/dev/null
usr="$stage/usr"

fail() { echo "check_install: $*" >&2; exit 1; }
for file in bin/marvane bin/marvane-cli share/applications/marvane.desktop \
            share/icons/hicolor/scalable/apps/marvane.svg share/man/man1/marvane.1 share/man/man1/marvane-cli.1 \
            share/metainfo/io.github.marvane.Marvane.metainfo.xml share/bash-completion/completions/marvane-cli; do
  [ -s "$usr/$file" ] || fail "$file is not installed"
done
[ -x "$usr/bin/marvane" ] && [ -x "$usr/bin/marvane-cli" ] || fail "the programs are not executable"

[ "$("$usr/bin/marvane-cli" --version)" = "$("$build/marvane-cli" --version)" ] || fail "marvane-cli --version"
# Answered before the program looks for a display.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$usr/bin/marvane" --version | grep -q '^marvane ' \
  || fail "marvane --version"

desktop-file-validate "$usr/share/applications/marvane.desktop" || fail "the desktop entry does not validate"
grep -qx 'MimeType=image/jpeg;image/png;image/tiff;image/heic;image/heif;image/avif;image/x-portable-pixmap;' \
  "$usr/share/applications/marvane.desktop" || fail "the desktop entry does not name every type the program opens"
grep -qx 'Exec=marvane %f' "$usr/share/applications/marvane.desktop" || fail "the desktop entry passes no file"
rsvg-convert -w 48 -h 48 -o "$stage/icon.png" "$usr/share/icons/hicolor/scalable/apps/marvane.svg" \
  || fail "the icon does not render"

# Every option of marvane-cli --help has an entry of its own in its man page (a bold term,
# where a minus sign reads \-), and the page has the sections a user looks for.
page="$usr/share/man/man1/marvane-cli.1"
head -n 1 "$page" | grep -q '^\.TH MARVANE-CLI 1 ' || fail "the man page has no title line"
for option in $("$usr/bin/marvane-cli" --help | grep -oE '^  (-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
  grep -E '^\\fB' "$page" | grep -qF -- "${option//-/\\-}" || fail "the man page has no entry for $option"
done
for section in EXAMPLES ENVIRONMENT FILES 'SETTINGS FILE'; do
  grep -qx ".SH $section" "$page" || fail "the man page has no $section"
done
grep -q '^radius = 20$' "$page" || fail "the man page lists no settings"
bash -n "$usr/share/bash-completion/completions/marvane-cli" || fail "the bash completion does not parse"
completes() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _marvane_cli 2>/dev/null; echo " ${COMPREPLY[*]} "' \
    completion "$usr/share/bash-completion/completions/marvane-cli" marvane-cli "$@"
}
[[ "$(completes --fft-size '')" == *" full "* ]] || fail "the bash completion offers no sizes"
[[ "$(completes --no-cl)" == " --no-clarify " ]] || fail "the bash completion offers no --no-clarify"
echo "check_install: installed and checked under $usr"
