/*
 * Runs the commands on a photo one after another on an engine thread and brings their results back
 * to the document's thread. Commands wait in jobs_; what they have to tell goes into results_ as
 * functions, which a queued call to deliver_results() runs in order. The session, the history and
 * the mask painting are touched by jobs, while the published views and the pending counts belong
 * to the document's side. Both queues are guarded by mutex_. Cancelling is cooperative: a run has
 * a number, and looks between stages and units of the blur whether it should stop.
 */
#include "picture_document.h"

#include "effect_preview.h"
#include "errors.h"
#include "photo_file.h"
#include "safe_file.h"
#include "subject_mask.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

// Thrown between stages of a run that has been cancelled; the session then gives the
// picture back as it was, as for any early end of a run.
struct run_cancelled {};

// The size a text asks for, when it is an accepted one.
std::optional<std::uint32_t> asked_size(const std::string& text)
{
    try {
        return read_working_size(text);
    } catch (const conversion_error&) {
        return std::nullopt;
    }
}

} // namespace

// What one command brings back from the engine thread. An empty view means the picture shown stays
// as it is.
struct picture_document::job_result {
    std::optional<picture_view> view;
    std::exception_ptr error;
    bool cancelled = false;
    std::uint32_t fft_size = 0;
};

picture_document::picture_document() : engine_([this] { serve(); })
{
}

// Cancelling comes first, or join() would wait for a whole run, or for ever for a held one. The
// flag is set under the mutex so that the engine cannot miss it between testing its condition and
// going to sleep.
picture_document::~picture_document()
{
    cancel();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    jobs_ready_.notify_one();
    engine_.join();
}

void picture_document::serve()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            jobs_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Commands not yet begun when the document goes would change a picture nobody sees.
            if (stopping_) return;
            // The job is moved out and the lock released before it runs: jobs take mutex_
            // themselves when they tell a result.
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void picture_document::queue(std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    jobs_ready_.notify_one();
}

void picture_document::tell(std::function<void()> then)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(std::move(then));
    }
    // Invoked by name: the call carries nothing, everything crosses under mutex_.
    QMetaObject::invokeMethod(this, "deliver_results", Qt::QueuedConnection);
}

// Empties the queue, so one call may deliver several results and the calls queued for those then
// find nothing. A result runs without the lock because its handlers may give new commands.
void picture_document::deliver_results()
{
    for (;;) {
        std::function<void()> next;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (results_.empty()) return;
            next = std::move(results_.front());
            results_.pop_front();
        }
        next();
    }
}

// Queues a marker behind the commands given so far and blocks until the engine reaches it. Their
// results are then delivered here, without waiting for the event loop. While a run is held, the
// marker is not reached.
void picture_document::wait()
{
    bool reached = false;
    queue([this, &reached] {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            reached = true;
        }
        changed_.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return reached; });
    }
    deliver_results();
}

void picture_document::hold_runs(bool held)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        holding_runs_ = held;
    }
    changed_.notify_all();
}

bool picture_document::run_held() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return run_held_;
}

void picture_document::hold(std::uint64_t run)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!holding_runs_) return;
    run_held_ = true;
    // Released either by hold_runs(false) or by cancelling this run; both notify changed_.
    changed_.wait(lock, [&] { return !holding_runs_ || cancelled(run); });
    run_held_ = false;
}

// Counts the command at once, so the window sees it as pending before the engine takes it up.
// `work` returns whether the picture changed, and only then is a view made, still on the engine
// thread. Exceptions are carried across as values and come out through failed(). What the work
// itself tells is queued before its finish() and so arrives first.
void picture_document::post(job_kind kind, std::function<bool()> work)
{
    ++pending_;
    if (kind == job_kind::run) ++runs_pending_;
    emit state_changed();
    queue([this, kind, work = std::move(work)] {
        job_result result;
        try {
            if (work()) result.view = make_view();
        } catch (const run_cancelled&) {
            result.cancelled = true;
        } catch (...) {
            result.error = std::current_exception();
        }
        // Read after failures too, so that a size that was refused gives way to the one in use.
        result.fft_size = session_.fft_size();
        tell([this, kind, result = std::move(result)]() mutable { finish(kind, result); });
    });
}

