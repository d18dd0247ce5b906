#!/usr/bin/env bash
# Starts the real program under Xvfb, opens a generated picture, applies the default bokeh
# and saves a screenshot of the window for a person to look at.
set -euo pipefail
marvane="$1" smoke_picture="$2" out_dir="$3"
"$smoke_picture" "$out_dir/smoke-input.jpg"
rm -f "$out_dir/smoke-screenshot.png"
MARVANE_SMOKE_OPEN="$out_dir/smoke-input.jpg" MARVANE_SMOKE_SCREENSHOT="$out_dir/smoke-screenshot.png" \
  xvfb-run -a -s "-screen 0 1280x800x24" "$marvane"
test -s "$out_dir/smoke-screenshot.png"
echo "screenshot: $out_dir/smoke-screenshot.png"
