// The drivers' seams for tests, and nothing else: each runs at one moment of a file's step so that a
// test can play a faulty engine or another writer right there. Empty in production, where nothing
// includes this header.
#pragma once

#include <functional>
#include <string>

#include "common/bytes.h"

namespace minkpix::drivers_testing {

// Runs on every output that could be checked, right before its check (or where the check would be,
// when the batch checks nothing), so that a test can spoil it the way a faulty engine would.
using OutputSeam = std::function<void(Bytes& output)>;
void set_output_seam(OutputSeam seam);

// Runs on the worker right after a file's output was written, so that a test can play another
// writer of the same output at that very moment.
using WriteSeam = std::function<void(const std::string& output)>;
void set_write_seam(WriteSeam seam);

}  // namespace minkpix::drivers_testing
