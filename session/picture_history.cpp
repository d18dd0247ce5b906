/*
 * Keeps whole picture states in two stacks, one for undo and one for redo, and moves them between
 * the two. A caller takes a snapshot of the session before a change and records it; later it hands
 * over the present state in exchange for a kept one, which the session's commit can put back. Both
 * stacks share one running byte count, adjusted as states come and go, and trimming follows each
 * addition.
 */
#include "picture_history.h"

#include "contract.h"

#include <utility>

#define IMG_MODULE "picture_history"

namespace {

std::size_t photo_bytes(const std::optional<photo>& source)
{
    if (!source) return 0;
    return source->pixels.samples8.size() + 2 * source->pixels.samples16.size() + source->icc_profile.size() +
           (source->depth ? sizeof(float) * source->depth->values.size() : 0) +
           (source->carried_depth ? source->carried_depth->coded.size() : 0);
}

bool holds_source(const picture_snapshot& snapshot)
{
    return snapshot.picture.source.has_value();
}

} // namespace

picture_snapshot snapshot_of(const picture_session& session, const rgb8_image& original, bool with_source)
{
    IMG_REQUIRE(session.image_loaded());
    const picture_state& state = session.state();
    picture_snapshot snapshot;
    snapshot.picture.working = copy_of(state.working);
    // Without a source, commit leaves the session's own photo and path in place.
    if (with_source) {
        snapshot.picture.source = state.source;
        snapshot.picture.opened_path = state.opened_path;
    }
    // Commit requires a table matching a nonzero size; size 0, the full-resolution picture, needs
    // none.
    if (state.working.fft_size != 0) snapshot.picture.fft_table = fft_table_of_size(state.working.fft_size);
    snapshot.original = original;
    return snapshot;
}

std::size_t snapshot_bytes(const picture_snapshot& snapshot)
{
    return working_bytes(snapshot.picture.working) + photo_bytes(snapshot.picture.source) + snapshot.original.pixels.size();
}

void picture_history::record(picture_snapshot before)
{
    redo_.clear();
    // Counted afresh, since the cleared redo states were part of the old sum.
    bytes_ = 0;
    for (const picture_snapshot& kept : undo_) bytes_ += snapshot_bytes(kept);
    bytes_ += snapshot_bytes(before);
    undo_.push_back(std::move(before));
    keep_within_budget();
}

bool picture_history::undo_crosses_opening() const
{
    return can_undo() && holds_source(undo_.back());
}

bool picture_history::redo_crosses_opening() const
{
    return can_redo() && holds_source(redo_.back());
}

picture_snapshot picture_history::undo(picture_snapshot now)
{
    IMG_REQUIRE(can_undo());
    return step(undo_, redo_, std::move(now));
}

picture_snapshot picture_history::redo(picture_snapshot now)
{
    IMG_REQUIRE(can_redo());
    return step(redo_, undo_, std::move(now));
}

picture_snapshot picture_history::step(std::deque<picture_snapshot>& from, std::deque<picture_snapshot>& to,
                                       picture_snapshot now)
{
    picture_snapshot taken = std::move(from.back());
    from.pop_back();
    // Measured before the move below empties `now`.
    bytes_ += snapshot_bytes(now);
    bytes_ -= snapshot_bytes(taken);
    to.push_back(std::move(now));
    keep_within_budget();
    return taken;
}

void picture_history::clear()
{
    undo_.clear();
    redo_.clear();
    bytes_ = 0;
}

void picture_history::keep_within_budget()
{
    // The states farthest from the present go first: the oldest undo, then the farthest redo.
    while (bytes_ > budget_ && undo_.size() + redo_.size() > 1) {
        // Undo gives up its front while it holds more than one state or redo is empty. With one
        // undo and two redo states, the front redo goes and the undo stays.
        std::deque<picture_snapshot>& from = undo_.size() > 1 || redo_.empty() ? undo_ : redo_;
        bytes_ -= snapshot_bytes(from.front());
        from.pop_front();
    }
}
