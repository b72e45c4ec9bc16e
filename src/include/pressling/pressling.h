// pressling, the package's lossless PNG optimisation engine. This is its whole public surface, and
// the only header of the engine that code outside it includes: the options record with its presets,
// the size limit on decoded images, and the entry operations. Nothing here knows of R.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "common/limits.h"
#include "common/result.h"
#include "common/strip_policy.h"

namespace pressling {

// The engine speaks the package's error model: every fallible operation returns a Result, whose
// error is an Error of the shared table.
using minkpix::Bytes;
using minkpix::Error;
using minkpix::ErrorKind;
using minkpix::ok_status;
using minkpix::Result;
using minkpix::Status;
using minkpix::StripPolicy;
using minkpix::Unit;

// ---- Limits ----

// The decoded-size limit, shared with the other decoders of the package.
using minkpix::kMaxDecodedImageBytes;

// ---- Options ----

// Filter ids: 0..4 are the PNG standard's filter types, 5..9 strategies choosing one per line.
enum class LineFilter : std::uint8_t {
    None = 0,
    Sub = 1,
    Up = 2,
    Average = 3,
    Paeth = 4,
    SmallestMagnitude = 5,
    ByteEntropy = 6,
    FewestPairs = 7,
    PairEntropy = 8,
    TrialDeflate = 9,
};

// A set of filter ids that keeps insertion order; inserting an id already present changes nothing.
class FilterSet {
public:
    FilterSet() = default;
    FilterSet(std::initializer_list<LineFilter> ids) {
        for (LineFilter id : ids) insert(id);
    }
    void insert(LineFilter id) {
        if (!contains(id)) ids_.push_back(id);
    }
    bool contains(LineFilter id) const {
        for (LineFilter x : ids_)
            if (x == id) return true;
        return false;
    }
    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    auto begin() const { return ids_.begin(); }
    auto end() const { return ids_.end(); }
    friend bool operator==(const FilterSet&, const FilterSet&) = default;

private:
    std::vector<LineFilter> ids_;
};

enum class InterlaceTarget : std::uint8_t { Keep, NonInterlaced };

// Orders of an indexed image's palette that the reductions propose beside the brightness order; the
// compressed size of each decides. The first three put translucent entries first and break ties by
// colour value, so that they do not depend on how the input happened to number its palette.
enum class PaletteSort : std::uint8_t {
    Frequency,        // the most used entries first
    ColourWalk,       // from the most used entry on to the nearest colour not yet placed, each step
    FirstUse,         // in order of first appearance in the pixels
    Adjacency,        // a path through the entries along the pairs that most often touch in the image
    AdjacencyGrowth,  // a path grown from the pair that most often touches, at whichever end fits
};

struct OptimizeOptions {
    FilterSet filter_set;
    std::uint8_t deflate_level = 11;  // libdeflate's level, 0..12, of the streams written
    // The match search of the streams written, in place of the level's own (libdeflate's search depth
    // and nice match length; 0 keeps the level's). Trials at cheaper levels keep their level's.
    std::uint16_t search_depth = 0;
    std::uint16_t nice_length = 0;
    // Rank filters and reductions at a cheaper level first and spend the final level on the winner
    // only. It takes effect below libdeflate's top level only: see quick().
    bool quick_evaluation = true;
    bool clean_alpha = false;
    // Which ancillary chunks reach the output. Safe keeps those that change how the picture is shown
    // (colour space and profile, dynamic range, physical size); None every chunk that stays true for
    // the new file. Chunks tied to the image's format are rewritten for the format the engine chose.
    StripPolicy strip = StripPolicy::All;
    InterlaceTarget interlace_target = InterlaceTarget::NonInterlaced;
    bool reduce_bit_depth = true;
    bool reduce_color_type = true;
    bool reduce_palette = true;
    bool reduce_grayscale = true;
    // The palette orders proposed beside the brightness order (needs reduce_palette).
    std::vector<PaletteSort> palette_sorts;
    bool force_output = false;
    // The thorough path ranks its filters at libdeflate's level 10 first and spends the final level
    // (when above 10) only on those close to the ranking's best, at most this many (0: every filter
    // at the final level).
    std::uint8_t finalists = 0;
    // With finalists, the filters more than this many per mille behind the best at a cheaper level
    // leave before the ranking at level 10 (0: every filter is ranked there).
    std::uint16_t prerank_gap_per_mille = 0;
    // How many of the final trials' best candidates zopfli compresses once more (0: none). Only the
    // thorough path reads it.
    std::uint8_t zopfli_candidates = 0;
    // zopfli's optimisation passes over each block (0: by the lines' size and packing, see zopfli_effort).
    std::uint8_t zopfli_iterations = 0;
    // The parsing passes of the engine's own optimal encoder over the winner's lines, whose stream it
    // replaces when shorter (on the thorough path before zopfli runs; 0: it does not run).
    std::uint8_t optimal_passes = 0;
    // Whether that encoder also searches the positions inside its longest matches: denser, slower.
    bool optimal_search_covered = false;
    // How many threads one file's trials may run on, the caller's included. The output is the same
    // whatever the number.
    unsigned threads = 1;
    // Set by another thread to abandon the work: no further trial starts, and the entry points return
    // the cancelled error instead of a result. Not owned; none means the work cannot be cancelled.
    const std::atomic<bool>* cancel = nullptr;

    bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

    // Quick evaluation is in effect only below libdeflate's top level; a run without it is thorough.
    // Every choice between the quick and the thorough path asks this.
    bool quick() const { return quick_evaluation && deflate_level < 12; }

    friend bool operator==(const OptimizeOptions&, const OptimizeOptions&) = default;
};

// Levels 0..6 are the presets; every other value gives the record of level 6.
OptimizeOptions preset_options(std::uint8_t level);

// The densest level of the user functions: level 6's search, then zopfli on its best candidates.
inline constexpr unsigned kDensestLevel = 7;

// The record for a level of the user functions, 0 to kDensestLevel; above it, the densest level's.
OptimizeOptions level_options(unsigned level);

// ---- Entry operations ----

// What the engine made of a PNG.
enum class Outcome : std::uint8_t {
    Optimized,  // smaller bytes were found (or `force_output` asked for the engine's own)
    Unchanged,  // nothing smaller was found: the bytes are the input's
    Skipped,    // an animation, whose frames a still-image engine would lose: the bytes are the input's
};

struct OptimizedPng {
    Bytes bytes;
    Outcome outcome = Outcome::Unchanged;
};

// The optimised PNG, or a copy of the input bytes when the result is not strictly smaller or the
// input is an animation; the outcome says which. Fewer than eight bytes fail as InputTooSmall, eight
// that are not the signature as InvalidPngHeader.
Result<OptimizedPng> optimize_in_memory(std::span<const std::uint8_t> png, const OptimizeOptions& options);

// What a PNG says beside its pixels: its header, its ancillary chunks and whether it is animated.
// Callers only hold it and hand it back; the engine alone looks inside.
struct PngMetadata;

// The metadata of a PNG file held in memory, checked as a full read checks it but without decoding
// the image data.
Result<std::shared_ptr<const PngMetadata>> read_png_metadata(std::span<const std::uint8_t> file);

// Whether the file the metadata came from is an animation, whose frames a still-image engine would lose.
bool is_animated(const PngMetadata& metadata);

// optimize_in_memory for a PNG made from another one (a quantised copy): the chunks that the policy
// keeps come from `source`, the original's metadata.
Result<OptimizedPng> optimize_in_memory(std::span<const std::uint8_t> png, const OptimizeOptions& options,
                                        const PngMetadata& source);

}  // namespace pressling