void picture_document::finish(job_kind kind, job_result& result)
{
    --pending_;
    if (kind == job_kind::run) --runs_pending_;
    const bool changed = result.view.has_value();
    if (changed) {
        view_ = std::move(*result.view);
        // A preview still on its way was made of the picture before.
        ++previews_asked_;
    }
    // With sizes 1024 and 2048 chosen in quick succession, the end of the first command leaves
    // 2048 showing; only the last pending one sets the size really in use.
    if (pending_ == 0) fft_size_ = result.fft_size;
    if (kind == job_kind::run) emit run_finished(changed);
    // The cursor and the enabled states come back before any message is shown.
    emit state_changed();
    if (changed) emit view_changed();
    if (result.error) emit failed(result.error);
}

picture_snapshot picture_document::snapshot(bool with_source) const
{
    picture_snapshot taken = snapshot_of(session_, original_, with_source);
    taken.state = state_;
    taken.edited = edited_;
    return taken;
}

picture_snapshot picture_document::take_snapshot(bool with_source)
{
    // Running out of memory costs the undo history before it costs the command: the history is
    // cleared and the snapshot tried once more. A second failure ends the job.
    try {
        return snapshot(with_source);
    } catch (const std::bad_alloc&) {
    } catch (const out_of_memory_error&) {
    }
    // The older steps give way to the one being made.
    history_.clear();
    return snapshot(with_source);
}

void picture_document::restore(picture_snapshot& snapshot)
{
    // Converted before anything is replaced, so a failure here leaves the present state whole.
    original_shown_ = bitmap_from_rgb8(snapshot.original);
    // Another photo's state comes back with its own mask, which later strokes paint over.
    const bool another_photo = snapshot.picture.source.has_value();
    original_ = std::move(snapshot.original);
    state_ = snapshot.state;
    edited_ = snapshot.edited;
    session_.commit(std::move(snapshot.picture));
    if (another_photo) painting_.reset();
    publish_mask();
}

// Numbers are not reused, and restore() brings a state's old number back. A result saved as state
// 3, changed to state 4 and undone is state 3 again, so it can be recognised as the one saved.
void picture_document::name_new_state(bool edited)
{
    state_ = ++states_;
    edited_ = edited;
}

picture_view picture_document::make_view() const
{
    picture_view view;
    view.loaded = session_.image_loaded();
    view.embedded_depth = session_.has_embedded_depth();
    view.fft_size = session_.fft_size();
    view.can_undo = history_.can_undo();
    view.can_redo = history_.can_redo();
    view.state = state_;
    view.edited = edited_;
    // Without a photo the fields above are all there is to fill.
    if (!view.loaded) return view;
    const picture_state& state = session_.state();
    view.shown = bitmap_from_rgb8(session_.screen_pixels());
    view.original = original_shown_;
    view.source_width = state.source.pixels.width;
    view.source_height = state.source.pixels.height;
    view.open_warnings = state.source.warnings;
    view.opened_path = state.opened_path;
    view.proposed_save_name = session_.proposed_save_name();
    return view;
}

// Makes a prepared picture the current one; nothing prepared means no change. The conversions and
// the snapshot, which can run out of memory, come before the commit, so a failure there keeps the
// old picture.
bool picture_document::commit_step(std::optional<prepared_picture> prepared)
{
    if (!prepared) return false;
    rgb8_image original = session_.screen_pixels(*prepared);
    bitmap32 original_shown = bitmap_from_rgb8(original);
    // Read before the move below empties `prepared`. Only a new photo replaces the source, so only
    // then must the undo step carry it.
    const bool opening = prepared->source.has_value();
    if (session_.image_loaded()) history_.record(take_snapshot(opening));
    session_.commit(std::move(*prepared));
    original_ = std::move(original);
    original_shown_ = std::move(original_shown);
    name_new_state(false);
    // A new photo has no mask yet; a new working size shows the mask at its size.
    if (opening) painting_.reset();
    publish_mask();
    return true;
}

