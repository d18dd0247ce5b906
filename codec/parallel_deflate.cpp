#include "parallel_deflate.h"

#include "contract.h"
#include "errors.h"
#include "parallel.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <string>

#include <libdeflate.h>
#include <zlib.h>

#define IMG_MODULE "parallel_deflate"

namespace {

// Pieces in flight per thread: enough that a slow piece does not leave the others idle.
constexpr std::size_t PIECES_PER_THREAD = 4;
// Pieces that one compressor's setup serves.
constexpr std::size_t PIECES_PER_RUN = 2;

// A compressed piece as a worker leaves it.
struct packed_piece {
    std::vector<std::uint8_t> bytes;
    std::uint32_t adler = 1;   // the checksum of the piece's uncompressed bytes
    std::size_t raw_size = 0;  // their number
};

struct compressor_freer {
    void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

// Compresses piece `index` from `raw` into `out`.
using piece_packer = std::function<void(std::size_t index, const std::vector<std::uint8_t>& raw, packed_piece& out)>;

// Fills and packs the pieces in batches on every core, each run of pieces with a packer of its
// own from `make_packer`, and hands each batch to `take` in order.
void in_batches(std::size_t count, const piece_filler& fill, const std::function<piece_packer()>& make_packer,
                const std::function<void(std::size_t, const packed_piece&)>& take)
{
    const auto threads = static_cast<std::size_t>(parallel_thread_count());
    const std::size_t batch = threads * PIECES_PER_THREAD;
    std::vector<packed_piece> packed(std::min(batch, count));
    for (std::size_t first = 0; first < count; first += batch) {
        const std::size_t pieces = std::min(batch, count - first);
        parallel_for(pieces, PIECES_PER_RUN, [&](std::size_t begin, std::size_t end) {
            const piece_packer pack = make_packer();
            std::vector<std::uint8_t> raw;
            for (std::size_t i = begin; i < end; ++i) {
                raw.clear();
                fill(first + i, raw);
                pack(first + i, raw, packed[i]);
            }
        });
        for (std::size_t i = 0; i < pieces; ++i) take(first + i, packed[i]);
    }
}

// zlib's deflate of one piece, ended at a byte boundary, or the end of the stream when `last`.
void deflate_piece(const std::vector<std::uint8_t>& raw, int level, bool last, packed_piece& out)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw out_of_memory_error("the compressor's working memory");
    const std::unique_ptr<z_stream, int (*)(z_stream*)> ender(&stream, deflateEnd);
    IMG_REQUIRE(raw.size() <= UINT_MAX);
    // A sync flush adds an empty stored block of five bytes; the bound leaves room for it.
    out.bytes.resize(deflateBound(&stream, static_cast<uLong>(raw.size())) + 16);
    stream.next_in = const_cast<Bytef*>(raw.data());
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = out.bytes.data();
    stream.avail_out = static_cast<uInt>(out.bytes.size());
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    IMG_REQUIRE(result == (last ? Z_STREAM_END : Z_OK) && stream.avail_in == 0);
    out.bytes.resize(out.bytes.size() - stream.avail_out);
    out.adler = static_cast<std::uint32_t>(adler32(1, raw.data(), static_cast<uInt>(raw.size())));
    out.raw_size = raw.size();
}

} // namespace

void zlib_pieces(std::size_t count, int level, const piece_filler& fill, const piece_taker& take)
{
    IMG_REQUIRE(level >= 1 && level <= 12);
    in_batches(
        count, fill,
        [&]() -> piece_packer {
            std::shared_ptr<libdeflate_compressor> compressor(libdeflate_alloc_compressor(level), compressor_freer());
            if (!compressor) throw out_of_memory_error("the compressor's working memory");
            return [compressor](std::size_t, const std::vector<std::uint8_t>& raw, packed_piece& out) {
                out.bytes.resize(libdeflate_zlib_compress_bound(compressor.get(), raw.size()));
                const std::size_t size = libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(),
                                                                  out.bytes.data(), out.bytes.size());
                IMG_REQUIRE(size > 0);
                out.bytes.resize(size);
            };
        },
        [&](std::size_t index, const packed_piece& piece) { take(index, piece.bytes.data(), piece.bytes.size()); });
}

void zlib_stream_of_pieces(std::size_t count, int level, const piece_filler& fill, const piece_taker& take)
{
    IMG_REQUIRE(level >= 0 && level <= 9);
    IMG_REQUIRE(count > 0);
    // The header of a stream with a 32 KiB window, its check bits making it a multiple of 31.
    const std::uint8_t header[2] = {0x78, 0x01};
    uLong adler = adler32(0, nullptr, 0);
    in_batches(
        count, fill,
        [&]() -> piece_packer {
            return [&](std::size_t index, const std::vector<std::uint8_t>& raw, packed_piece& out) {
                deflate_piece(raw, level, index + 1 == count, out);
            };
        },
        [&](std::size_t index, const packed_piece& piece) {
            if (index == 0) take(index, header, sizeof header);
            take(index, piece.bytes.data(), piece.bytes.size());
            adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.raw_size));
            if (index + 1 == count) {
                const std::uint8_t check[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                               static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
                take(index, check, sizeof check);
            }
        });
}
