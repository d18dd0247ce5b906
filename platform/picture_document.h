#pragma once

#include "bitmap32.h"
#include "mask_painting.h"
#include "picture_history.h"
#include "picture_session.h"
#include "radius_map.h"
#include "run_stages.h"
#include "settings.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What the window shows of the opened picture: plain values made on the engine's thread at
// the end of a command that changed the picture, so the window never reads the session.
struct picture_view {
    bool loaded = false;
    bitmap32 shown;                   // the working picture's display window
    bitmap32 original;                // the same window as prepared, before any run
    int source_width = 0;             // the opened picture, pixels
    int source_height = 0;
    std::uint32_t fft_size = 0;       // the working picture's side; 0 at full resolution
    std::string opened_path;          // as the file system names it
    std::string proposed_save_name;
    bool can_undo = false;
    bool can_redo = false;
    std::uint64_t state = 0;          // names the picture's state: equal names, equal pictures
    bool edited = false;              // the picture holds the result of a run
    std::vector<std::string> open_warnings;  // what was dropped while the photo was opened
    bool embedded_depth = false;      // the photo's file carries a depth map
};

// What the window shows of the opened photo's focus mask, made on the engine's thread.
struct mask_view {
    QImage levels;         // the mask at the shown picture's size, 8-bit grey (255 sharp); null without one
    bool can_undo = false; // a stroke or a loaded mask can be undone
    bool can_redo = false;
};

// The opened picture, its undo history and the one thread all engine work runs on (the
// engine's FFT size and sine table are process globals). It is the only owner of the session:
// every command, saving and focusing included, is a request queued to that thread in order,
// and ends on the GUI thread, so the window keeps painting meanwhile. Lives on the GUI thread;
// its signals come there.
class picture_document : public QObject {
    Q_OBJECT

public:
    // Starts the engine's thread; the undo history keeps picture_history::DEFAULT_BUDGET bytes.
    picture_document();
    // Cancels the runs, lets the commands not yet begun go and waits for the thread to end.
    ~picture_document() override;
    picture_document(const picture_document&) = delete;
    picture_document& operator=(const picture_document&) = delete;

    // The picture as the last command that changed it left it.
    const picture_view& view() const { return view_; }
    // A command is queued or running.
    bool busy() const { return pending_ > 0; }
    // An apply run is queued or running.
    bool running() const { return runs_pending_ > 0; }
    // The FFT size in use once the queued commands have ended as they are expected to.
    std::uint32_t fft_size() const { return fft_size_; }

    // Reads the file at `path` and prepares it at `fft_size_text`: all or nothing.
    void open(const std::string& path, const std::string& fft_size_text);
    // Prepares the opened picture again at `fft_size_text` (Revert, a new size); a refused
    // size changes nothing, silently.
    void prepare_again(const std::string& fft_size_text);
    // The size the next picture is opened at; should a picture be loaded by then, it is
    // prepared again at that size.
    void choose_fft_size(std::uint32_t size);
    // One "Apply Bokeh to Image" run reading `texts`; each stage ends with stage_finished.
    void apply(const settings_texts& texts);
    // Writes what the window shows to the file at `path`, in the format its name asks for (JPEG
    // unless it names another), with the output options of `texts`, once the commands before
    // have ended; ends with saved, or with failed and nothing written.
    void save(const std::string& path, const settings_texts& texts);
    // The depth at the photo's pixel (x, y) in the depth map `texts` name, once the commands
    // before have ended; ends with focus_found, or with failed.
    void focus_at(const settings_texts& texts, int x, int y);
    // Renders the opened photo at its own size with `texts` and writes it to `path` as
    // `format` (picture_session::full_resolution_result), as a run: its stages and tiles are
    // reported, Cancel stops it, and it ends with run_finished(false), the picture unchanged;
    // a file written ends with exported first.
    void export_full_resolution(const settings_texts& texts, picture_format format, const std::string& path);
    // Select Subject: finds the subject in `box` (photo pixels) and gives the photo its mask,
    // which the `mask` setting names as EMBEDDED_DEPTH; ends with subject_found, the picture unchanged.
    void select_subject(const QRect& box);
    // The photo's focus mask as the last command that changed it left it.
    const mask_view& mask() const { return mask_view_; }
    // Paints `stroke` (photo pixels) into the photo's focus mask, over the mask Select Subject
    // found; the `mask` setting names it as EMBEDDED_DEPTH. Each ends with mask_changed.
    void paint_mask(const mask_stroke& stroke);
    // The mask before its newest stroke or loaded file, and back.
    void undo_mask();
    void redo_mask();
    // Replaces the painted mask by the grey picture file at `path` (brought to the photo's
    // size), as a step undo_mask takes back; ends with mask_changed, or with failed.
    void load_mask(const std::string& path);
    // Writes the photo's focus mask to `path` as a 16-bit grey PNG of the photo's size; ends
    // with mask_saved, or with failed.
    void save_mask(const std::string& path);

    // Stops the runs asked for so far at the end of their current stage; a stopped run
    // leaves the picture exactly as it was.
    void cancel();
    // Waits until every command asked for so far has ended and its signals have come. The
    // window stands still meanwhile: closing and opening must know what a run leaves.
    void wait();
    // The picture before the last run, preparing or opening, and back.
    void undo();
    void redo();
    // What a run with `texts` would make of the part `region` (picture pixels) of the working
    // picture, computed quickly on the engine's thread between the commands from the picture's
    // own samples, reduced (effect_preview); ends with
    // preview_ready unless a newer preview was asked for or the picture changed meanwhile.
    // Keeps busy() as it is.
    void preview(const settings_texts& texts, const QRect& region);

