#include "codec_test_support.h"
#include "engine_path.h"
#include "errors.h"
#include "parallel.h"
#include "road_fixture.h"
#include "robust_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <new>
#include <regex>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr std::int64_t MiB = 1024 * 1024;

std::int64_t address_space_in_use()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0;
    statm >> pages;
    return pages * ::sysconf(_SC_PAGESIZE);
}

// Only the soft limit moves, so the child can lift it again to look at what is left.
void set_address_space_limit(rlim_t bytes)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_AS, &limit);
}

void lift_address_space_limit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_AS, &limit);
}

// In a child: runs `command` on `state` with `budget` bytes of address space beyond what the
// child already uses, lifts the limit, and reports how the command ended, whether the state
// is as before and whether the memory the command took was given back. The programs show
// std::bad_alloc as "Not enough memory", so it counts like the engine's own message.
std::string run_short_of_memory(picture_state& state, std::int64_t budget, const std::function<void()>& command)
{
    return run_in_child([] { return true; }, [&] {
        // A command that hangs shows as killed by SIGALRM instead of holding up the suite.
        ::alarm(120);
        // The child's worker threads start before the limit, so that the other tests do not
        // depend on the number of cores; the last test starts them short of memory.
        parallel_thread_count();
        const std::string before = describe(state);
        const std::int64_t in_use = address_space_in_use();
        set_address_space_limit(static_cast<rlim_t>(in_use + budget));
        std::string outcome;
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
        const std::int64_t kept = address_space_in_use() - in_use;
        lift_address_space_limit();
        const std::string after = describe(state);
        throw std::runtime_error(outcome + " | " + (after == before ? "state as before" : "state now " + after) + " | " +
                                 (kept <= 16 * MiB ? "memory given back" : "kept " + std::to_string(kept / MiB) + " MiB"));
    });
}

struct budget_case {
    const char* where;  // what the budget runs out in
    std::int64_t budget;
};

// The command ends with the memory message and the state as it was; with `gives_back`, the
// memory the command took is free again too.
void expect_refused_as_before(picture_state& state, const budget_case& c, const std::function<void()>& command,
                              bool gives_back = true)
{
    static const std::regex refused("^out of memory: (Not enough memory.*|std::bad_alloc) \\| state as before \\| .*$");
    const std::string outcome = run_short_of_memory(state, c.budget, command);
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
    }
};

// Apply at 4096 needs 512 MiB of planes on top of the 96 MiB working picture.
TEST_F(ShortOfMemory, ApplyAt4096IsRefusedAndChangesNothing)
{
    picture_state state = opened(test_picture(300, 200), "4096");
    const budget_case cases[] = {
        {"the tables or the first plane", 1 * MiB},
        {"the kernel plane", 64 * MiB},
        {"the second channel plane", 300 * MiB},
        {"the last channel plane", 480 * MiB},
    };
    for (const auto& c : cases) expect_refused_as_before(state, c, [&] { apply_bokeh(state, panel_texts{}, no_progress); });
    // With room enough the same run goes through: the budgets above are what stopped it.
    const std::string roomy = run_short_of_memory(state, 1024 * MiB, [&] { apply_bokeh(state, panel_texts{}, no_progress); });
    EXPECT_EQ(roomy.substr(0, roomy.find(" | ")), "completed");
}

// Swirl at 4096 runs at 8192: 2 GiB of planes, then 384 MiB for the enlarged picture and as
// much again for its warped copy.
const budget_case swirl_budgets[] = {
    {"the planes", 1024 * MiB},
    {"the last plane", 1990 * MiB},
    {"the enlarged picture", 2048 * MiB + 64 * MiB},
    {"the warped copy", 2048 * MiB + 600 * MiB},
};

panel_texts swirl_on()
{
    panel_texts texts;
    texts.swirl = true;
    return texts;
}

TEST_F(ShortOfMemory, SwirlAt4096IsRefusedAndKeepsThePicture)
{
    picture_state state = opened(test_picture(300, 200), "4096");
    for (const auto& c : swirl_budgets)
        expect_refused_as_before(state, c, [&] { apply_bokeh(state, swirl_on(), no_progress); }, false);
}

// A swirl run that runs out of memory once its planes are in place gives them back (2 GiB at
// 8192), so that the command after the memory message is not short of memory too.
TEST_F(ShortOfMemory, SwirlAt4096GivesBackThePlanes)
{
    picture_state state = opened(test_picture(300, 200), "4096");
    for (const auto& c : swirl_budgets) expect_refused_as_before(state, c, [&] { apply_bokeh(state, swirl_on(), no_progress); });
}

// The highlights are boosted in place before the swirl's warped copy is taken; when that copy
// cannot be had, the run still ends with the picture as it was.
TEST_F(ShortOfMemory, BoostedSwirlRunKeepsThePictureAsItWas)
{
    picture_state state = opened(test_picture(300, 200), "4096");
    panel_texts texts = swirl_on();
    texts.boost = "2";
    texts.threshold = "100";
    expect_refused_as_before(state, swirl_budgets[3], [&] { apply_bokeh(state, texts, no_progress); }, false);
}

// A 6000 x 4000 picture takes 144 MiB as a working picture; preparing it at 4096 needs 96 MiB
// for the working picture, and the literal path first as much as the source for a copy and
// 216 MiB for the padded square.
rgb8_image large_picture() { return test_picture(6000, 4000); }

TEST_F(ShortOfMemory, LoadingALargePictureIsRefusedAndChangesNothing)
{
    const rgb8_image large = large_picture();
    picture_state state = opened(test_picture(300, 200), "256");
    expect_refused_as_before(state, {"the new source picture", 64 * MiB}, [&] { load_source(state, large); });
}

// Preparing from `opened_at` to `prepared_at` with 64 MiB to spare, on the literal path and
// on the one in use.
void expect_preparing_refused_as_before(const char* opened_at, const char* prepared_at)
{
    picture_state state = opened(large_picture(), opened_at);
    for (const engine_path path : {engine_path::literal, engine_current_path()}) {
        const std::string where = std::string("the working picture, ") + engine_path_name(path) + " path";
        expect_refused_as_before(state, {where.c_str(), 64 * MiB}, [&] {
            engine_use_path(path);
            prepare_picture(state, prepared_at);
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
    picture_state state;
    const std::string outcome = run_short_of_memory(state, 256 * MiB, [&] { open_picture(state, file, "256"); });
    EXPECT_EQ(outcome.substr(0, outcome.find(" | ")), "completed") << outcome;
}

// Worker threads that cannot be started for want of memory for their stacks are done without:
// the run goes on with those that started, or is refused; it neither aborts nor hangs.
TEST_F(ShortOfMemory, WorkersThatCannotStartAreDoneWithout)
{
    for (const std::int64_t budget : {3 * MiB, 20 * MiB}) {
        picture_state state = opened(test_picture(64, 48), "256");
        const std::string outcome = run_short_of_memory(state, budget, [&] {
            parallel_set_thread_count(16);
            apply_bokeh(state, panel_texts{}, no_progress);
        });
        EXPECT_TRUE(outcome.starts_with("completed") || outcome.starts_with("out of memory"))
            << budget / MiB << " MiB: " << outcome;
    }
}

} // namespace
