#!/usr/bin/env bash
# Starts the program's forms under Xvfb through the smoke driver, which opens a generated
# night scene and goes through a photographer's session: a preset and its live preview,
# Apply, before and after, undo and redo, Save As, then Select Subject, a stroke of the
# keep-sharp brush and Save Mask, Apply with the subject kept sharp, Export Full Resolution, a
# focus ellipse dragged with the mouse, See the Depth and the live preview of a real lens over a
# depth map. A screenshot of the window at each stage is left in the build folder for a person
# to look at.
set -euo pipefail
smoke_driver="$1" smoke_picture="$2" out_dir="$3"
"$smoke_picture" "$out_dir/smoke-input.jpg"
rm -f "$out_dir"/smoke-*.png "$out_dir/smoke-result.jpg"
# The program remembers its settings: here, in the build folder rather than the user's.
export XDG_CONFIG_HOME="$out_dir/smoke-config"
rm -rf "$XDG_CONFIG_HOME"
xvfb-run -a -s "-screen 0 1280x800x24" "$smoke_driver" "$out_dir/smoke-input.jpg" "$out_dir"
for stage in 1-opened 2-live-preview 3-applied 4-original 5-split 6-undone screenshot \
  7-subject-rectangle 8-subject-found 8-subject-painted 9-subject-applied 10-exported full-resolution \
  11-focus-ellipse 12-see-depth 13-lens; do
  test -s "$out_dir/smoke-$stage.png"
done
test -s "$out_dir/smoke-result.jpg"
test -s "$out_dir/smoke-mask.png"
echo "screenshots: $out_dir/smoke-*.png"