    // The radius map of what the window shows with `texts`, at most `longest` pixels a side
    // (shown_radius_map), computed on the engine's thread between the commands; ends with
    // radius_map_ready unless a newer one was asked for. Keeps busy() as it is.
    void ask_radius_map(const settings_texts& texts, int longest);

    // Holds each run at the end of its stages while `held`, until it is cancelled or let go:
    // tests bring commands in the middle of a run this way.
    void hold_runs(bool held);
    // A run is held at the end of a stage.
    bool run_held() const;

signals:
    // view() has changed.
    void view_changed();
    // A stage of the running run has ended; every stage of run_stages() is reported.
    void stage_finished();
    // The blur of the running run's floating-point path has done `done` of its `total` units
    // (its tiles, or the layers with a source of focus).
    void blur_progress(int done, int total);
    // A run has ended: completed, or stopped or refused with the picture as it was.
    void run_finished(bool completed);
    // busy(), running() or fft_size() may have changed.
    void state_changed();
    // A command was refused: show the error as guarded does.
    void failed(std::exception_ptr error);
    // The full-resolution picture has been written to `path`; `warnings` say what was dropped.
    void exported(QString path, QStringList warnings);
    // Select Subject has given the opened photo its focus mask.
    void subject_found();
    // The preview of `region`, reduced; empty when its texts are refused.
    void preview_ready(bitmap32 preview, QRect region);
    // A save has written the picture in its state `state` to `path`; `warnings` name what had
    // to be dropped on the way.
    void saved(std::uint64_t state, const std::string& path, const std::vector<std::string>& warnings);
    // focus_at has found `depth` (0..1).
    void focus_found(double depth);
    // mask() has changed.
    void mask_changed();
    // save_mask has written the mask to `path`.
    void mask_saved(QString path);
    // The radius map ask_radius_map asked for last.
    void radius_map_ready(radius_map map);

private slots:
    // Runs here what the engine's thread has left for this thread, in order.
    void deliver_results();

private:
    enum class job_kind { run, other };
    struct job_result;
    // Counts the requests of a kind of which only the newest is worth an answer.
    using newest_request = std::atomic<std::uint64_t>;

    // Asks for `work` as the newest request of its kind: the engine's thread skips it when a
    // newer one was asked for first or no picture is loaded, and hands its answer to `deliver`
    // on this thread unless a newer one was asked for meanwhile.
    template <class Work, class Deliver> void newest_only(newest_request& requests, Work work, Deliver deliver);

    // Queues `work` on the engine's thread; it returns whether it changed the picture.
    void post(job_kind kind, std::function<bool()> work);
    // Engine thread: queues `then` to run on this object's thread.
    void tell(std::function<void()> then);
    // Queues `job` on the engine's thread as it stands.
    void queue(std::function<void()> job);
    // The engine's thread: runs the jobs in order until the document goes.
    void serve();
    // Engine thread: waits while runs are held, until `run` is cancelled.
    void hold(std::uint64_t run);
    void finish(job_kind kind, job_result& result);
    // Engine thread: the current state for the history, with its source when `with_source`.
    picture_snapshot snapshot(bool with_source) const;
    // The same for a new step, for which the older steps give way when memory is short.
    picture_snapshot take_snapshot(bool with_source);
    // Engine thread: puts a state of the history back.
    void restore(picture_snapshot& snapshot);
    // Engine thread: the session's picture has become a new state.
    void name_new_state(bool edited);
    picture_view make_view() const;
    // Engine thread: the painting of the opened photo's mask, begun over the mask it has.
    mask_painting& painting();
    // Engine thread: gives the photo the painting's mask and tells the window.
    void take_painted_mask();
    // Engine thread: tells the window what the photo's mask is now.
    void publish_mask();
    // Engine thread: puts a prepared picture in place as a step of the history; false for none.
    bool commit_step(std::optional<prepared_picture> prepared);
    bool cancelled(std::uint64_t run) const { return run <= cancelled_through_.load(); }
    // Engine thread: the observers of run number `run`, which stop it once it is cancelled
    // and pass its stages and tiles on as stage_finished and blur_progress.
    stage_observer stages_of(std::uint64_t run);
    progress_observer tiles_of(std::uint64_t run);

    // Only the engine's thread touches these.
    picture_session session_;
    picture_history history_;
    rgb8_image original_;  // the working picture's display window as prepared
    bitmap32 original_shown_;     // original_ as the window shows it, made once per change
    std::uint64_t state_ = 0;     // the name of the session's state
    std::uint64_t states_ = 0;    // names given so far
    bool edited_ = false;         // the session's picture holds the result of a run
    std::optional<mask_painting> painting_;  // the opened photo's painted mask, once painted

    picture_view view_;
    mask_view mask_view_;
    int pending_ = 0;
    int runs_pending_ = 0;
    std::uint32_t fft_size_ = session_.fft_size();
    std::uint64_t runs_asked_ = 0;
    std::atomic<std::uint64_t> cancelled_through_{0};
    newest_request previews_asked_{0};
    newest_request radius_maps_asked_{0};

    // Between the two threads, under mutex_. The queues are the program's own, not Qt's event
    // queue, so that every hand-over is one a thread checker sees.
    mutable std::mutex mutex_;
    std::condition_variable jobs_ready_;
    std::condition_variable changed_;       // a wait() reached, a hold let go
    std::deque<std::function<void()>> jobs_;
    std::deque<std::function<void()>> results_;
    bool stopping_ = false;
    bool holding_runs_ = false;
    bool run_held_ = false;
    std::thread engine_;                    // last: it starts once everything above is made
};
