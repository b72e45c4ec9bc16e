// What the batch engine decides beside running the files: how the threads are shared among them.
#pragma once

#include <cstddef>

namespace minkpix::drivers {

// How many threads the trials of file `index` of `count` get when `threads` work on the batch: one
// while there are files enough to keep every thread busy, then the threads of the workers that ran
// out of files, shared among the files still to start.
[[nodiscard]] unsigned threads_per_file(int threads, std::size_t count, std::size_t index);

}  // namespace minkpix::drivers