void picture_document::open(const std::string& path, const std::string& fft_size_text)
{
    if (const std::optional<std::uint32_t> size = asked_size(fft_size_text)) fft_size_ = *size;
    post(job_kind::other, [this, path, fft_size_text] { return commit_step(session_.read(path, fft_size_text)); });
}

void picture_document::prepare_again(const std::string& fft_size_text)
{
    if (const std::optional<std::uint32_t> size = asked_size(fft_size_text)) fft_size_ = *size;
    post(job_kind::other, [this, fft_size_text] { return commit_step(session_.prepare_again(fft_size_text)); });
}

void picture_document::choose_fft_size(std::uint32_t size)
{
    fft_size_ = size;
    post(job_kind::other, [this, size] {
        // With a photo the new size is a step that can be undone; without one it is just
        // remembered for the next opening.
        if (session_.image_loaded()) return commit_step(session_.prepare_again(working_size_text(size)));
        session_.choose_fft_size(size);
        return false;
    });
}

void picture_document::apply(const settings_texts& texts)
{
    // The number is taken when the run is asked for, not when it begins, so cancel() also covers
    // runs still waiting in the queue. If it comes after run 2, run 3 is not affected.
    const std::uint64_t run = ++runs_asked_;
    post(job_kind::run, [this, texts, run] {
        if (cancelled(run)) throw run_cancelled{};
        std::optional<picture_snapshot> before;
        if (session_.image_loaded()) before = take_snapshot(false);
        session_.apply(texts, stages_of(run), tiles_of(run));
        // Recorded only once the run has succeeded: a cancelled or failed one leaves no undo step.
        history_.record(std::move(*before));
        name_new_state(true);
        return true;
    });
}

void picture_document::save(const std::string& path, const settings_texts& texts)
{
    post(job_kind::other, [this, path, texts] {
        std::vector<std::string> warnings;
        const std::vector<std::uint8_t> file =
            session_.encoded_result(format_for_name(path).value_or(picture_format::jpeg), texts, warnings);
        write_file_atomically(path, file.data(), file.size());
        // The state is copied while the job runs, so the signal names the state that was written
        // even if later commands have changed it by the time it arrives.
        tell([this, state = state_, path, warnings] { emit saved(state, path, warnings); });
        return false;
    });
}

stage_observer picture_document::stages_of(std::uint64_t run)
{
    return [this, run](run_stage stage) {
        // After the last stage the picture holds the result: the run is over.
        if (stage != run_stage::from_planes) {
            // Holding comes before the test, so a run cancelled while held stops here rather than
            // a stage later.
            hold(run);
            if (cancelled(run)) throw run_cancelled{};
        }
        tell([this] { emit stage_finished(); });
    };
}

progress_observer picture_document::tiles_of(std::uint64_t run)
{
    // A long blur stops between its units, and only a unit newly done is worth a message.
    return [this, run, shown = std::size_t{0}](std::size_t done, std::size_t total) mutable {
        if (cancelled(run)) throw run_cancelled{};
        if (done == shown) return;
        shown = done;
        tell([this, done, total] { emit blur_progress(static_cast<int>(done), static_cast<int>(total)); });
    };
}

void picture_document::export_full_resolution(const settings_texts& texts, picture_format format,
                                              const std::string& path)
{
    const std::uint64_t run = ++runs_asked_;
    post(job_kind::run, [this, texts, format, path, run] {
        if (cancelled(run)) throw run_cancelled{};
        std::vector<std::string> warnings;
        const std::vector<std::uint8_t> file =
            session_.full_resolution_result(format, texts, stages_of(run), tiles_of(run), warnings);
        // The last chance to cancel: from here the file is written in full. The picture itself is
        // unchanged, so run_finished() carries false after a successful export too, and exported()
        // is what tells of success.
        if (cancelled(run)) throw run_cancelled{};
        write_file_atomically(path, file.data(), file.size());
        QStringList dropped;
        for (const std::string& warning : warnings) dropped << QString::fromStdString(warning);
        const QString written = QString::fromStdString(path);
        tell([this, written, dropped] { emit exported(written, dropped); });
        return false;
    });
}

