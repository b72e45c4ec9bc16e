// The two work routines that R calls through the binding layer. They know nothing of R: paths come
// in as UTF-8 strings, console output goes through a writer that the binding supplies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace minkpix {

using PathList = std::vector<std::string>;

// Writes text to the R console as it stands (the binding passes it to Rprintf as data, "%s").
using ConsoleWriter = std::function<void(const std::string& text)>;

// A failed batch. `message` is the failure text; it is absent when the JPEG library abandoned the
// call through its fatal-error exit, which leaves no text to show.
struct DriverFailure {
    std::optional<std::string> message;
};

// nullopt: every file succeeded.
using DriverOutcome = std::optional<DriverFailure>;

// Which ancillary chunks (PNG) and markers (JPEG) an output keeps: "safe" those that change how the
// picture is shown, "all" strips every one, "none" keeps every one that stays valid.
enum class Strip : std::uint8_t { Safe, All, None };

// How one file ended when it did not fail.
enum class FileStatus : std::uint8_t {
    Optimized,  // a new file was written
    Unchanged,  // the input stays (or was copied) as it is: nothing smaller was found
    Skipped,    // the input stays (or was copied) as it is on purpose, e.g. an animated PNG
};

struct FileDone {
    FileStatus status = FileStatus::Optimized;
    std::string note;  // what the report line adds, e.g. "animated PNG left as it is"; may be empty
};

// One file's end: done, or failed with its message (a failed file is left as it was).
struct FileResult {
    std::optional<FileDone> done;
    std::optional<DriverFailure> failure;
    bool ok() const { return done.has_value(); }
};

// The per-file settings of the PNG work. `preserve` gives the output the input's permissions and
// times (on the lossy path too when `preserve_lossy`, which the user functions set).
struct PngSettings {
    std::int32_t level = 2;
    bool alpha = false;
    bool preserve = true;
    double lossy = 0;
    Strip strip = Strip::All;
    bool preserve_lossy = false;
};

// One PNG file through the engine (or the lossy step first when `lossy` > 0).
FileResult optimize_png_file(const std::string& input, const std::string& output, const PngSettings& settings);

// The per-file settings of the JPEG work in the user functions.
struct JpegSettings {
    double quality = 75;
    Strip strip = Strip::Safe;
    bool lossless = false;  // never decode the pixels: only the lossless rewrite
    bool preserve = true;   // the output gets the input's permissions and times
};

// One JPEG file, never larger than it was and never decoded and encoded again when its quality is
// already at or below `quality`: the lossless rewrite is taken then, and otherwise the smallest of the
// re-encode, the lossless rewrite and the input itself. The note says which path the file took.
FileResult optimize_jpeg_file(const std::string& input, const std::string& output, const JpegSettings& settings);

DriverOutcome minkpng_impl(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                           bool verbose, double lossy, const ConsoleWriter& console);

DriverOutcome minkjpg_impl(const PathList& input, const PathList& output, double quality, bool verbose,
                           const ConsoleWriter& console);

}  // namespace minkpix
