// minkjpg_impl's way with a JPEG file, decoded and encoded again at one quality or copied unchanged at
// quality 100 and above, and the routine itself over the batch engine.
#include <cfloat>
#include <cmath>
#include <string>
#include <utility>

#include "batch.h"
#include "common/files.h"
#include "drivers/drivers.h"
#include "file_jobs.h"
#include "jpeg_codec.h"
#include "jpeg_file.h"

namespace minkpix::drivers {

int whole_quality(double quality) {
    if (std::isnan(quality) || quality <= 0) return 0;
    if (quality >= 100) return 100;
    return static_cast<int>(quality);
}

Status minkjpg_impl(const PathList& input, const PathList& output, double quality, bool verbose,
                    const ConsoleWriter& console, const InterruptCheck& interrupted) {
    BatchOptions options;
    options.kind = ImageKind::Jpeg;
    options.quality = quality;
    options.jpeg_reencode = true;
    return run_until_failure(input, output, options, verbose, console, interrupted);
}

}  // namespace minkpix::drivers
