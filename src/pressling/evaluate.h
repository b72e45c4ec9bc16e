// The trial evaluator: measures proposed images by filtering and compressing them for real, and
// keeps the best. One evaluator serves one stage of one call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "filters.h"
#include "png/raw_image.h"
#include "pressling/pressling.h"
#include "trial_pool.h"

namespace pressling {

struct TrialCandidate {
    ImagePtr image;
    Bytes stream;  // the compressed stream when `compressed`, else empty: see filtered_lines()
    bool compressed = false;
    std::uint64_t estimated_size = 0;  // stream length + key chunk size of `image`
    LineFilter filter = LineFilter::None;
    bool clean_alpha = false;    // whether the filter was allowed to rewrite transparent pixels
    std::uint64_t sequence = 0;  // how many images the evaluator had been given before this one
    LineChoices line_choices;    // a strategy's choices in its trial, to filter the lines again quickly
};

// The scan lines of a candidate, filtered again as its trial filtered them. Candidates do not keep
// them: on a large image every kept copy costs the size of the image, and filtering is cheap beside
// the compression that follows.
[[nodiscard]] Bytes filtered_lines(const TrialCandidate& candidate, CompressionContext& compression);

// The image filtered with `filter` and compressed at libdeflate level `level` under `cap`, as
// CompressionContext::compress() would compress filter_image_data()'s lines. An image whose filtered
// lines pass kWholeFilteredBytes is filtered and compressed kFilteredPieceBytes at a time instead, so
// that no filtered copy of it is held whole; its stream is then one of joined pieces (see
// compress_pieces). The stream lives in `compression` until its next call.
// `replay` and `record` as for filter_image_data().
[[nodiscard]] Result<std::span<const std::uint8_t>> compress_filtered(
    const RawImage& image, LineFilter filter, bool clean_alpha, DeflateLevel level, std::optional<std::uint64_t> cap,
    CompressionContext& compression, std::span<const std::uint8_t> replay = {}, LineChoices* record = nullptr);
// compress_filtered() for a candidate, whose trial's choices it replays.
[[nodiscard]] Result<std::span<const std::uint8_t>> compress_candidate(const TrialCandidate& candidate,
                                                                       DeflateLevel level,
                                                                       std::optional<std::uint64_t> cap,
                                                                       CompressionContext& compression);
// The length of compress_filtered()'s stream, for a trial that keeps none: a large image's stream is
// measured a piece at a time and never held whole.
[[nodiscard]] Result<std::uint64_t> compressed_length(const RawImage& image, LineFilter filter, bool clean_alpha,
                                                      DeflateLevel level, std::optional<std::uint64_t> cap,
                                                      CompressionContext& compression, LineChoices* record = nullptr);
// About the memory a trial on `image` holds beside the image while it runs (TrialPool::run_within_memory).
[[nodiscard]] std::uint64_t trial_memory(const RawImage& image, bool keep_stream);
// A filtered copy up to this size costs less than the memory a thread may take beside the image, and
// keeps the stream of one piece; every image of the benchmark's real files stays below it.
inline constexpr std::uint64_t kWholeFilteredBytes = std::uint64_t{32} << 20;
// Small beside a large image (a 64-megapixel photo decodes to 183 MiB), large beside libdeflate's
// blocks and its 32 KiB window, so that the pieces' joins cost next to nothing.
inline constexpr std::size_t kFilteredPieceBytes = std::size_t{8} << 20;

// What the measuring trials of one call found, kept across its evaluators and passes. A strategy
// often picks on every line the very filter type that a plain filter (or another strategy) uses, and
// reductions and the passes of the fixed point propose the same image again: the same lines of the
// same pixels make the same stream, so a trial whose lines are those of one measured before takes
// that trial's outcome instead of compressing them again. Images are told apart by their header and
// a 128-bit digest of their pixels, so that no image is held for the memo's sake. Safe to share
// between threads; an outcome taken from here is the one compressing would give, so results never
// depend on which trial ran first.
class TrialMemo {
public:
    // Which image a trial measures, for find() and remember().
    struct Key {
        ImageHeader header;
        std::array<std::uint64_t, 2> digest{};
        friend bool operator==(const Key&, const Key&) = default;
    };
    static Key key(const RawImage& image);

