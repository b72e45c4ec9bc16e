// The options record that every engine operation takes, and the presets that build it from an
// optimisation level.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "deflate/deflater.h"

namespace pressling {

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

// Which ancillary chunks reach the output. KeepSafe keeps those that change how the picture is shown
// (colour space and profile, dynamic range, physical size); KeepAll every chunk that stays true for
// the new file. Chunks tied to the image's format are rewritten for the format the engine chose.
enum class ChunkPolicy : std::uint8_t { KeepAll, DropAllAncillary, KeepSafe };
enum class InterlaceTarget : std::uint8_t { Keep, NonInterlaced };

struct OptimizeOptions {
    FilterSet filter_set;
    DeflaterChoice deflater;
    bool quick_evaluation = true;
    bool clean_alpha = false;
    ChunkPolicy chunk_policy = ChunkPolicy::DropAllAncillary;
    InterlaceTarget interlace_target = InterlaceTarget::NonInterlaced;
    bool reduce_bit_depth = true;
    bool reduce_color_type = true;
    bool reduce_palette = true;
    bool reduce_grayscale = true;
    bool recode_idat = true;
    bool scale_16_to_8 = false;
    bool ignore_crc_errors = false;
    bool force_output = false;
    std::optional<std::chrono::milliseconds> time_limit;
    // How many of the final trials' best candidates zopfli compresses once more (0: none). Only the
    // thorough path reads it.
    std::uint8_t zopfli_candidates = 0;
    // How many threads one file's trials may run on, the caller's included. The output is the same
    // whatever the number.
    unsigned threads = 1;
    // Set by another thread to abandon the work: no further trial starts, and the entry points return
    // the cancelled error instead of a result. Not owned; none means the work cannot be cancelled.
    const std::atomic<bool>* cancel = nullptr;

    bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

    // Quick evaluation is in effect only below libdeflate's top level; a run without it is thorough.
    bool quick() const { return quick_evaluation && deflater.level < 12; }

    friend bool operator==(const OptimizeOptions&, const OptimizeOptions&) = default;
};

// Levels 0..6 are the presets; every other value gives the record of level 6.
OptimizeOptions preset_options(std::uint8_t level);

// The densest level of the user functions: level 6's search, then zopfli on its best candidates.
inline constexpr unsigned kDensestLevel = 7;

// The record for a level of the user functions, 0 to kDensestLevel; above it, the densest level's.
OptimizeOptions level_options(unsigned level);

}  // namespace pressling
