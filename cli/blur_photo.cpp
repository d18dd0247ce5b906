/*
 * Carries one photo from its input to encoded bytes in memory, and moves whole byte streams
 * through standard input and output. blurred_photo() works on its own copy of the settings and
 * completes it step by step, with the mask made from the subject box and the photo's bits, before
 * the stages are counted and run. The picture session holds the picture between opening, the runs
 * and encoding, while callbacks tell the caller how far the work is.
 */
#include "blur_photo.h"

#include "buffer.h"
#include "errors.h"
#include "focus_map.h"
#include "picture_session.h"
#include "run_stages.h"
#include "safe_file.h"
#include "subject_mask.h"
#include "textconv.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr std::size_t LARGEST_INPUT = std::size_t{4} << 30;
constexpr const char* STANDARD_INPUT = "standard input";

} // namespace

std::vector<std::uint8_t> blurred_photo(const photo_request& request, const progress_report& progress,
                                        const stage_lap& lap, std::vector<std::string>& warnings)
{
    // A copy, because the mask and the bits are filled in below while the request stays as given.
    settings_texts texts = request.texts;
    picture_session session;
    if (request.input == "-")
        session.commit(session.take(decode_photo_and_depth(STANDARD_INPUT, standard_input_bytes()), STANDARD_INPUT, texts[setting::fft_size]));
    else
        session.open(request.input, texts[setting::fft_size]);
    warnings.insert(warnings.end(), session.open_warnings().begin(), session.open_warnings().end());
    lap("decode and prepare");
    if (!texts[setting::subject].empty()) {
        // Blanks are trimmed first, so a mask setting of spaces counts as not given.
        if (!trim_blanks(texts[setting::mask]).empty())
            throw settings_error("--subject and --mask both give the focus mask: give one of them");
        const pixel_buffer& pixels = session.state().source.pixels;
        depth_map mask =
            subject_mask(pixels, subject_box_of(numbers_setting(texts, setting::subject), pixels.width, pixels.height));
        // The mask must be saved here, before it is moved into the session.
        if (!texts[setting::save_mask].empty()) {
            const std::vector<std::uint8_t> png = mask_png(mask);
            write_file_atomically(texts[setting::save_mask], png.data(), png.size());
        }
        session.set_made_mask(std::move(mask));
        // The mask text was blank until now; from here on the settings name a mask, as the later
        // steps read them from `texts`.
        texts[setting::mask] = EMBEDDED_DEPTH;
        lap("select subject");
    } else if (!texts[setting::save_mask].empty()) {
        throw settings_error("--save-mask writes the mask that --subject finds: give --subject too");
    }
    // Set before the settings are used for the runs and the encoding, so both see the same bits.
    if (!request.bits_given) texts[setting::bits] = std::to_string(session.state().source.pixels.bits);
    // Asked for by name, a lens without a depth map is refused even when nothing else needs one.
    check_lens_has_depth(read_focus_settings(texts));

    // Progress counts stages over all runs: with 2 runs of 5 stages, half of the third stage is (2
    // + 0.5) / 10 = 0.25. With 0 runs the total is 0 and the loop below does nothing, so the
    // prepared picture is encoded.
    const std::size_t total = static_cast<std::size_t>(request.runs) * run_stages(session.next_run_kind(texts)).size();
    std::size_t done = 0;
    const auto report = [&](double part) {
        progress(total > 0 ? (static_cast<double>(done) + part) / static_cast<double>(total) : 1.0);
    };
    for (std::int32_t r = 0; r < request.runs; ++r)
        session.apply(
            texts,
            [&](run_stage finished) {
                // Counted before reporting, so that the ended stage is a whole one and the next
                // starts from part 0.
                ++done;
                report(0.0);
                lap(run_stage_name(finished));
            },
            [&](std::size_t part, std::size_t parts) {
                report(parts > 0 ? static_cast<double>(part) / static_cast<double>(parts) : 0.0);
            });
    // No run follows: the engine's kept blocks go back before the encoder takes its memory.
    plane_blocks_trim();
    std::vector<std::uint8_t> file = session.encoded_result(request.format, texts, warnings);
    lap("encode");
    return file;
}

std::vector<std::uint8_t> standard_input_bytes()
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[1 << 16];
    for (;;) {
        // A read may return less than a block, which is no sign of the end; just 0 is.
        const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
        if (got == 0) return bytes;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw file_error("read", STANDARD_INPUT, std::strerror(errno));
        // Checked before the bytes are added, so the vector never grows past the limit; exactly 4
        // GiB is still accepted.
        if (bytes.size() + static_cast<std::size_t>(got) > LARGEST_INPUT)
            throw file_error("read", STANDARD_INPUT, "It is over 4 GiB, more than any picture Marvane opens");
        bytes.insert(bytes.end(), block, block + got);
    }
}

void write_standard_output(const std::vector<std::uint8_t>& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        // A pipe may take part of the bytes, so writing resumes after those already taken.
        const ssize_t put = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) throw file_error("write", "standard output", std::strerror(errno));
        written += static_cast<std::size_t>(put);
    }
}
