#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Deflate on every core. A picture is cut into pieces (strips of rows) that the workers fill
// and compress at once; the compressed pieces come back in order, a batch at a time, so that
// only a few of them are held at once.

// Puts the uncompressed bytes of piece `index` into `bytes`, a buffer of the worker's own that
// it resizes as it needs. Called from several threads at once.
using piece_filler = std::function<void(std::size_t index, std::vector<std::uint8_t>& bytes)>;
// Receives the compressed bytes of piece `index`, in increasing order, on the calling thread.
using piece_taker = std::function<void(std::size_t index, const std::uint8_t* data, std::size_t size)>;

// Compresses `count` pieces into zlib streams of their own (RFC 1950, as TIFF's deflate strips
// hold them) with libdeflate at `level` (1..12). Throws out_of_memory_error; whatever `fill`
// or `take` throw passes through.
void zlib_pieces(std::size_t count, int level, const piece_filler& fill, const piece_taker& take);

// Compresses `count` pieces into one zlib stream (as a PNG's image data is) with zlib at
// `level` (0..9): each piece is deflated on its own and ended at a byte boundary with an empty
// stored block, as parallel gzip tools do, and the last one ends the stream, so that any
// inflater reads the whole as one. `take` gets the stream's bytes in order, the zlib header
// with the first piece and the checksum after the last. Throws as zlib_pieces.
void zlib_stream_of_pieces(std::size_t count, int level, const piece_filler& fill, const piece_taker& take);