void picture_document::focus_at(const settings_texts& texts, int x, int y)
{
    // Being queued, the question is answered for the picture that the commands given before it
    // leave behind.
    post(job_kind::other, [this, texts, x, y] {
        const double depth = session_.depth_at(texts, x, y);
        tell([this, depth] { emit focus_found(depth); });
        return false;
    });
}

void picture_document::select_subject(const QRect& box)
{
    post(job_kind::other, [this, box] {
        if (!session_.image_loaded()) throw no_picture_error();
        const pixel_buffer& pixels = session_.state().source.pixels;
        // Painting refines what Select Subject finds, also when it finds it again.
        painting().set_base(subject_mask(pixels, {box.x(), box.y(), box.width(), box.height()}));
        take_painted_mask();
        tell([this] { emit subject_found(); });
        return false;
    });
}

// Makes the painting on first need, at the size of the photo's own pixels and starting from the
// mask the photo already has. The reference holds until painting_ is reset, which opening or
// restoring another photo does.
mask_painting& picture_document::painting()
{
    if (!session_.image_loaded()) throw no_picture_error();
    const photo& source = session_.state().source;
    if (!painting_) {
        painting_.emplace(source.pixels.width, source.pixels.height);
        painting_->set_base(source.mask);
    }
    return *painting_;
}

// Needs painting_ to exist; callers go through painting() or test it first. The mask becomes the
// session's before it is published, since publish_mask() reads it from there. Mask commands return
// false to post(), because their news travels by mask_changed() and not by a new view.
void picture_document::take_painted_mask()
{
    session_.set_made_mask(painting_->mask());
    publish_mask();
}

void picture_document::publish_mask()
{
    mask_view made;
    const picture_state& state = session_.state();
    if (state.image_loaded && state.source.mask) {
        const int width = state.working.display_width, height = state.working.display_height;
        const std::vector<std::uint8_t> levels = mask_levels(*state.source.mask, width, height);
        made.levels = QImage(width, height, QImage::Format_Grayscale8);
        // Copied row by row because QImage pads its lines to a multiple of four bytes: a width of
        // 101 takes 104.
        for (int y = 0; y < height; ++y)
            std::copy_n(levels.begin() + static_cast<std::ptrdiff_t>(y) * width, width, made.levels.scanLine(y));
    }
    made.can_undo = painting_ && painting_->can_undo();
    made.can_redo = painting_ && painting_->can_redo();
    // Sent without a mask as well, with a null image, so the mask of the photo before does not
    // stay on show.
    tell([this, made] {
        mask_view_ = made;
        emit mask_changed();
    });
}

void picture_document::paint_mask(const mask_stroke& stroke)
{
    post(job_kind::other, [this, stroke] {
        // A stroke that covers nothing still ends, so the window stops drawing it.
        if (painting().paint(stroke, &session_.state().source.pixels))
            take_painted_mask();
        else
            publish_mask();
        return false;
    });
}

void picture_document::undo_mask()
{
    post(job_kind::other, [this] {
        // Tests painting_ instead of calling painting(), which would throw without a photo and
        // would make a painting just to find nothing to undo.
        if (painting_ && painting_->undo()) take_painted_mask();
        return false;
    });
}

void picture_document::redo_mask()
{
    post(job_kind::other, [this] {
        if (painting_ && painting_->redo()) take_painted_mask();
        return false;
    });
}

void picture_document::load_mask(const std::string& path)
{
    post(job_kind::other, [this, path] {
        mask_painting& painted = painting();
        // The file is read in full before load() is called, so an unreadable one leaves the
        // painted mask alone.
        painted.load(mask_from_file(path, painted.width(), painted.height()));
        take_painted_mask();
        return false;
    });
}

