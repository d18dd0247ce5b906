#pragma once

#include "picture_session.h"
#include "rgb8_image.h"

#include <cstddef>
#include <cstdint>
#include <deque>

// One state of the opened picture, kept to be given back by undo or redo.
struct picture_snapshot {
    prepared_picture picture;  // commit puts it back; holds source_image when it belongs to another file
    rgb8_image original;       // what the window showed of it as prepared, before any run
    std::uint64_t state = 0;   // the caller's name for this state, given back with it
    bool edited = false;       // it holds the result of a run
};

// The state `session` is in, which commit gives back exactly; with `with_source` also the
// opened picture and its file. `original` is what it showed as prepared. Throws
// out_of_memory_error; requires a loaded picture.
picture_snapshot snapshot_of(const picture_session& session, const rgb8_image& original, bool with_source);

// The bytes a snapshot's pictures take.
std::size_t snapshot_bytes(const picture_snapshot& snapshot);

// Undo and redo over whole states of the picture, bounded by a byte budget: beyond it the
// oldest steps are dropped, though the newest one is kept whatever its size.
class picture_history {
public:
    // 512 MiB: at FFT size 4096 about three steps, at 512 several hundred.
    static constexpr std::size_t DEFAULT_BUDGET = std::size_t{512} << 20;

    explicit picture_history(std::size_t byte_budget = DEFAULT_BUDGET) : budget_(byte_budget) {}

    // A step has changed the picture from `before`; what was undone can no longer be redone.
    void record(picture_snapshot before);

    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }

    // Whether the step that undo (redo) would cross opened another file: the state handed
    // over in exchange must then carry its own source.
    bool undo_crosses_opening() const;
    bool redo_crosses_opening() const;

    // The state before the newest step; `now` becomes the state redo gives back.
    picture_snapshot undo(picture_snapshot now);
    // The state after the step undone last; `now` becomes the state undo gives back.
    picture_snapshot redo(picture_snapshot now);

    void clear();

    // Steps that can be undone, and the bytes that every kept state takes.
    std::size_t undo_steps() const { return undo_.size(); }
    std::size_t bytes() const { return bytes_; }

private:
    // Takes the newest step of `from` and leaves `now` at the end of `to`, one way or the other.
    picture_snapshot step(std::deque<picture_snapshot>& from, std::deque<picture_snapshot>& to, picture_snapshot now);
    void keep_within_budget();

    std::deque<picture_snapshot> undo_;  // oldest first
    std::deque<picture_snapshot> redo_;  // farthest first
    std::size_t bytes_ = 0;
    std::size_t budget_;
};
