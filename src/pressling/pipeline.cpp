#include "pipeline.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "deflate/optimal_deflate.h"
#include "deflate/zlib_codec.h"
#include "deflate/zopfli.h"
#include "evaluate.h"
#include "filters.h"
#include "reduction/sequence.h"
#include "trial_pool.h"

namespace pressling {
namespace {

// Settings that follow from the options once per call.
struct DerivedSettings {
    DeflateLevel final_level;     // libdeflate's level and search for the stream that is written
    std::uint8_t ranking_level;   // libdeflate's cheaper level at which reductions and filters compete
    bool ranking_is_final;        // the ranking streams are already the final ones
    FilterSet reduction_filters;  // the filters every proposed reduction is measured with
};

DerivedSettings derive(const OptimizeOptions& options) {
    const DeflateLevel final_level(options.deflate_level, options.search_depth, options.nice_length);
    const auto ranking_level = std::min<std::uint8_t>(options.deflate_level, options.quick() ? 7 : 8);
    return {.final_level = final_level,
            .ranking_level = ranking_level,
            .ranking_is_final = final_level == DeflateLevel(ranking_level),
            .reduction_filters = options.filter_set.size() == 1 ? options.filter_set
                                                                : FilterSet{LineFilter::None, LineFilter::FewestPairs}};
}

FilterSet without(const FilterSet& set, const FilterSet& removed) {
    FilterSet out;
    for (LineFilter id : set)
        if (!removed.contains(id)) out.insert(id);
    return out;
}

// Compresses every candidate at `level` side by side, each capped at `limit` alone (never at another
// candidate's size, so that the result does not depend on which finished first), and returns those
// that fit, ranked by `beats`. Only the first keeps its stream, the only one that can be written: on
// a large image every stream kept beside it would cost about the size of the output. Whichever
// finishes first, the stream kept at the end is the best one's.
std::vector<TrialCandidate> compress_finalists(std::vector<TrialCandidate> finalists, DeflateLevel level,
                                               std::optional<std::uint64_t> limit, const OptimizeOptions& options,
                                               TrialPool& pool) {
    std::uint64_t largest = 0;
    for (const TrialCandidate& candidate : finalists)
        largest = std::max<std::uint64_t>(largest, candidate.image->data.size());
    std::mutex keeping;
    std::optional<std::size_t> kept;  // the best compressed so far, the one candidate holding a stream
    pool.run_within_memory(finalists.size(), largest, [&](std::size_t k, unsigned worker) {
        TrialCandidate& candidate = finalists[k];
        if (options.cancelled()) return;
        auto stream = compress_candidate(candidate, level, limit, pool.compression(worker));
        if (!stream) return;
        const std::lock_guard<std::mutex> lock(keeping);
        candidate.estimated_size = candidate.image->estimated_output_size(stream->size());
        candidate.compressed = true;
        if (kept && !beats(candidate, finalists[*kept])) return;
        if (kept) Bytes().swap(finalists[*kept].stream);
        candidate.stream.assign(stream->begin(), stream->end());
        kept = k;
    });
    std::vector<TrialCandidate> ranked;
    for (TrialCandidate& candidate : finalists) {
        if (!candidate.compressed) continue;
        auto place = ranked.begin();
        while (place != ranked.end() && !beats(candidate, *place)) ++place;
        ranked.insert(place, std::move(candidate));
    }
    return ranked;
}

// The thorough path's cheap ranking. libdeflate's greedy and lazy levels misjudge filters badly
// against its near-optimal parsing (on one RGBA logo, level 8's best three missed the final level's
// winner by 2 %; on photographs, level 6's best five missed it by up to 4.5 %), so every filter is
// ranked at level 10, the cheapest near-optimal level. Even there the order of filters that come
// within a few bytes in a thousand of each other is noise to the final level (on one photograph its
// winner was fifth at level 10, 0.4 % behind), so every filter within 1 % of level 10's best
// goes to the final level, not a fixed number.
constexpr std::uint8_t kNearOptimalLevel = 10;
constexpr std::uint64_t kFinalistGapPerMille = 10;

// Level 10's ranking of every filter is most of the densest level's search before zopfli. Level 8
// misjudges filters against it by a few per cent (5.8 % on one palette image whose winner it put
// second), so it only sends away the filters far behind its own best: more than
// `prerank_gap_per_mille` behind, and more than kPrerankSlackBytes, since on streams of a few hundred
// bytes level 8's order says little (on a 16-bit chessboard its best was 14 % ahead of level 12's
// winner). Returns the filters that stay, in the set's order.
constexpr std::uint8_t kPrerankLevel = 8;
constexpr std::uint64_t kPrerankSlackBytes = 256;

// Every filter of `filters` on `image` at `level`, ranked, without their streams: trials whose size
// alone chooses what follows.
std::vector<TrialCandidate> rank_every_filter(const ImagePtr& image, const FilterSet& filters, std::uint8_t level,
                                              const OptimizeOptions& options, TrialPool& pool) {
    TrialEvaluator ranking({.filters = filters,
                            .level = level,
                            .clean_alpha = options.clean_alpha,
                            .keep_stream = false,
                            .keep = filters.size(),
                            .cancel = options.cancel},
                           &pool);
    ranking.try_image(image);
    return std::move(ranking).ranked_candidates();
}

FilterSet close_at_prerank(const ImagePtr& image, const FilterSet& filters, const OptimizeOptions& options,
                           TrialPool& pool) {
    const std::vector<TrialCandidate> ranked = rank_every_filter(image, filters, kPrerankLevel, options, pool);
    if (ranked.empty()) return filters;
    const std::uint64_t best = ranked.front().estimated_size;
    const std::uint64_t close = best + std::max(best * options.prerank_gap_per_mille / 1000, kPrerankSlackBytes);
    FilterSet kept;
    for (LineFilter id : filters)
        for (const TrialCandidate& candidate : ranked)
            if (candidate.filter == id && candidate.estimated_size <= close) kept.insert(id);
    return kept;
}

// The ranked candidates of the thorough path at the final level: every filter at that level, or, with
// finalists, every filter at the near-optimal level and those close to its best (at most `finalists`
// of them) at the final level.
std::vector<TrialCandidate> final_candidates(const ImagePtr& image, FilterSet filters, const OptimizeOptions& options,
                                             const DerivedSettings& settings, std::optional<std::uint64_t> limit,
                                             TrialPool& pool) {
    const bool densest = options.zopfli_candidates > 0;
    const std::size_t keep = std::max<std::size_t>(options.zopfli_candidates, 1);
    const std::size_t finalists = std::max<std::size_t>(options.finalists, keep);
    if (options.finalists == 0 || settings.final_level.level <= kNearOptimalLevel || filters.size() <= keep) {
        TrialEvaluator evaluator({.filters = std::move(filters),
                                  .level = settings.final_level,
                                  .clean_alpha = options.clean_alpha,
                                  .keep_stream = true,
                                  .keep = keep,
                                  .cancel = options.cancel},
                                 &pool);
        // zopfli may well beat the input where libdeflate does not, so its candidates run uncapped.
        if (limit && !densest) evaluator.set_best_size(*limit);
        evaluator.try_image(image);
        return std::move(evaluator).ranked_candidates();
    }
    if (options.prerank_gap_per_mille > 0) filters = close_at_prerank(image, filters, options, pool);
    // The cheaper streams are not the final ones: the input's size says nothing about which will fit.
    std::vector<TrialCandidate> ranked = rank_every_filter(image, filters, kNearOptimalLevel, options, pool);
    if (ranked.empty()) return ranked;
    const std::uint64_t close =
        ranked.front().estimated_size + ranked.front().estimated_size * kFinalistGapPerMille / 1000;
    std::size_t count = 0;
    while (count < ranked.size() && count < finalists && (count < keep || ranked[count].estimated_size <= close))
        ++count;
    ranked.resize(count);
    return compress_finalists(std::move(ranked), settings.final_level, densest ? std::nullopt : limit, options, pool);
}

// The optimal encoder on the best candidate's lines, its stream kept when shorter than the one the
// candidate holds (it stops once it cannot be).
void replace_if_shorter(TrialCandidate& best, const OptimizeOptions& options, TrialPool& pool) {
    const Bytes lines = filtered_lines(best, pool.compression(0));
    const OptimalEffort effort{.passes = options.optimal_passes, .search_covered = options.optimal_search_covered};
    const std::uint64_t held = best.stream.size();
    auto stream = optimal_deflate(lines, effort, held > 0 ? std::optional<std::uint64_t>(held - 1) : std::nullopt,
                                  options.cancel);
    if (!stream) return;
    best.estimated_size = best.image->estimated_output_size(stream->size());
    best.stream = std::move(*stream);
}

// Thorough: every filter of the set competes on the image to encode at the final level (or through
// finalists, see final_candidates), and the densest level gives zopfli its best few.
std::optional<TrialCandidate> thorough_path(const ImagePtr& image, const OptimizeOptions& options,
                                            const DerivedSettings& settings, std::optional<std::uint64_t> limit,
                                            TrialPool& pool) {
    FilterSet filters = options.filter_set;
    if (filters.empty()) {
        const bool whole_bytes =
            image->header.bit_depth == BitDepth::Eight || image->header.bit_depth == BitDepth::Sixteen;
        filters.insert(whole_bytes ? LineFilter::FewestPairs : LineFilter::None);
    }
    std::vector<TrialCandidate> ranked = final_candidates(image, std::move(filters), options, settings, limit, pool);
    if (ranked.empty()) return std::nullopt;
    if (options.optimal_passes > 0 && !options.cancelled()) replace_if_shorter(ranked.front(), options, pool);
    if (options.zopfli_candidates == 0) return std::move(ranked.front());

    ranked.resize(std::min<std::size_t>(ranked.size(), options.zopfli_candidates));
    // libdeflate's lengths misjudge a palette image's unfiltered indices against a filter's small
    // steps, whose long repeats only zopfli's far longer search finds. On a large palette background
    // zopfli packed level 6's Sub lines longer than libdeflate had, and the unfiltered lines 1 %
    // shorter. Only palette images whose winner is filtered pay the second run of zopfli
    // (bench/REPORT.md).
    if (ranked.front().image->header.color_type.is(ColorKind::Indexed) && ranked.front().filter != LineFilter::None) {
        TrialCandidate unfiltered;
        unfiltered.image = ranked.front().image;
        unfiltered.clean_alpha = ranked.front().clean_alpha;
        ranked.push_back(std::move(unfiltered));
    }
    std::vector<Bytes> streams(ranked.size());
    // Several candidates run side by side; a single one (a pool of one runs it here) spreads its
    // master blocks over the threads instead.
    BlockRunner run_blocks;
    if (ranked.size() == 1)
        run_blocks = [&pool](std::size_t count, const std::function<void(std::size_t)>& task) {
            pool.run(count, [&task](std::size_t k, unsigned) { task(k); });
        };
    pool.run(ranked.size(), [&](std::size_t k, unsigned worker) {
        if (options.cancelled()) return;
        const Bytes filtered = filtered_lines(ranked[k], pool.compression(worker));
        // The unfiltered lines have no stream yet (an estimated size of 0), so their size alone sets
        // zopfli's effort: on the palette background that gave 5 passes, not the 3 of the Sub lines'
        // packing, and 381 bytes fewer for the same time.
        ZopfliEffort effort = zopfli_effort(filtered.size(), ranked[k].estimated_size);
        if (options.zopfli_iterations > 0) effort.iterations = options.zopfli_iterations;
        if (auto stream = zopfli_deflate(filtered, effort, options.cancel, run_blocks)) streams[k] = std::move(*stream);
    });
    std::optional<std::size_t> winner;
    std::uint64_t smallest = ranked.front().estimated_size;
    for (std::size_t k = 0; k < ranked.size(); ++k) {
        if (streams[k].empty()) continue;  // cancelled before it ran
        const std::uint64_t estimated = ranked[k].image->estimated_output_size(streams[k].size());
        // On a tie the better-ranked candidate stays, whichever back end made it.
        if (estimated < smallest) smallest = estimated, winner = k;
    }
    if (!winner) return std::move(ranked.front());
    TrialCandidate result = std::move(ranked[*winner]);
    result.stream = std::move(streams[*winner]);
    result.compressed = true;
    result.estimated_size = smallest;
    return result;
}

// Quick: the remaining filters at the ranking level, then the final level spent once on the winner.
std::optional<TrialCandidate> quick_path(const ImagePtr& image, std::optional<TrialCandidate> candidate,
                                         const OptimizeOptions& options, const DerivedSettings& settings,
                                         std::optional<std::uint64_t> limit, TrialPool& pool, TrialMemo& memo) {
    const FilterSet filters = candidate ? without(options.filter_set, settings.reduction_filters) : options.filter_set;
    if (!filters.empty()) {
        TrialEvaluator evaluator({.filters = filters,
                                  .level = settings.ranking_level,
                                  .clean_alpha = options.clean_alpha,
                                  .keep_stream = settings.ranking_is_final,
                                  .memo = &memo,
                                  .cancel = options.cancel},
                                 &pool);
        if (candidate) evaluator.set_best_size(candidate->estimated_size);
        evaluator.try_image(image);
        if (auto filtered = std::move(evaluator).best_candidate()) candidate = std::move(filtered);
    }
    if (!candidate || options.cancelled()) return candidate;

    if (!candidate->compressed) {
        if (auto stream = compress_candidate(*candidate, settings.final_level, limit, pool.compression(0))) {
            candidate->estimated_size = candidate->image->estimated_output_size(stream->size());
            candidate->stream.assign(stream->begin(), stream->end());
            candidate->compressed = true;
        }
    }
    if (candidate->compressed && options.optimal_passes > 0 && !options.cancelled())
        replace_if_shorter(*candidate, options, pool);
    return candidate;
}

// The image whose filters a pass searched, and on which path.
struct SearchedImage {
    ImagePtr image;
    bool quick = false;

