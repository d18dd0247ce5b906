#include "blur_photo.h"

#include "buffer.h"
#include "errors.h"
#include "picture_session.h"
#include "run_stages.h"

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
    settings_texts texts = request.texts;
    picture_session session;
    if (request.input == "-")
        session.commit(session.take(decode_photo_and_depth(STANDARD_INPUT, standard_input_bytes()), STANDARD_INPUT, texts[setting::fft_size]));
    else
        session.open(request.input, texts[setting::fft_size]);
    warnings.insert(warnings.end(), session.open_warnings().begin(), session.open_warnings().end());
    lap("decode and prepare");
    if (!request.bits_given) texts[setting::bits] = std::to_string(session.state().source.pixels.bits);

    const std::size_t total = static_cast<std::size_t>(request.runs) * run_stages(session.next_run_kind(texts)).size();
    std::size_t done = 0;
    const auto report = [&](double part) {
        progress(total > 0 ? (static_cast<double>(done) + part) / static_cast<double>(total) : 1.0);
    };
    for (std::int32_t r = 0; r < request.runs; ++r)
        session.apply(
            texts,
            [&](run_stage finished) {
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
        const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
        if (got == 0) return bytes;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw file_error("read", STANDARD_INPUT, std::strerror(errno));
        if (bytes.size() + static_cast<std::size_t>(got) > LARGEST_INPUT)
            throw file_error("read", STANDARD_INPUT, "It is over 4 GiB, more than any picture Marvane opens");
        bytes.insert(bytes.end(), block, block + got);
    }
}

void write_standard_output(const std::vector<std::uint8_t>& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) throw file_error("write", "standard output", std::strerror(errno));
        written += static_cast<std::size_t>(put);
    }
}
