#include "buffer.h"
#include "engine_path.h"
#include "errors.h"
#include "parallel.h"
#include "robust_fixture.h"
#include "session_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <regex>

#include <unistd.h>

namespace {

constexpr std::int64_t MiB = 1024 * 1024;

// Runs `body` in a forked child and returns the report it makes there. A command that hangs
// shows as killed by SIGALRM instead of holding up the suite. The child's worker threads
// start before any limit, so that the other tests do not depend on the number of cores; the
// last test starts them short of memory.
std::string in_child(const std::function<std::string()>& body)
{
    return run_in_child([] { return true; }, [&] {
        ::alarm(600);
        parallel_thread_count();
        // Budgets count from the memory in use, without the engine's blocks kept from earlier work.
        plane_blocks_trim();
        throw std::runtime_error(body());
    });
}

// Whether the memory mapped since `in_use` was measured has been given back. The engine's
// blocks kept for reuse count as given back: the next run takes them, and they give way to
// any allocation that finds no room.
std::string memory_words(std::int64_t in_use)
{
    plane_blocks_trim();
    const std::int64_t kept = address_space_in_use() - in_use;
    return kept <= 16 * MiB ? "memory given back" : "kept " + std::to_string(kept / MiB) + " MiB";
}

// In a child: runs `command` on `session` with `budget` bytes of address space beyond what
// the child already uses, lifts the limit, and reports how the command ended, whether the
// session is as before and whether the memory the command took was given back. The programs
// show std::bad_alloc as "Not enough memory", so it counts like the engine's own message.
std::string run_short_of_memory(picture_session& session, std::int64_t budget, const std::function<void()>& command)
{
    return in_child([&] {
        const std::string before = describe(session.state());
        const std::int64_t in_use = address_space_in_use();
        std::string outcome;
        std::string memory;
        {
            const address_space_budget limit(budget);
            try {
                command();
                outcome = "completed";
            } catch (const out_of_memory_error& e) {
                outcome = std::string("out of memory: ") + e.what();
            } catch (const std::bad_alloc&) {
                outcome = "out of memory: std::bad_alloc";
            } catch (const std::exception& e) {
                outcome = std::string("other error: ") + e.what();
            }
            memory = memory_words(in_use);
        }
        const std::string after = describe(session.state());
        return outcome + " | " + (after == before ? "state as before" : "state now " + after) + " | " + memory;
    });
}

struct budget_case {
    const char* where;  // what the budget runs out in
    std::int64_t budget;
};

// The command ends with the memory message and the state as it was; with `gives_back`, the
// memory the command took is free again too.
void expect_refused_as_before(picture_session& session, const budget_case& c, const std::function<void()>& command,
                              bool gives_back = true)
{
    static const std::regex refused("^out of memory: (Not enough memory.*|std::bad_alloc) \\| state as before \\| .*$");
    const std::string outcome = run_short_of_memory(session, c.budget, command);
    EXPECT_TRUE(std::regex_match(outcome, refused)) << "short of memory in " << c.where << ": " << outcome;
    if (gives_back) {
        EXPECT_TRUE(outcome.ends_with("| memory given back")) << "short of memory in " << c.where << ": " << outcome;
    }
}

class ShortOfMemory : public testing::Test {
protected:
    void SetUp() override
    {
        if (under_address_sanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
        if (under_thread_sanitizer) GTEST_SKIP() << "ThreadSanitizer cannot follow the children these tests fork";
    }
};

// Apply at 4096 needs 256 MiB of planes (the kernel's and the channels') and 64 MiB for the
// blurred channels on top of the 96 MiB working picture.
TEST_F(ShortOfMemory, ApplyAt4096IsRefusedAndChangesNothing)
{
    picture_session session = opened(test_picture(300, 200), "4096");
    const budget_case cases[] = {
        {"the tables or the first plane", 1 * MiB},
        {"the kernel plane", 64 * MiB},
        {"the channel plane", 200 * MiB},
        {"the blurred channels", 300 * MiB},
    };
    for (const auto& c : cases) expect_refused_as_before(session, c, [&] { apply_once(session); });
    // With room enough the same run goes through: the budgets above are what stopped it.
    const std::string roomy = run_short_of_memory(session, 1024 * MiB, [&] { apply_once(session); });
    EXPECT_EQ(roomy.substr(0, roomy.find(" | ")), "completed");
}

// Swirl at 4096 runs at 8192: 1 GiB of planes, then 384 MiB for the enlarged picture and as
// much again for its warped copy.
const budget_case swirl_budgets[] = {
    {"the planes", 512 * MiB},
    {"the last plane", 990 * MiB},
    {"the enlarged picture", 1024 * MiB + 64 * MiB},
    {"the warped copy", 1024 * MiB + 600 * MiB},
};

settings_texts swirl_on()
{
    return with({{setting::swirl, "true"}});
}

TEST_F(ShortOfMemory, SwirlAt4096IsRefusedAndKeepsThePicture)
{
    picture_session session = opened(test_picture(300, 200), "4096");
    for (const auto& c : swirl_budgets)
        expect_refused_as_before(session, c, [&] { apply_once(session, swirl_on()); }, false);
}

// A swirl run that runs out of memory once its planes are in place gives them back (1 GiB at
// 8192), so that the command after the memory message is not short of memory too.
TEST_F(ShortOfMemory, SwirlAt4096GivesBackThePlanes)
{
    picture_session session = opened(test_picture(300, 200), "4096");
    for (const auto& c : swirl_budgets) expect_refused_as_before(session, c, [&] { apply_once(session, swirl_on()); });
}

// The highlights are boosted in place before the swirl's warped copy is taken; when that copy
// cannot be had, the run still ends with the picture as it was.
TEST_F(ShortOfMemory, BoostedSwirlRunKeepsThePictureAsItWas)
{
    picture_session session = opened(test_picture(300, 200), "4096");
    settings_texts texts = swirl_on();
    texts[setting::boost] = "2";
    texts[setting::threshold] = "100";
    expect_refused_as_before(session, swirl_budgets[3], [&] { apply_once(session, texts); }, false);
}

// A 6000 x 4000 picture takes 69 MiB decoded, kept as the source photo, which preparing reduces
// where it lies (the literal path takes a 137 MiB copy first); preparing it at 4096 needs 96 MiB
// for the working picture, and the literal path 216 MiB for the padded square as well.
rgb8_image large_picture() { return test_picture(6000, 4000); }

// Opening is all or nothing also when the picture is too large for the memory left: short of
// memory for the decoded photo or for the working picture, the session is as it was, with
// or without a picture open, Revert prepares what it prepared before, and the memory the
// attempt took is free again.
TEST_F(ShortOfMemory, OpeningALargePictureIsRefusedAndChangesNothing)
{
    const scratch_folder folder;
    const std::string path = folder.path("large.jpg");
    put_file(path, libjpeg_file(large_picture().pixels, 6000, 4000));
    const struct {
        const char* where;
        const char* fft_size;
        std::int64_t budget;
        std::string message;
    } cases[] = {
        {"the decoded photo", "256", 32 * MiB, "Not enough memory for a picture of 6000 x 4000 pixels."},
        {"the working picture", "4096", 120 * MiB, "Not enough memory for a picture of 4096 x 4096 pixels."},
    };
    picture_session none;
    picture_session open = opened(test_picture(300, 200), "256");
    for (picture_session* session : {&none, &open})
        for (const auto& c : cases) {
            const std::string report = in_child([&] {
                std::string memory;
                const std::string opening = failed_open(*session, [&] {
                    const std::int64_t in_use = address_space_in_use();
                    try {
                        const address_space_budget limit(c.budget);
                        session->open(path, c.fft_size);
                    } catch (...) {
                        memory = memory_words(in_use);
                        throw;
                    }
                });
                return opening + " | " + memory;
            });
            EXPECT_EQ(report, c.message + " | as before | memory given back")
                << "short of memory in " << c.where << (session == &none ? ", no picture yet" : ", a picture open");
        }
}

// The planes made while a photo is read give way to it: with memory for the photo and its
// working picture but not for the planes too, opening at 4096 succeeds without them, however
// the two cores' allocations fall.
TEST_F(ShortOfMemory, PlanesMadeWhileOpeningGiveWayToThePhoto)
{
    const scratch_folder folder;
    const std::string path = folder.path("large.jpg");
    put_file(path, libjpeg_file(large_picture().pixels, 6000, 4000));
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string report = in_child([&] {
            picture_session session;
            const address_space_budget limit(200 * MiB);
            session.open(path, "4096");
            return std::string(session.state().planes.kernel_plane.magic == FFT_IMAGE_MAGIC ? "planes" : "opened without planes");
        });
        EXPECT_EQ(report, "opened without planes") << "attempt " << attempt;
    }
}

// Preparing from `opened_at` to `prepared_at` with 64 MiB to spare, on the literal path and
// on the one in use.
void expect_preparing_refused_as_before(const char* opened_at, const char* prepared_at)
{
    picture_session session = opened(large_picture(), opened_at);
    for (const engine_path path : {engine_path::literal, engine_current_path()}) {
        const std::string where = std::string("the working picture, ") + engine_path_name(path) + " path";
        expect_refused_as_before(session, {where.c_str(), 64 * MiB}, [&] {
            engine_use_path(path);
            session.prepare(prepared_at);
        });
    }
}

TEST_F(ShortOfMemory, PreparingALargePictureAgainIsRefusedAndChangesNothing)
{
    expect_preparing_refused_as_before("4096", "4096");
}

// Preparing at a new FFT size that runs out of memory keeps the old size with the old picture,
// so the next Apply fits.
TEST_F(ShortOfMemory, PreparingALargePictureAtANewSizeKeepsTheFftSize)
{
    expect_preparing_refused_as_before("256", "4096");
}

// Found by the fuzzer: a 62991 x 12 picture (a JPEG file of a few kilobytes) has a padded
// square of 4 * 10^9 pixels. Preparing costs in proportion to the picture and the FFT size, not
// to that square. The literal path, kept as the plain reference of the fast one, pads by design.
TEST_F(ShortOfMemory, PreparingALongThinPictureNeedsNoPaddedSquare)
{
    const std::vector<std::uint8_t> file = libjpeg_file(gradient_picture(62991, 12).pixels, 62991, 12);
    picture_session session;
    const std::string outcome = run_short_of_memory(session, 256 * MiB, [&] { open_picture(session, file, "256"); });
    EXPECT_EQ(outcome.substr(0, outcome.find(" | ")), "completed") << outcome;
}

// Worker threads that cannot be started for want of memory for their stacks are done without:
// the run goes on with those that started, or is refused; it neither aborts nor hangs.
TEST_F(ShortOfMemory, WorkersThatCannotStartAreDoneWithout)
{
    for (const std::int64_t budget : {3 * MiB, 20 * MiB}) {
        picture_session session = opened(test_picture(64, 48), "256");
        const std::string outcome = run_short_of_memory(session, budget, [&] {
            parallel_set_thread_count(16);
            apply_once(session);
        });
        EXPECT_TRUE(outcome.starts_with("completed") || outcome.starts_with("out of memory"))
            << budget / MiB << " MiB: " << outcome;
    }
}

} // namespace