void picture_document::save_mask(const std::string& path)
{
    post(job_kind::other, [this, path] {
        if (!session_.image_loaded()) throw no_picture_error();
        // Takes the session's mask and not the painting's, so a mask that came with the photo can
        // be saved before anything is painted.
        const std::optional<depth_map>& mask = session_.state().source.mask;
        if (!mask) throw user_error("The photo has no focus mask yet: paint one or use Select Subject.");
        const std::vector<std::uint8_t> file = mask_png16(*mask);
        write_file_atomically(path, file.data(), file.size());
        tell([this, written = QString::fromStdString(path)] { emit mask_saved(written); });
        return false;
    });
}

// Marks the runs asked for so far and returns without waiting for them to stop. Taking the lock
// for a moment makes sure that a run in hold() has either yet to test its condition or is already
// asleep; otherwise the notification could fall between the two and be lost.
void picture_document::cancel()
{
    cancelled_through_.store(runs_asked_);
    {
        // A held run looks again once the lock is free.
        const std::lock_guard<std::mutex> lock(mutex_);
    }
    changed_.notify_all();
}

void picture_document::undo()
{
    post(job_kind::other, [this] {
        if (!history_.can_undo()) return false;
        // The present state is handed over to become the redo step. It is taken with snapshot()
        // and not take_snapshot(), whose way out of a memory shortage would clear the very step to
        // go back to.
        picture_snapshot back = history_.undo(snapshot(history_.undo_crosses_opening()));
        restore(back);
        return true;
    });
}

void picture_document::redo()
{
    post(job_kind::other, [this] {
        if (!history_.can_redo()) return false;
        picture_snapshot forward = history_.redo(snapshot(history_.redo_crosses_opening()));
        restore(forward);
        return true;
    });
}

// Queues work that a later request makes pointless, testing the counter before the work and again
// at delivery. Of requests 1, 2 and 3 waiting behind a long run, only 3 is computed. These jobs
// bypass post(), so they do not count as pending. The counter is held by reference and must live
// as long as the queued jobs do.
template <class Work, class Deliver>
void picture_document::newest_only(newest_request& requests, Work work, Deliver deliver)
{
    const std::uint64_t asked = ++requests;
    queue([this, &requests, asked, work = std::move(work), deliver = std::move(deliver)]() mutable {
        // Only the newest request is worth the time.
        if (asked != requests.load() || !session_.image_loaded()) return;
        // work() runs here on the engine thread, while the capture is built; only deliver() waits
        // for the document's thread.
        tell([&requests, asked, answer = work(), deliver = std::move(deliver)]() mutable {
            if (asked == requests.load()) deliver(std::move(answer));
        });
    });
}

void picture_document::preview(const settings_texts& texts, const QRect& region)
{
    newest_only(
        previews_asked_,
        [this, texts, region] {
            bitmap32 preview;
            try {
                // The run Apply makes, on a reduced copy of the working picture's own samples.
                const shown_part part{region.x(), region.y(), region.width(), region.height()};
                preview = bitmap_from_rgb8(session_.screen_colours(effect_preview(session_, texts, part)));
            } catch (...) {
                // Half-typed texts are normal while settings change: the preview just waits.
            }
            // A failed preview is delivered too, as an empty bitmap.
            return preview;
        },
        [this, region](bitmap32 preview) { emit preview_ready(preview, region); });
}

void picture_document::ask_radius_map(const settings_texts& texts, int longest)
{
    newest_only(
        radius_maps_asked_,
        [this, texts, longest] {
            radius_map map;
            try {
                map = shown_radius_map(session_, texts, longest);
            } catch (const std::bad_alloc&) {
                // Put into the answer because a job queued this way has no finish() to pass an
                // error on to failed().
                map.refused = out_of_memory_error("the radius map").what();
            }
            return map;
        },
        [this](radius_map map) { emit radius_map_ready(map); });
}
