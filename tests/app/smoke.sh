#!/usr/bin/env bash
# Starts the program's forms under Xvfb through the smoke driver, which opens a generated
# picture, applies the default bokeh and saves a screenshot of the window for a person to
# look at.
set -euo pipefail
smoke_driver="$1" smoke_picture="$2" out_dir="$3"
"$smoke_picture" "$out_dir/smoke-input.jpg"
rm -f "$out_dir/smoke-screenshot.png"
# The program remembers its settings: here, in the build folder rather than the user's.
export XDG_CONFIG_HOME="$out_dir/smoke-config"
rm -rf "$XDG_CONFIG_HOME"
xvfb-run -a -s "-screen 0 1280x800x24" "$smoke_driver" "$out_dir/smoke-input.jpg" "$out_dir/smoke-screenshot.png"
test -s "$out_dir/smoke-screenshot.png"
echo "screenshot: $out_dir/smoke-screenshot.png"
