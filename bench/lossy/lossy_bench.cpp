// Lossy-mode benchmark: for each PNG and each Delta E bound, time the lossy step and the engine
// pass (level 2) that the PNG driver runs after it, measure the written file's error with the step's
// own statistic, and run pngquant on the same file at the smallest colour count whose output's
// statistic is no worse than the larger of the bound and ours, with and without its default
// Floyd-Steinberg dithering, keeping whichever of the two is smaller. So both files meet the same
// requirement: the bound, or what ours delivered where even 256 colours miss it.
//
// Output: one tab-separated line per file and bound:
//   file pixels input_bytes bound ours_count ours_colors ours_bytes ours_step_seconds
//   ours_engine_seconds ours_error pq_colors pq_bytes pq_search_seconds pq_run_seconds pq_error
//   pq_dither
// ours_count is the colour count the search chose, ours_colors the colours the written pixels use;
// ours_bytes is what the PNG driver writes. pq_run_seconds is pngquant's single run at the count
// it was given; pq_search_seconds covers the whole search. With OUTDIR given, the decoded input
// (8-bit RGBA) and both outputs are kept there as <stem>.ref.rgba (see write_rgba), <stem>.<bound>.ours.png and
// <stem>.<bound>.pq.png for an independent quality measure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lossy/png_codec.h"
#include "lossy/quantize.h"
#include "pressling/pressling.h"
#include "tintcut/histogram.h"

namespace {

using Clock = std::chrono::steady_clock;
using minkpix::lossy::RgbaImage;
using tintcut::Color;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The decoded input for ssim.py: width and height (32-bit little-endian), then the RGBA bytes.
void write_rgba(const std::filesystem::path& path, const RgbaImage& image) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t v : {image.width, image.height})
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(image.pixels.data());
    bytes.insert(bytes.end(), pixels, pixels + image.pixels.size() * sizeof(Color));
    write_all(path, bytes);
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

Measured measure(const std::vector<std::uint8_t>& png, const minkpix::lossy::Sample& sample) {
    Measured m;
    auto decoded = minkpix::lossy::decode_png(png);
    if (!decoded) return m;
    minkpix::lossy::ErrorTable table;
    m.error = minkpix::lossy::sampled_error(sample, decoded->pixels, table);
    m.colors = distinct_colors(*decoded);
    m.bytes = png.size();
    m.ok = true;
    return m;
}

// pngquant with `colors` colours and its default settings (`dither`) or --nofs; the output bytes,
// or empty on failure.
std::vector<std::uint8_t> run_pngquant(const std::string& pngquant, const std::filesystem::path& input, int colors,
                                       bool dither, const std::filesystem::path& scratch) {
    std::filesystem::remove(scratch);
    const std::string command = pngquant + (dither ? "" : " --nofs") + " --force --output '" + scratch.string() + "' " +
                                std::to_string(colors) + " -- '" + input.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return read_all(scratch);
}

struct PngquantRun {
    Measured measured;
    std::vector<std::uint8_t> png;
    double seconds = 0;
    bool dither = true;
};

PngquantRun timed_pngquant(const std::string& pngquant, const std::filesystem::path& input, int colors, bool dither,
                           const std::filesystem::path& scratch, const minkpix::lossy::Sample& sample) {
    PngquantRun run;
    run.dither = dither;
    const auto start = Clock::now();
    run.png = run_pngquant(pngquant, input, colors, dither, scratch);
    run.seconds = seconds_since(start);
    run.measured = measure(run.png, sample);
    return run;
}