    // The filter type of every line of `image` filtered with `filter`, given the strategy's recorded
    // `choices`; empty where the lines are not told by their types alone (transparent pixels
    // rewritten, an interlaced image, a strategy without a record).
    static LineChoices line_types(const RawImage& image, LineFilter filter, bool clean_alpha,
                                  const LineChoices& choices);

    // The stream length of `lines` on the image at `level` when a trial before tells it under `cap`:
    // the length, or DeflatedDataTooLong when it is known not to fit; none when only compressing can
    // tell.
    [[nodiscard]] std::optional<Result<std::uint64_t>> find(const Key& image, const LineChoices& lines,
                                                            const DeflateLevel& level,
                                                            std::optional<std::uint64_t> cap) const;
    // What compressing `lines` on the image under `cap` gave.
    void remember(const Key& image, LineChoices lines, const DeflateLevel& level, std::optional<std::uint64_t> cap,
                  const Result<std::uint64_t>& outcome);

private:
    struct Entry {
        Key image;
        LineChoices lines;
        DeflateLevel level;
        bool fits;
        std::uint64_t length;  // the stream's length when it fits, else the cap it passed
    };
    // Where the entry of `lines` on `image` at `level` is; entries_.size() when there is none.
    std::size_t index(const Key& image, const LineChoices& lines, const DeflateLevel& level) const;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The order in which candidates compete: smaller output, then less raw data, then the lower filter
// id; among full ties the later image wins.
bool beats(const TrialCandidate& challenger, const TrialCandidate& best);

// How an evaluator measures.
struct TrialSettings {
    FilterSet filters;       // every image is filtered with each of these
    DeflateLevel level = 6;  // libdeflate's level for the trial streams
    bool clean_alpha = false;
    // Whether candidates keep their stream: only worth it when the trial level is the final one.
    bool keep_stream = false;
    // How many of the best candidates are ranked (at least one); trials are cut short only once they
    // cannot enter that ranking.
    std::size_t keep = 1;
    // Outcomes of the call's earlier trials, consulted and extended by trials that keep no stream.
    // Not owned; none measures every trial.
    TrialMemo* memo = nullptr;
    // Once set, no further trial starts. Not owned; none means the trials cannot be cancelled.
    const std::atomic<bool>* cancel = nullptr;
};

// With a pool of several threads the evaluator queues images and runs the trials of as many images as
// the pool has threads side by side; the ranking comes out the same as one thread's, because a trial
// only ever loses to a cap that a ranked candidate set, and ranked candidates are ordered by `beats`
// alone. Queued images stay alive until their trials ran, so at most that many are held at a time.
class TrialEvaluator {
public:
    // Without a pool every trial runs on the caller, with a compression context of the evaluator's own.
    explicit TrialEvaluator(TrialSettings settings, TrialPool* pool = nullptr);

    // Filters and compresses `image` with every filter id, under the running best size as cap.
    void try_image(const ImagePtr& image);
    // Lowers the running best size (never raises it).
    void set_best_size(std::uint64_t size);
    // Ends the evaluator's life: hands over the best candidate, if any.
    std::optional<TrialCandidate> best_candidate() &&;
    // Ends the evaluator's life: hands over the ranked candidates, best first.
    std::vector<TrialCandidate> ranked_candidates() &&;

private:
    struct QueuedImage {
        ImagePtr image;
        std::uint64_t sequence;
        TrialMemo::Key key;  // only with a memo
    };
    void run_queued();
    void run_trial(const QueuedImage& queued, LineFilter id, CompressionContext& compression);
    // The stream length of a trial that keeps no stream, from the memo where it tells, recording the
    // strategy's line choices in `choices`.
    Result<std::uint64_t> measured_length(const QueuedImage& queued, LineFilter id, CompressionContext& compression,
                                          LineChoices& choices) const;
    // The cap of the next trial: the size set from outside or the estimated size of the last ranked
    // candidate once the ranking is full, whichever is smaller.
    std::optional<std::uint64_t> cap() const;
    void rank(TrialCandidate candidate);

    TrialSettings settings_;
    std::optional<TrialPool> own_pool_;
    TrialPool* pool_;
    std::vector<QueuedImage> queued_;
    std::uint64_t next_sequence_ = 0;
    std::optional<std::uint64_t> size_limit_;
    mutable std::mutex ranking_;          // guards the ranking while trials run side by side
    std::vector<TrialCandidate> ranked_;  // best first, at most settings_.keep
};

}  // namespace pressling
