// Seams for the tests of the file layer: each is called at one point of a replacement and lets a
// test see the files there or make the step fail. Null in normal runs; production code never sets
// them, and nothing outside src/common and its tests includes this header.
#pragma once

#include <cstdint>
#include <string>

namespace minkpix::files_testing {

// Called by replace_file between writing the temporary file and renaming it over the target; a
// non-zero return is taken as the errno of a rename that failed.
using BeforeRenameSeam = int (*)(const std::string& temporary, const std::string& target);
void set_before_rename_seam(BeforeRenameSeam seam);

// Called by replace_file after each piece it copies into a file that has other hard links, with the
// bytes copied so far; a non-zero return is taken as the errno of a write that failed there.
using InPlaceCopySeam = int (*)(const std::string& target, std::uint64_t copied);
void set_in_place_copy_seam(InPlaceCopySeam seam);

}  // namespace minkpix::files_testing
