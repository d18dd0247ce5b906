/*
 * Checks that a session's picture can be put back exactly, both after a run is stopped partway and
 * when stepping through undo and redo. The tests capture the visible state as a value before a
 * change, make the change, go back, and compare the session with the captured value. Stopping is
 * done by throwing from the stage observer, while undo and redo go through snapshots that the
 * history hands back and the session commits. The last tests look at the history alone: what a new
 * step does to redo, and how a byte budget limits the steps kept.
 */
#include "picture_history.h"
#include "session_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Thrown by an observer to stop a run, as the desktop program's Cancel does.
struct stopped {};

// The whole state a snapshot gives back: what the window shows, the size and the file.
struct seen {
    rgb8_image shown;
    std::uint32_t fft_size;
    std::string path;
    int source_width;
};

seen seen_in(const picture_session& session)
{
    return {session.display_pixels(), session.fft_size(), session.state().opened_path,
            session.state().source.pixels.width};
}

// Uses non-fatal checks, so one failure still reports the other fields; `what` names the step or
// stage in the message.
void expect_seen(const picture_session& session, const seen& want, const char* what)
{
    EXPECT_TRUE(same_pixels(session.display_pixels(), want.shown)) << what;
    EXPECT_EQ(session.fft_size(), want.fft_size) << what;
    EXPECT_EQ(session.state().opened_path, want.path) << what;
    EXPECT_EQ(session.state().source.pixels.width, want.source_width) << what;
}

// One run stopped as `stage` ends; returns whether it was stopped.
bool stop_at(picture_session& session, const settings_texts& texts, run_stage stage)
{
    // Only `stopped` is caught, so a real error from the run still fails the test. If the stage is
    // never reported, nothing is thrown and the result is false.
    try {
        session.apply(texts, [stage](run_stage finished) {
            if (finished == stage) throw stopped{};
        });
    } catch (const stopped&) {
        return true;
    }
    return false;
}

} // namespace

// Cancelling a run between any two stages must give the picture back exactly, whatever
// the run changes before its last stage.
TEST(StoppedRun, LeavesThePictureAsItWasAtEveryStage)
{
    const struct {
        const char* what;
        const char* size;
        settings_texts texts;
    } runs[] = {
        {"plain", "256", {}},
        {"boosted and clarified", "256", with({{setting::boost, "4"}, {setting::threshold, "200"}, {setting::clarify, "true"}})},
        {"swirl", "256", with({{setting::swirl, "true"}})},
        {"boosted in linear light", "256", with({{setting::linear, "true"}, {setting::boost, "4"}, {setting::threshold, "200"}})},
        {"at full resolution", "full", with({{setting::radius, "6"}})},
    };
    for (const auto& run : runs)
        for (const run_stage stage : run_stages(opened(test_picture(20, 15), run.size).next_run_kind(run.texts))) {
            if (stage == run_stage::from_planes) continue;  // the run is over then
            picture_session session = opened(test_picture(200, 150), run.size);
            const seen before = seen_in(session);
            const std::string what = std::string(run.what) + ", stopped after " + run_stage_name(stage);
            EXPECT_TRUE(stop_at(session, run.texts, stage)) << what;
            expect_seen(session, before, what.c_str());
            // Matching pixels are not enough: the same session must also still be able to complete
            // the run that was stopped.
            EXPECT_NO_THROW(apply_once(session, run.texts)) << "a run after: " << what;
        }
}

TEST(PictureHistory, UndoAndRedoGiveBackEveryStepExactly)
{
    picture_session session = opened(test_picture(200, 150));
    picture_history history;
    // Entry 0 is the state before any step, so the four steps below leave five entries, and
    // undoing step i must give entry i - 1.
    std::vector<seen> states{seen_in(session)};
    const auto step = [&](bool opening, auto&& change) {
        // The snapshot has to be taken before the change, because it is what undo returns to.
        picture_snapshot before = snapshot_of(session, {}, opening);
        change();
        history.record(std::move(before));
        states.push_back(seen_in(session));
    };
    step(false, [&] { apply_once(session); });
    step(false, [&] { session.prepare("512"); });
    // The only step flagged as an opening: it replaces the file, so path and source width change
    // too, from 200 to 90.
    step(true, [&] { session.commit(session.take(photo_of(test_picture(90, 300)), "other.jpg", "256")); });
    step(false, [&] { apply_once(session, with({{setting::radius, "5"}})); });

    for (std::size_t i = states.size() - 1; i > 0; --i) {
        ASSERT_TRUE(history.can_undo());
        // The current state is handed over so that redo can return to it. The crossing flag is
        // read while building that argument, before undo moves the history.
        session.commit(history.undo(snapshot_of(session, {}, history.undo_crosses_opening())).picture);
        expect_seen(session, states[i - 1], ("undo to state " + std::to_string(i - 1)).c_str());
    }
    EXPECT_FALSE(history.can_undo());
    for (std::size_t i = 1; i < states.size(); ++i) {
        ASSERT_TRUE(history.can_redo());
        session.commit(history.redo(snapshot_of(session, {}, history.redo_crosses_opening())).picture);
        expect_seen(session, states[i], ("redo to state " + std::to_string(i)).c_str());
    }
    EXPECT_FALSE(history.can_redo());
}

TEST(PictureHistory, NewStepForgetsWhatWasUndone)
{
    picture_session session = opened(test_picture(64, 64));
    picture_history history;
    history.record(snapshot_of(session, {}, false));
    apply_once(session);
    session.commit(history.undo(snapshot_of(session, {}, false)).picture);
    ASSERT_TRUE(history.can_redo());
    // One undo has left no steps to undo and one to redo; this record empties the redo side and
    // leaves one undo step.
    history.record(snapshot_of(session, {}, false));
    EXPECT_FALSE(history.can_redo());
    EXPECT_EQ(history.undo_steps(), 1u);
}

TEST(PictureHistory, DropsTheOldestStepsBeyondItsBudgetButKeepsTheNewest)
{
    picture_session session = opened(test_picture(64, 64));  // a 256 x 256 working picture
    const std::size_t step_bytes = snapshot_bytes(snapshot_of(session, {}, false));
    EXPECT_EQ(step_bytes, 256u * 256u * 6u);
    const struct {
        std::size_t budget;
        std::size_t kept;
    } cases[] = {{0, 1}, {step_bytes - 1, 1}, {step_bytes, 1}, {3 * step_bytes, 3}, {100 * step_bytes, 5}};
    for (const auto& c : cases) {
        picture_history history(c.budget);
        for (int i = 0; i < 5; ++i) history.record(snapshot_of(session, {}, false));
        EXPECT_EQ(history.undo_steps(), c.kept) << "budget " << c.budget;
        EXPECT_EQ(history.bytes(), c.kept * step_bytes) << "budget " << c.budget;
    }
}
