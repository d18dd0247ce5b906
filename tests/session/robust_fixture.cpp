/*
 * Puts a picture's state into words, so that a test can compare it before and after a refused
 * command, and limits how much memory the process may map. describe() joins sizes and sample
 * hashes from the picture_words() overloads into one string. failed_open() takes that string, the
 * save name and revert_words() on both sides of a call and reports the first difference.
 * address_space_budget stands apart from these and works on the soft RLIMIT_AS of the whole
 * process.
 */
#include "robust_fixture.h"

#include "error_report.h"
#include "fix_fft.h"
#include "test_files.h"

#include <cstring>
#include <fstream>
#include <optional>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// FNV-1a over a run of samples.
template <class Sample> std::uint64_t hash_of(const Sample* samples, std::size_t count, std::uint64_t hash)
{
    // A sample is folded in whole, not byte by byte, so hashes of 16-bit samples can be compared
    // only with others made here. The product is meant to wrap at 64 bits.
    for (std::size_t i = 0; i < count; ++i) hash = (hash ^ static_cast<std::uint64_t>(samples[i])) * 1099511628211u;
    return hash;
}

constexpr std::uint64_t FNV_START = 14695981039346656037u;

std::string size_and_hash(std::int32_t width, std::int32_t height, std::uint64_t hash)
{
    return std::to_string(width) + " x " + std::to_string(height) + " #" + std::to_string(hash);
}

std::string picture_words(const ppm_image_t& image)
{
    // Without the magic number there is no picture in place, and its size and planes are not
    // looked at.
    if (image.magic != PPM_IMAGE_T_MAGIC) return "none";
    const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    std::uint64_t hash = FNV_START;
    // The hash runs on from one channel to the next, so their order counts as well.
    for (int channel = 0; channel < 3; ++channel) hash = hash_of(ppm_channel(&image, channel), count, hash);
    return size_and_hash(image.width, image.height, hash);
}

std::string picture_words(const float_picture& picture)
{
    if (picture.magic != FLOAT_PICTURE_MAGIC) return "none";
    const std::size_t count = float_picture_plane_size(&picture) * static_cast<std::size_t>(picture.channels);
    std::uint64_t hash = FNV_START;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits = 0;
        // The bits are hashed, not the value: 0.0 and -0.0 differ, and a NaN with the same bits
        // counts as unchanged.
        std::memcpy(&bits, picture.samples.get() + i, sizeof bits);
        hash = (hash ^ bits) * 1099511628211u;
    }
    return size_and_hash(picture.width, picture.height, hash);
}

std::string picture_words(const pixel_buffer& pixels)
{
    if (pixels.width == 0) return "none";
    const std::uint64_t hash = pixels.bits == 8 ? hash_of(pixels.samples8.data(), pixels.samples8.size(), FNV_START)
                                                : hash_of(pixels.samples16.data(), pixels.samples16.size(), FNV_START);
    return size_and_hash(pixels.width, pixels.height, hash);
}

// The text the user reads for what `action` throws, or "<no exception>".
std::string reported(const std::function<void()>& action)
{
    try {
        action();
    } catch (...) {
        return report_of(std::current_exception()).text;
    }
    return "<no exception>";
}

// What Revert prepares from the opened picture at the size in use, in words, or the message
// when there is nothing to prepare. Changes nothing: the picture is not put in place.
std::string revert_words(const picture_session& session)
{
    // Stays when prepare_again() returns an empty optional. If it throws, the message is returned
    // in its place.
    std::string words = "size refused";
    const std::string refused = reported([&] {
        const std::optional<prepared_picture> prepared = session.prepare_again(std::to_string(session.fft_size()));
        if (prepared)
            words = picture_words(prepared->work_image) + " | display " + std::to_string(prepared->display_width) +
                    " x " + std::to_string(prepared->display_height) + " | FFT size " +
                    std::to_string(prepared->fft_table.size);
    });
    return refused == "<no exception>" ? words : refused;
}

void set_soft_address_space_limit(rlim_t bytes)
{
    // The present limits are read first so that the hard limit goes back unchanged; an
    // unprivileged process could not raise it again once lowered.
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_AS, &limit);
}

} // namespace

// FFT_SIZE_ comes from the process-wide variable, not from `state`, so it shows the size in use at
// the time of the call.
std::string describe(const picture_state& state)
{
    return std::string("loaded ") + (state.image_loaded ? "yes" : "no") + " | source " +
           picture_words(state.source.pixels) + " | work " + picture_words(state.work_image) + " " +
           picture_words(state.work_float) + " | display " +
           std::to_string(state.display_width) + " x " + std::to_string(state.display_height) + " | opened \"" +
           state.opened_path + "\" | FFT_SIZE_ " + std::to_string(FFT_SIZE_);
}

void open_picture(picture_session& session, const std::vector<std::uint8_t>& file, const std::string& fft_size)
{
    const scratch_folder folder;
    const std::string path = folder.path("picture.jpg");
    put_file(path, file);
    session.open(path, fft_size);
}

std::string failed_open(picture_session& session, const std::function<void()>& open)
{
    // All three are taken before `open` runs. Afterwards they are compared in the same order, and
    // the first that differs ends the report.
    const std::string state_before = describe(session.state());
    const std::string save_name_before = session.proposed_save_name();
    const std::string revert_before = revert_words(session);
    const std::string report = reported(open);
    if (describe(session.state()) != state_before) return report + " | state now " + describe(session.state());
    if (session.proposed_save_name() != save_name_before)
        return report + " | save name now " + session.proposed_save_name();
    if (revert_words(session) != revert_before) return report + " | Revert now prepares " + revert_words(session);
    return report + " | as before";
}

std::int64_t address_space_in_use()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0;
    // The first field is the total mapped size, counted in pages. If it cannot be read, the result
    // is 0.
    statm >> pages;
    return pages * ::sysconf(_SC_PAGESIZE);
}

address_space_budget::address_space_budget(std::int64_t budget)
{
    // A thread's first allocation gives it a malloc arena of its own, 64 MiB of address space
    // that holds no memory; made under the budget, they would make it depend on how many
    // workers happen to allocate. From here on every thread shares the existing arenas.
    ::mallopt(M_ARENA_MAX, 1);
    // The limit covers what is mapped already: with 300 MiB in use and a budget of 50 MiB it
    // becomes 350 MiB.
    set_soft_address_space_limit(static_cast<rlim_t>(address_space_in_use() + budget));
}

address_space_budget::~address_space_budget()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    // The soft limit goes up to the hard one, the highest value it may take without privilege.
    set_soft_address_space_limit(limit.rlim_max);
}