// The smallest count whose output measures at most `target` (a binary search over 2..256, as the
// lossy step's own); the 256-colour run when even that misses it.
PngquantRun search_pngquant(const std::string& pngquant, const std::filesystem::path& input, bool dither, double target,
                            const std::filesystem::path& scratch, const minkpix::lossy::Sample& sample) {
    PngquantRun best = timed_pngquant(pngquant, input, 256, dither, scratch, sample);
    if (!best.measured.ok || best.measured.error > target) return best;
    int lo = 2, hi = 256;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        PngquantRun run = timed_pngquant(pngquant, input, mid, dither, scratch, sample);
        if (run.measured.ok && run.measured.error <= target) {
            hi = mid;
            best = std::move(run);
        } else {
            lo = mid + 1;
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: lossy_bench PNGQUANT|- BOUND[,BOUND...] OUTDIR|- FILE...\n");
        return 2;
    }
    const std::string pngquant = argv[1];
    std::vector<double> bounds;
    for (const char* p = argv[2]; *p;) {
        char* end = nullptr;
        bounds.push_back(std::strtod(p, &end));
        if (end == p) break;
        p = *end == ',' ? end + 1 : end;
    }
    const std::string keep = argv[3];
    const auto scratch =
        std::filesystem::temp_directory_path() / ("lossy_bench_" + std::to_string(::getpid()) + ".png");

    pressling::OptimizeOptions options = pressling::preset_options(2);
    options.strip = pressling::StripPolicy::All;
    options.clean_alpha = false;

    for (int f = 4; f < argc; ++f) {
        const std::filesystem::path path = argv[f];
        const auto input = read_all(path);
        auto decoded = minkpix::lossy::decode_png(input);
        if (!decoded) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), decoded.error().message().c_str());
            continue;
        }
        const std::string stem = path.stem().string();
        if (keep != "-") {
            write_rgba(std::filesystem::path(keep) / (stem + ".ref.rgba"), *decoded);
        }
        const minkpix::lossy::Sample sample = minkpix::lossy::build_sample(decoded->pixels);
        for (double bound : bounds) {
            const auto t_step = Clock::now();
            auto ours = minkpix::lossy::quantize_png_bytes(input, bound, path.string());
            const double step_seconds = seconds_since(t_step);
            if (!ours) {
                std::fprintf(stderr, "%s\n", ours.error().message().c_str());
                continue;
            }
            const auto t_engine = Clock::now();
            auto final_png = pressling::optimize_in_memory(ours->png, options);
            const double engine_seconds = seconds_since(t_engine);
            if (!final_png) {
                std::fprintf(stderr, "%s: the engine failed\n", path.c_str());
                continue;
            }
            const Measured o = measure(final_png->bytes, sample);

            PngquantRun q;
            double pq_search_seconds = 0;
            if (pngquant != "-") {
                const auto t_pq = Clock::now();
                const double target = std::max(bound, o.error);
                PngquantRun fs = search_pngquant(pngquant, path, true, target, scratch, sample);
                PngquantRun plain = search_pngquant(pngquant, path, false, target, scratch, sample);
                const auto meets = [&](const PngquantRun& r) { return r.measured.ok && r.measured.error <= target; };
                if (meets(plain) && (!meets(fs) || plain.measured.bytes < fs.measured.bytes))
                    q = std::move(plain);
                else
                    q = std::move(fs);
                pq_search_seconds = seconds_since(t_pq);
            }
            char bound_text[32];
            std::snprintf(bound_text, sizeof bound_text, "%g", bound);
            if (keep != "-") {
                const std::filesystem::path dir(keep);
                write_all(dir / (stem + "." + bound_text + ".ours.png"), final_png->bytes);
                if (!q.png.empty()) write_all(dir / (stem + "." + bound_text + ".pq.png"), q.png);
            }
            std::printf("%s\t%zu\t%zu\t%s\t%zu\t%zu\t%zu\t%.3f\t%.3f\t%.3f\t%zu\t%zu\t%.3f\t%.3f\t%.3f\t%s\n",
                        path.filename().c_str(), decoded->pixels.size(), input.size(), bound_text, ours->count,
                        o.colors, o.bytes, step_seconds, engine_seconds, o.error, q.measured.colors, q.measured.bytes,
                        pq_search_seconds, q.seconds, q.measured.error,
                        pngquant == "-" ? "-"
                        : q.dither      ? "fs"
                                        : "nofs");
            std::fflush(stdout);
        }
    }
    std::filesystem::remove(scratch);
    return 0;
}
