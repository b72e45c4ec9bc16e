#include "sequence.h"

#include <algorithm>
#include <vector>

#include "../interlace.h"
#include "alpha.h"
#include "bit_depth.h"
#include "color.h"
#include "palette.h"

namespace pressling {

ImagePtr run_reductions(const ImagePtr& image, const OptimizeOptions& options, const ProposeImage& propose) {
    const bool thorough = !options.quick();
    ImagePtr working = image;
    bool proposed = false;
    const auto submit = [&](const ImagePtr& candidate) {
        propose(candidate);
        proposed = true;
    };

    // Cheap rewrites that are always a gain come first, so that every later step sees the simplest
    // form of the image.
    if (options.interlace_target == InterlaceTarget::NonInterlaced && working->header.interlaced) {
        if (auto r = deinterlace(*working)) working = *r;
    }
    if (options.clean_alpha) {
        if (auto r = zero_transparent_pixels(*working)) working = *r;
    }
    if (options.reduce_bit_depth && working->header.bit_depth == BitDepth::Sixteen) {
        if (auto r = narrow_16_to_8(*working)) working = *r;
    }
    if (options.reduce_color_type && options.reduce_grayscale) {
        if (auto r = rgb_to_grey(*working)) working = *r;
    }
    if (options.reduce_bit_depth && bits(working->header.bit_depth) < 8) {
        if (auto r = widen_to_8_bits(*working)) working = *r;
    }

    ImagePtr baseline = working;

    if (options.reduce_palette) {
        if (auto r = shrink_palette(*working, options.clean_alpha)) {
            working = *r;
            // Only the palette changed: the smaller palette is a sure gain.
            if (working->data == baseline->data) baseline = working;
        }
        if (auto s = luma_sort(*working)) working = *s;
        if (working != baseline) submit(working);
    }

    ImagePtr indexed;
    if (options.reduce_color_type) {
        if (auto r = strip_alpha(*working, options.clean_alpha)) {
            working = *r;
            // A transparent value costs a tRNS chunk; on small images the alpha channel may be cheaper.
            const std::uint64_t saved = std::uint64_t{baseline->data.size()} - working->data.size();
            if (working->header.color_type.has_transparent_value() && saved <= 1000)
                submit(working);
            else
                baseline = working;
        }
        // Small images only: a palette of many entries can cost more than the channels it saves. One
        // transparent entry may cost less as the transparent value of a type without alpha.
        if (auto r = palette_to_channels(*working, options.clean_alpha, options.reduce_grayscale)) {
            submit(*r);
            if (auto keyed = strip_alpha(**r, options.clean_alpha)) {
                submit(*keyed);
                if (options.reduce_bit_depth) {
                    if (auto packed = pack_below_8_bits(**keyed)) submit(*packed);
                }
            }
        }
        if (auto r = channels_to_palette(*working, options.reduce_grayscale)) {
            auto sorted = luma_sort(**r);
            indexed = sorted ? *sorted : *r;
            // Saving this much raw data is a sure gain; smaller savings are measured.
            if (working->data.size() >= indexed->data.size() + 20001)
                baseline = indexed;
            else
                submit(indexed);
        }
    }

    // Other palette orders, each judged by its compressed size. The orders already proposed (the
    // input's own among them, so that an output run again keeps its order) are not proposed twice.
    if (options.reduce_palette && !options.palette_sorts.empty()) {
        std::vector<Palette> tried;
        for (const ImagePtr& known : {baseline, working, indexed})
            if (known && known->header.color_type.is(ColorKind::Indexed)) tried.push_back(known->header.color_type.palette);
        const ImagePtr& source = indexed ? indexed : working;
        for (PaletteSort sort : options.palette_sorts) {
            auto r = sort_palette(*source, sort);
            if (!r) continue;
            const Palette& palette = (*r)->header.color_type.palette;
            if (std::find(tried.begin(), tried.end(), palette) != tried.end()) continue;
            tried.push_back(palette);
            submit(*r);
            // A short palette also fits fewer bits per pixel, where the order counts as much.
            if (options.reduce_bit_depth) {
                if (auto packed = pack_below_8_bits(**r)) submit(*packed);
            }
        }
    }

    if (options.reduce_bit_depth) {
        const auto packed = pack_below_8_bits(*working);
        if ((!packed || thorough) && indexed) {
            if (auto r2 = pack_below_8_bits(*indexed); r2 && !(packed && (*packed)->data == (*r2)->data)) submit(*r2);
        }
        if (packed) submit(*packed);
    }

    if (proposed) submit(baseline);
    return baseline;
}

}  // namespace pressling