    // The search is deterministic: the same image on the same path finds the same stream again.
    bool repeats(const RawImage& other, bool other_quick) const {
        if (!image || quick != other_quick) return false;
        return image.get() == &other || (image->header == other.header && image->data == other.data);
    }
};

// One pass: the reductions of `image` compete, then the filters on the winner. A pass whose reductions
// pick the image an earlier pass already searched ends there: it would only find that pass's stream.
// `memo` serves the quick path's trials of every pass.
std::optional<TrialCandidate> optimize_once(const ImagePtr& image, const OptimizeOptions& options,
                                            const DerivedSettings& settings, std::optional<std::uint64_t> limit,
                                            TrialPool& pool, SearchedImage& searched, TrialMemo& memo) {
    TrialEvaluator reductions({.filters = settings.reduction_filters,
                               .level = settings.ranking_level,
                               .clean_alpha = false,
                               .keep_stream = settings.ranking_is_final,
                               .memo = options.quick() ? &memo : nullptr,
                               .cancel = options.cancel},
                              &pool);
    const ImagePtr baseline =
        run_reductions(image, options, [&reductions](const ImagePtr& proposed) { reductions.try_image(proposed); });
    std::optional<TrialCandidate> proposal = std::move(reductions).best_candidate();
    const ImagePtr to_encode = proposal ? proposal->image : baseline;

    const bool quick = options.quick() && (proposal || options.filter_set.size() >= 2);
    if (searched.repeats(*to_encode, quick)) return std::nullopt;
    searched = {to_encode, quick};
    std::optional<TrialCandidate> result =
        quick ? quick_path(to_encode, std::move(proposal), options, settings, limit, pool, memo)
              : thorough_path(to_encode, options, settings, limit, pool);

    // Equal to the input is no gain.
    if (!result || !result->compressed || (limit && result->estimated_size >= *limit)) return std::nullopt;
    return result;
}

// How many passes at most look for a smaller file in the winner of the pass before.
constexpr int kMaxPasses = 4;

}  // namespace

std::optional<ImageStageResult> optimize_image(const ImagePtr& image, const OptimizeOptions& options,
                                               std::optional<std::uint64_t> limit) {
    const DerivedSettings settings = derive(options);
    TrialPool pool(options.threads);

    SearchedImage searched;
    TrialMemo memo;
    std::optional<TrialCandidate> result = optimize_once(image, options, settings, limit, pool, searched, memo);
    // The reductions are not idempotent: a reduced image can propose forms that its source did not, and
    // ranks its own filters afresh. The output must be its own fixed point (the same level run on it
    // finds nothing smaller), so a winner in a new form is run again, as its file would be, until a
    // pass finds nothing smaller. A winner in the input's own form would only repeat the first pass.
    ImagePtr source = image;
    for (int pass = 1; pass < kMaxPasses && result && result->image != source && !options.cancelled(); ++pass) {
        source = result->image;
        auto again = optimize_once(source, options, settings, result->estimated_size, pool, searched, memo);
        if (!again) break;
        result = std::move(again);
    }
    if (!result) return std::nullopt;
    return ImageStageResult{std::move(result->image), std::move(result->stream), result->filter};
}

Bytes optimize_png(ParsedPng parsed, const OptimizeOptions& options) {
    std::optional<std::uint64_t> limit;
    if (!options.force_output) limit = parsed.idat_size() + parsed.raw->header.key_chunk_size();

    const PngMetadata& metadata = parsed.metadata;
    const auto written = [&](const RawImage& image, std::span<const std::uint8_t> stream) {
        const auto kept = chunks_for_output(metadata.chunks, options.strip, metadata.header, image.header);
        return write_png(image, stream, kept);
    };
    // A kept ICC profile is a grey or a colour profile, valid only for images of its own family.
    OptimizeOptions effective = options;
    if (policy_pins_color_family(metadata.chunks, options.strip)) effective.reduce_grayscale = false;

    if (auto result = optimize_image(parsed.raw, effective, limit)) return written(*result->image, result->stream);
    // Nothing beat the input: its own stream goes back out, not recompressed.
    return written(*parsed.raw, parsed.joined_idat());
}

}  // namespace pressling
