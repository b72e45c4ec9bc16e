// The perceptual measure of the lossy step and the search for the smallest palette that keeps it
// within the bound.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lossy/lossy.h"
#include "tintcut/tintcut.h"

namespace minkpix::lossy {

struct Lab {
    double l = 0, a = 0, b = 0;
};

// CIE L*a*b* (D65 white) of the colour's R, G, B; alpha is ignored.
[[nodiscard]] Lab rgba_to_lab(tintcut::Color c);

// The pixels at which the error is measured: every `step`-th pixel from pixel 0, with the Lab of
// the input pixel and the input colour (all four channels) that groups the measurements. `group`
// numbers the distinct colours of `key` (0, 1, ... in order of first appearance), so that every
// measurement finds its colour's worst error by position instead of by hashing; `distinct` and
// `distinct_lab` hold each group's colour and the Lab of its first sample. `lab_by_colour` says
// that every sample of a colour has that same Lab, as in every sample build_sample takes: then an
// undithered trial measures each distinct colour once, since its samples all measure the same.
class Sample {
public:
    std::size_t step = 1;
    std::vector<Lab> lab;
    std::vector<tintcut::Color> key;
    std::vector<std::uint32_t> group;
    std::vector<tintcut::Color> distinct;
    std::vector<Lab> distinct_lab;
    bool lab_by_colour = true;

    // A sample of colour `c` whose Lab is `lab_of_c`, or rgba_to_lab(c) when not given.
    void add(tintcut::Color c, const Lab& lab_of_c);
    void add(tintcut::Color c);
    std::size_t groups() const { return distinct.size(); }

private:
    // The group of `c`, a new one (with `lab_of_c`) when `c` is new.
    std::uint32_t group_of(tintcut::Color c, const Lab& lab_of_c, bool* is_new);

    tintcut::ColorTable<std::uint32_t> groups_{64};
};

[[nodiscard]] Sample build_sample(std::span<const tintcut::Color> pixels);

// The worst Delta E per sampled input colour, reused by every measurement, and the Lab values of
// quantised colours, which recur across trials.
class ErrorTable {
public:
    std::vector<double> worst;
    tintcut::ColorTable<Lab> lab_of{1024};
    std::vector<double> values;
};

// The 95th percentile (position min(m - 1, max(ceil(0.95 m) - 1, 0)) of m sorted values) of the
// per-colour worst Delta E between the sample and `quantized`; 0 with no samples. A change of alpha
// adds to the Delta E as a change of lightness would (255 steps of alpha weigh 100 of L). A fully
// transparent input pixel that stays fully transparent is not measured at all: what it hides
// cannot be seen.
[[nodiscard]] double sampled_error(const Sample& sample, std::span<const tintcut::Color> quantized, ErrorTable& table);

// The colour count that the search settles on, its palette, and the error of the undithered
// remapping to that palette (within the bound unless even 256 colours miss it).
struct ChosenPalette {
    std::size_t count = 0;
    tintcut::Palette palette;
    double error = 0;
};

// The smallest colour count (1..256) whose undithered quantisation keeps the sampled error within
// `max_delta_e`, found by a binary search; 256 when even 256 colours do not meet it. `histogram`
// is that of the image the sample was taken from.
[[nodiscard]] ChosenPalette choose_palette(const tintcut::ColorHistogram& histogram, const Sample& sample,
                                           double max_delta_e, ErrorTable& table);

}  // namespace minkpix::lossy
