// Lossy-mode benchmark: for each PNG and each Delta E bound, time the lossy step, measure the
// output's error with the step's own statistic, and run pngquant on the same file at the smallest
// colour count whose output's statistic is no worse than that of ours, so that both are compared at
// (about) equal error. (Our output, being dithered, usually measures above the bound itself.)
//
// Output: one tab-separated line per file and bound:
//   file pixels input_bytes bound ours_colors ours_bytes ours_palette_bytes ours_seconds ours_error
//   pq_colors pq_bytes pq_seconds pq_error ours_final_bytes ours_engine_seconds
// ours_bytes is what the lossy step hands to the engine (8-bit RGBA as encoded by libspng);
// ours_palette_bytes is the same pixels stored as an indexed PNG by libspng, a plain stand-in for
// the engine's palette reductions; ours_final_bytes is what the PNG driver writes: the engine's
// optimize_in_memory at level 2 over the step's output (0 if the engine failed).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <spng.h>

#include "lossy/png_codec.h"
#include "lossy/quantize.h"
#include "pressling/file_io.h"
#include "pressling/options.h"
#include "tintcut/histogram.h"

namespace {

using Clock = std::chrono::steady_clock;
using minkpix::RgbaImage;
using tintcut::Color;

std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The same pixels as an indexed PNG (at most 256 distinct colours), or 0 when there are more.
std::size_t palette_png_size(const RgbaImage& image) {
    tintcut::ColorTable<std::uint8_t> index(512);
    std::vector<Color> palette;
    std::vector<std::uint8_t> indices(image.pixels.size());
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        bool inserted = false;
        std::uint8_t& slot = index.find_or_insert(image.pixels[i], &inserted);
        if (inserted) {
            if (palette.size() == 256) return 0;
            slot = static_cast<std::uint8_t>(palette.size());
            palette.push_back(image.pixels[i]);
        }
        indices[i] = slot;
    }
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{image.width, image.height, 8, SPNG_COLOR_TYPE_INDEXED, 0, 0, 0};
    spng_set_ihdr(ctx.get(), &ihdr);
    spng_plte plte{};
    spng_trns trns{};
    plte.n_entries = static_cast<std::uint32_t>(palette.size());
    bool any_alpha = false;
    for (std::size_t k = 0; k < palette.size(); ++k) {
        plte.entries[k] = {palette[k].r, palette[k].g, palette[k].b, 0};
        trns.type3_alpha[k] = palette[k].a;
        any_alpha |= palette[k].a != 255;
    }
    trns.n_type3_entries = static_cast<std::uint32_t>(palette.size());
    spng_set_plte(ctx.get(), &plte);
    if (any_alpha) spng_set_trns(ctx.get(), &trns);
    if (spng_encode_image(ctx.get(), indices.data(), indices.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) return 0;
    std::size_t len = 0;
    int err = 0;
    void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
    std::free(buf);
    return len;
}

std::size_t distinct_colors(const RgbaImage& image) {
    tintcut::ColorTable<bool> seen(512);
    for (Color c : image.pixels) seen.find_or_insert(c);
    return seen.size();
}

struct Measured {
    std::size_t colors = 0, bytes = 0;
    double error = 0;
    bool ok = false;
};

Measured measure(const std::vector<std::uint8_t>& png, const minkpix::Sample& sample) {
    Measured m;
    auto decoded = minkpix::decode_png(png);
    if (!decoded) return m;
    minkpix::ErrorTable table;
    m.error = minkpix::sampled_error(sample, decoded->pixels, table);
    m.colors = distinct_colors(*decoded);
    m.bytes = png.size();
    m.ok = true;
    return m;
}

// pngquant with `colors` colours and its default settings; the output bytes, or empty on failure.
std::vector<std::uint8_t> run_pngquant(const std::string& pngquant, const std::filesystem::path& input, int colors,
                                       const std::filesystem::path& scratch) {
    std::filesystem::remove(scratch);
    const std::string command = pngquant + " --force --output '" + scratch.string() + "' " + std::to_string(colors) +
                                " -- '" + input.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return read_all(scratch);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: lossy_bench PNGQUANT|- BOUND[,BOUND...] FILE...\n");
        return 2;
    }
    const std::string pngquant = argv[1];
    std::vector<double> bounds;
    for (const char* p = argv[2]; *p;) {
        char* end = nullptr;
        bounds.push_back(std::strtod(p, &end));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p) break;
    }
    const auto scratch =
        std::filesystem::temp_directory_path() / ("lossy_bench_" + std::to_string(::getpid()) + ".png");

    for (int f = 3; f < argc; ++f) {
        const std::filesystem::path path = argv[f];
        const auto input = read_all(path);
        auto decoded = minkpix::decode_png(input);
        if (!decoded) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), decoded.error().c_str());
            continue;
        }
        const minkpix::Sample sample = minkpix::build_sample(decoded->pixels);
        for (double bound : bounds) {
            const auto t0 = Clock::now();
            auto ours = minkpix::quantize_png(path.string(), bound);
            const double ours_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            if (!ours) {
                std::fprintf(stderr, "%s\n", ours.error().c_str());
                continue;
            }
            const Measured o = measure(ours->png, sample);
            const auto t_engine = Clock::now();
            pressling::OptimizeOptions options = pressling::preset_options(2);
            options.chunk_policy = pressling::ChunkPolicy::DropAllAncillary;
            options.clean_alpha = false;
            auto final_png = pressling::optimize_in_memory(ours->png, options);
            const double engine_seconds = std::chrono::duration<double>(Clock::now() - t_engine).count();
            const std::size_t final_bytes = final_png ? final_png->size() : 0;
            auto ours_pixels = minkpix::decode_png(ours->png);
            const std::size_t ours_palette = ours_pixels ? palette_png_size(*ours_pixels) : 0;

            // pngquant: the smallest count that does no worse than ours, by a binary search like ours.
            const double target = std::max(bound, o.error);
            Measured q;
            double pq_seconds = 0;
            if (pngquant != "-") {
                const auto t1 = Clock::now();
                int lo = 2, hi = 256;
                Measured at_hi = measure(run_pngquant(pngquant, path, 256, scratch), sample);
                if (at_hi.ok && at_hi.error <= target) {
                    while (lo < hi) {
                        const int mid = (lo + hi) / 2;
                        Measured m = measure(run_pngquant(pngquant, path, mid, scratch), sample);
                        if (m.ok && m.error <= target) {
                            hi = mid;
                            at_hi = m;
                        } else {
                            lo = mid + 1;
                        }
                    }
                }
                q = at_hi;
                pq_seconds = std::chrono::duration<double>(Clock::now() - t1).count();
            }
            std::printf("%s\t%zu\t%zu\t%g\t%zu\t%zu\t%zu\t%.3f\t%.3f\t%zu\t%zu\t%.3f\t%.3f\t%zu\t%.3f\n",
                        path.filename().c_str(), decoded->pixels.size(), input.size(), bound, o.colors, o.bytes,
                        ours_palette, ours_seconds, o.error, q.colors, q.bytes, pq_seconds, q.error, final_bytes,
                        engine_seconds);
            std::fflush(stdout);
        }
    }
    std::filesystem::remove(scratch);
    return 0;
}
