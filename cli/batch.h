#pragma once

#include "blur_photo.h"

#include <cstddef>
#include <string>
#include <vector>

// A photo of a batch and the file its result goes to.
struct batch_photo {
    photo_request request;
    std::string output;
};

// How many photos run at once by default: one for every 2 cores, so that each photo's blur is
// still shared by two threads or more, and at most one for every GiB of available memory; at
// least one, and never more than there are photos.
int default_jobs(std::size_t photos);

// Blurs every photo in a worker process of its own, `jobs` at once, each worker's engine
// sharing the cores among `jobs` (unless MARVANE_THREADS sets the threads of each), and writes
// each result as soon as it is done. Prints one progress line for the batch on a terminal, a
// line "PHOTO: REASON" for each photo that fails while the others go on, the warnings and
// --timings lines likewise. Returns the number of photos that failed.
std::size_t run_batch(const std::vector<batch_photo>& photos, int jobs, bool timings);
