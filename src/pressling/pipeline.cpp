#include "pipeline.h"

#include <algorithm>
#include <utility>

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
    std::uint8_t final_level;       // L
    std::uint8_t evaluation_level;  // E
    bool final_at_eval;             // evaluation streams are already final
    FilterSet evaluation_filters;
};

DerivedSettings derive(const OptimizeOptions& options) {
    DerivedSettings s;
    s.final_level = options.deflate_level;
    s.evaluation_level = std::min<std::uint8_t>(s.final_level, options.quick() ? 7 : 8);
    s.final_at_eval = s.evaluation_level == s.final_level;
    s.evaluation_filters =
        options.filter_set.size() == 1 ? options.filter_set : FilterSet{LineFilter::None, LineFilter::FewestPairs};
    return s;
}

FilterSet without(const FilterSet& set, const FilterSet& removed) {
    FilterSet out;
    for (LineFilter id : set)
        if (!removed.contains(id)) out.insert(id);
    return out;
}

// Every filter of the set, compressed at the final level on the image to encode.
std::optional<TrialCandidate> full_path(const ImagePtr& image, const OptimizeOptions& options,
                                        const DerivedSettings& settings, std::optional<std::uint64_t> limit,
                                        TrialPool& pool) {
    FilterSet filters = options.filter_set;
    if (filters.empty()) {
        const bool whole_bytes =
            image->header.bit_depth == BitDepth::Eight || image->header.bit_depth == BitDepth::Sixteen;
        filters.insert(whole_bytes ? LineFilter::FewestPairs : LineFilter::None);
    }
    const bool densest = options.zopfli_candidates > 0;
    TrialEvaluator evaluator(std::move(filters), settings.final_level, options.clean_alpha, true,
                             std::max<std::size_t>(options.zopfli_candidates, 1), options.cancel, &pool);
    // zopfli may well beat the input where libdeflate does not, so its candidates run uncapped.
    if (limit && !densest) evaluator.set_best_size(*limit);
    evaluator.try_image(image);
    std::vector<TrialCandidate> ranked = std::move(evaluator).ranked_candidates();
    if (ranked.empty()) return std::nullopt;
    TrialCandidate& best = ranked.front();
    if (!densest) return std::move(best);

    std::vector<Bytes> streams(ranked.size());
    pool.run(ranked.size(), [&](std::size_t k, unsigned worker) {
        if (options.cancelled()) return;
        const Bytes filtered =
            filter_image_data(*ranked[k].image, ranked[k].filter, options.clean_alpha, pool.compression(worker));
        if (auto stream = zopfli_deflate(filtered, zopfli_iterations(filtered.size()), options.cancel))
            streams[k] = std::move(*stream);
    });
    std::optional<std::size_t> winner;
    std::uint64_t smallest = best.estimated_size;
    for (std::size_t k = 0; k < ranked.size(); ++k) {
        if (streams[k].empty()) continue;  // cancelled before it ran
        const std::uint64_t estimated = ranked[k].image->estimated_output_size(streams[k].size());
        // On a tie the better-ranked candidate stays, whichever back end made it.
        if (estimated < smallest) smallest = estimated, winner = k;
    }
    if (!winner) return std::move(best);
    Bytes& winning_stream = streams[*winner];
    TrialCandidate result = std::move(ranked[*winner]);
    result.data = std::move(winning_stream);
    result.estimated_size = smallest;
    return result;
}

// Quick evaluation: the remaining filters at the evaluation level, then the final level spent once on
// the winner.
std::optional<TrialCandidate> fast_path(const ImagePtr& image, std::optional<TrialCandidate> candidate,
                                        const OptimizeOptions& options, const DerivedSettings& settings,
                                        std::optional<std::uint64_t> limit, TrialPool& pool) {
    const FilterSet filters = candidate ? without(options.filter_set, settings.evaluation_filters) : options.filter_set;
    if (!filters.empty()) {
        TrialEvaluator evaluator(filters, settings.evaluation_level, options.clean_alpha, settings.final_at_eval, 1,
                                 options.cancel, &pool);
        if (candidate) evaluator.set_best_size(candidate->estimated_size);
        evaluator.try_image(image);
        if (auto filtered = std::move(evaluator).best_candidate()) candidate = std::move(filtered);
    }
    if (!candidate || candidate->compressed || options.cancelled()) return candidate;

    if (auto stream = pool.compression(0).compress(candidate->data, settings.final_level, limit)) {
        candidate->estimated_size = candidate->image->estimated_output_size(stream->size());
        candidate->data.assign(stream->begin(), stream->end());
        candidate->compressed = true;
    }
    return candidate;
}

}  // namespace

std::optional<ImageStageResult> optimize_image(const ImagePtr& image, const OptimizeOptions& options,
                                               std::optional<std::uint64_t> limit) {
    const DerivedSettings settings = derive(options);
    TrialPool pool(options.threads);

    TrialEvaluator reductions(settings.evaluation_filters, settings.evaluation_level, false, settings.final_at_eval, 1,
                              options.cancel, &pool);
    const ImagePtr baseline =
        run_reductions(image, options, [&reductions](const ImagePtr& proposed) { reductions.try_image(proposed); });
    std::optional<TrialCandidate> proposal = std::move(reductions).best_candidate();
    const ImagePtr to_encode = proposal ? proposal->image : baseline;

    const bool fast = options.quick() && (proposal || options.filter_set.size() >= 2);
    std::optional<TrialCandidate> result =
        fast ? fast_path(to_encode, std::move(proposal), options, settings, limit, pool)
             : full_path(to_encode, options, settings, limit, pool);

    // Equal to the input is no gain.
    if (!result || !result->compressed || (limit && result->estimated_size >= *limit)) return std::nullopt;
    return ImageStageResult{std::move(result->image), std::move(result->data), result->filter};
}

Bytes optimize_png(ParsedPng parsed, const OptimizeOptions& options) {
    std::optional<std::uint64_t> limit;
    if (!options.force_output) limit = parsed.idat.size() + parsed.raw->header.key_chunk_size();

    const PngMetadata& metadata = parsed.metadata;
    const auto written = [&](const RawImage& image, std::span<const std::uint8_t> stream) {
        const auto kept = chunks_for_output(metadata.chunks, options.chunk_policy, metadata.header, image.header);
        return write_png(image, stream, kept);
    };
    // A kept ICC profile is a grey or a colour profile, valid only for images of its own family.
    OptimizeOptions effective = options;
    if (policy_pins_color_family(metadata.chunks, options.chunk_policy)) effective.reduce_grayscale = false;

    if (auto result = optimize_image(parsed.raw, effective, limit)) return written(*result->image, result->stream);
    // Nothing beat the input: its own stream goes back out, not recompressed.
    return written(*parsed.raw, parsed.idat);
}

}  // namespace pressling
