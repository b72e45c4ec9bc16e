// One JPEG file as the user functions treat it (the choice itself is the JPEG code's), minkjpg_impl's
// way with one (decoded and encoded again at one quality, or copied unchanged at quality 100 and
// above), and the routine itself over the batch engine.
#include <cfloat>
#include <cmath>
#include <string>
#include <utility>

#include "report.h"
#include "common/files.h"
#include "drivers/drivers.h"
#include "cache.h"
#include "file_jobs.h"
#include "step.h"
#include "jpeg/jpeg.h"

namespace minkpix::drivers {

Status minkjpg_impl(const PathList& input, const PathList& output, double quality, bool verbose,
                    const ConsoleWriter& console, const InterruptCheck& interrupted) {
    BatchOptions options;
    options.kind = ImageKind::Jpeg;
    options.quality = quality;
    options.jpeg_reencode = true;
    return run_until_failure(input, output, options, verbose, console, interrupted);
}

}  // namespace minkpix::drivers
