// Measures the engine, or another program, over every PNG of a folder: total bytes in and out, wall
// time, peak resident memory and processor time. One line of tab-separated figures on stdout:
//   files  bytes_in  bytes_out  seconds  peak_kib  cpu_seconds
//
//   pressling_bench level N DIR [THREADS]  the engine at level N (0 to 7), in memory (file reading not
//                                          timed), each file's trials on THREADS threads (default 1)
//   pressling_bench batch N DIR THREADS    the engine at level N as a batch of minkpng() runs it:
//                                          THREADS workers take the files largest first, and the last
//                                          files' trials get the threads of workers that ran out of
//                                          files (BENCH_NAME_ORDER=1: in name order, as before)
//   pressling_bench command DIR OUTDIR [JOBS] -- PROGRAM ARGS...
//                                          PROGRAM once per file, {in} and {out} in ARGS replaced by
//                                          the input path and a fresh output path in OUTDIR, JOBS runs
//                                          at a time (default 1); an output that is missing or larger
//                                          than the input counts as the input
//   pressling_bench times N DIR             one line per PNG: its name, its size, the processor time and the output size
//                                          (this thread's) of the engine at level N on 1 thread, for
//                                          replaying a batch's schedule on a machine that others share
//                                          (BENCH_OUTPUTS=OUTDIR also writes each output there)
//   pressling_bench hashes N DIR...          one line per PNG of each DIR: its name, the size and an
//                                          FNV-1a hash of the engine's output at level N, or the
//                                          error text; bench/check-outputs.sh compares them to a list
//   pressling_bench streams DIR CODER...     each PNG's own filtered lines (its image stream inflated)
//                                          compressed by each CODER: d<level> (libdeflate), z<iterations>
//                                          (zopfli), o<passes> (the engine's optimal encoder, whose search
//                                          PRESSLING_OPTIMAL_DEPTH and PRESSLING_OPTIMAL_NICE set); one line
//                                          per coder: its name, the bytes in all and the processor time
//                                          (BENCH_PER_FILE=1: also one line per file and coder)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "drivers/thread_share.h"
#include "pressling/deflate/optimal_deflate.h"
#include "pressling/deflate/zlib_codec.h"
#include "pressling/deflate/zopfli.h"
#include "pressling/png/png.h"
#include "drivers/runner.h"
#include "pressling/pressling.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<fs::path> png_files(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".png") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Read at the file's exact size, as R reads one: a buffer grown byte by byte would hold up to twice
// the file and count against the engine's peak.
std::vector<std::uint8_t> read_all(const fs::path& path) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fs::file_size(path)));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// User plus system time: on a shared machine the fairer figure of work done.
double cpu_seconds(const rusage& usage) {
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int usage() {
    std::fprintf(stderr,
                 "usage: pressling_bench level N DIR [THREADS] | batch N DIR THREADS | times N DIR | hashes N DIR... | "
                 "command DIR OUTDIR [JOBS] -- PROGRAM ARGS...\n");
    return 2;
}

// The options of a level, with the overrides that measuring a trade-off needs.
pressling::OptimizeOptions bench_options(int level, unsigned threads) {
    pressling::OptimizeOptions options = pressling::level_options(static_cast<unsigned>(level));
    options.threads = threads;
    // libdeflate's level for the stream that is written (the default level's 11, say, against 10).
    if (const char* final_level = std::getenv("PRESSLING_FINAL_LEVEL"))
        options.deflate_level = static_cast<std::uint8_t>(std::atoi(final_level));
    // The final stream's match search (libdeflate's search depth and nice match length; 0: the level's).
    if (const char* depth = std::getenv("PRESSLING_SEARCH_DEPTH"))
        options.search_depth = static_cast<std::uint16_t>(std::atoi(depth));
    if (const char* nice = std::getenv("PRESSLING_NICE_LENGTH"))
        options.nice_length = static_cast<std::uint16_t>(std::atoi(nice));
    // How many candidates zopfli compresses at the densest level.
    if (const char* candidates = std::getenv("PRESSLING_ZOPFLI_CANDIDATES"))
        options.zopfli_candidates = static_cast<std::uint8_t>(std::atoi(candidates));
    // zopfli's optimisation passes (0: by size and packing).
    if (const char* iterations = std::getenv("PRESSLING_ZOPFLI_ITERATIONS"))
        options.zopfli_iterations = static_cast<std::uint8_t>(std::atoi(iterations));
    // The engine's own optimal encoder's passes on the thorough levels' winner (0: it does not run).
    if (const char* passes = std::getenv("PRESSLING_OPTIMAL_PASSES"))
        options.optimal_passes = static_cast<std::uint8_t>(std::atoi(passes));
    if (const char* covered = std::getenv("PRESSLING_OPTIMAL_COVERED")) options.optimal_search_covered = covered[0] == '1';
    // How many filters the thorough levels compress at the final level after the cheap ranking
    // (0: every filter, no cheap ranking).
    if (const char* finalists = std::getenv("PRESSLING_FINALISTS"))
        options.finalists = static_cast<std::uint8_t>(std::atoi(finalists));
    // How far behind level 8's best a filter may be, per mille, and still be ranked at level 10 (0: every filter).
    if (const char* gap = std::getenv("PRESSLING_PRERANK_GAP"))
        options.prerank_gap_per_mille = static_cast<std::uint16_t>(std::atoi(gap));
    // Which palette orders the reductions propose beside the brightness order, as the digits of their
    // PaletteSort values ("" for none, "02" for frequency and first use).
    if (const char* sorts = std::getenv("PRESSLING_PALETTE_SORTS")) {
        options.palette_sorts.clear();
        for (const char* c = sorts; *c; ++c)
            if (*c >= '0' && *c <= '4') options.palette_sorts.push_back(static_cast<pressling::PaletteSort>(*c - '0'));
    }
    // For measuring what keeping metadata costs: "safe" or "none" keeps chunks, anything else none.
    if (const char* policy = std::getenv("PRESSLING_CHUNK_POLICY")) {
        const std::string name = policy;
        if (name == "safe") options.strip = pressling::StripPolicy::Safe;
        if (name == "none") options.strip = pressling::StripPolicy::None;
    }
    return options;
}

void print_figures(std::uint64_t files, std::uint64_t bytes_in, std::uint64_t bytes_out, Clock::duration elapsed,
                   long peak_kib, double cpu) {
    std::printf("%llu\t%llu\t%llu\t%.3f\t%ld\t%.3f\n", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(bytes_in), static_cast<unsigned long long>(bytes_out),
                std::chrono::duration<double>(elapsed).count(), peak_kib, cpu);
}

int run_level(int level, const fs::path& dir, unsigned threads) {
    const pressling::OptimizeOptions options = bench_options(level, threads);
    std::uint64_t bytes_in = 0, bytes_out = 0, files = 0;
    Clock::duration elapsed{};
    for (const auto& path : png_files(dir)) {
        const auto input = read_all(path);
        const auto start = Clock::now();
        auto output = pressling::optimize_in_memory(input, options);
        elapsed += Clock::now() - start;
        if (!output) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), output.error().message().c_str());
            return 1;
        }
        bytes_in += input.size();
        bytes_out += output->bytes.size();
        ++files;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    print_figures(files, bytes_in, bytes_out, elapsed, usage.ru_maxrss, cpu_seconds(usage));
    return 0;
}

int run_batch(int level, const fs::path& dir, unsigned threads) {
    const auto paths = png_files(dir);
    std::vector<std::vector<std::uint8_t>> inputs;
    std::uint64_t bytes_in = 0;
    for (const auto& path : paths) {
        inputs.push_back(read_all(path));
        bytes_in += inputs.back().size();
    }
    std::vector<std::uint64_t> input_sizes(inputs.size()), sizes(inputs.size());
    for (std::size_t k = 0; k < inputs.size(); ++k) input_sizes[k] = inputs[k].size();
    std::vector<std::size_t> order = minkpix::drivers::largest_first(input_sizes);
    if (const char* names = std::getenv("BENCH_NAME_ORDER"); names && std::string(names) == "1")
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto worker = [&] {
        for (std::size_t started = next++; started < inputs.size(); started = next++) {
            const std::size_t k = order[started];
            const auto trial_threads =
                minkpix::drivers::threads_per_file(static_cast<int>(threads), inputs.size(), started);
            const auto output = pressling::optimize_in_memory(inputs[k], bench_options(level, trial_threads));
            if (!output) {
                std::fprintf(stderr, "%s: %s\n", paths[k].c_str(), output.error().message().c_str());
                failed = true;
                continue;
            }
            sizes[k] = output->bytes.size();
        }
    };
    const auto start = Clock::now();
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(worker);
    worker();
    for (std::thread& helper : helpers) helper.join();
    const auto elapsed = Clock::now() - start;
    if (failed) return 1;
    std::uint64_t bytes_out = 0;
    for (std::uint64_t size : sizes) bytes_out += size;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    print_figures(inputs.size(), bytes_in, bytes_out, elapsed, usage.ru_maxrss, cpu_seconds(usage));
    return 0;
}

int run_times(int level, const fs::path& dir) {
    const pressling::OptimizeOptions options = bench_options(level, 1);
    const auto thread_seconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
    };
    for (const auto& path : png_files(dir)) {
        const auto input = read_all(path);
        const double start = thread_seconds();
        const auto output = pressling::optimize_in_memory(input, options);
        const double used = thread_seconds() - start;
        if (!output) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), output.error().message().c_str());
            return 1;
        }
        std::printf("%s\t%zu\t%.4f\t%zu\n", path.filename().c_str(), input.size(), used, output->bytes.size());
        std::fflush(stdout);
        // BENCH_OUTPUTS=DIR keeps each output there under its input's name, for looking at the
        // streams themselves (their lines, or zopfli run on them apart from the level).
        if (const char* outputs = std::getenv("BENCH_OUTPUTS")) {
            std::ofstream out(fs::path(outputs) / path.filename(), std::ios::binary);
            out.write(reinterpret_cast<const char*>(output->bytes.data()),
                      static_cast<std::streamsize>(output->bytes.size()));
        }
    }
    return 0;
}

int run_streams(const fs::path& dir, const std::vector<std::string>& coders) {
    std::vector<pressling::Bytes> lines;
    std::vector<std::string> names;
    for (const auto& path : png_files(dir)) {
        const auto input = read_all(path);
        auto parsed = pressling::read_png(input);
        if (!parsed || pressling::is_animated(parsed->metadata)) continue;
        auto inflated = pressling::inflate(parsed->joined_idat(), parsed->raw->header.raw_data_size());
        if (!inflated) continue;
        lines.push_back(std::move(*inflated));
        names.push_back(path.filename().string());
    }
    const auto thread_seconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
    };
    const bool per_file = std::getenv("BENCH_PER_FILE") != nullptr;
    pressling::OptimalEffort optimal;
    if (const char* depth = std::getenv("PRESSLING_OPTIMAL_DEPTH")) optimal.search_depth = std::atoi(depth);
    if (const char* nice = std::getenv("PRESSLING_OPTIMAL_NICE")) optimal.nice_length = std::atoi(nice);
    if (const char* blocks = std::getenv("PRESSLING_OPTIMAL_BLOCKS")) optimal.max_blocks = std::atoi(blocks);
    if (const char* covered = std::getenv("PRESSLING_OPTIMAL_COVERED")) optimal.search_covered = covered[0] == '1';
    pressling::CompressionContext context;
    for (const std::string& coder : coders) {
        const unsigned n = static_cast<unsigned>(std::atoi(coder.c_str() + 1));
        std::uint64_t total = 0;
        double seconds = 0;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const double start = thread_seconds();
            std::uint64_t size = 0;
            if (coder[0] == 'd') {
                size = context.compress(lines[k], n)->size();
            } else if (coder[0] == 'z') {
                size = pressling::zopfli_deflate(lines[k], {.iterations = n, .max_blocks = 100})->size();
            } else {
                optimal.passes = n;
                size = pressling::optimal_deflate(lines[k], optimal)->size();
            }
            const double used = thread_seconds() - start;
            total += size;
            seconds += used;
            if (per_file) std::printf("%s\t%s\t%zu\t%llu\t%.3f\n", coder.c_str(), names[k].c_str(), lines[k].size(),
                                      static_cast<unsigned long long>(size), used);
        }
        std::printf("%s\t%llu\t%.2f\n", coder.c_str(), static_cast<unsigned long long>(total), seconds);
        std::fflush(stdout);
    }
    return 0;
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ULL;
    return hash;
}

int run_hashes(int level, const std::vector<std::string>& dirs) {
    const pressling::OptimizeOptions options = bench_options(level, 1);
    for (const auto& dir : dirs) {
        for (const auto& path : png_files(dir)) {
            const std::string name = fs::path(dir).filename().string() + "/" + path.filename().string();
            const auto output = pressling::optimize_in_memory(read_all(path), options);
            if (output)
                std::printf("%d\t%s\t%zu\t%016llx\n", level, name.c_str(), output->bytes.size(),
                            static_cast<unsigned long long>(fnv1a(output->bytes)));
            else
                std::printf("%d\t%s\terror\t%s\n", level, name.c_str(), output.error().message().c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}

pid_t start_program(const std::vector<std::string>& command, const fs::path& in, const fs::path& out) {
    std::vector<std::string> args;
    for (std::string arg : command) {
        if (arg == "{in}") arg = in.string();
        if (arg == "{out}") arg = out.string();
        args.push_back(arg);
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The figures go to stdout; the program's own chatter must not mix with them.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// PROGRAM once per file, at most `jobs` runs at a time, as a user would run it on that many cores.
int run_command(const fs::path& dir, const fs::path& out_dir, unsigned jobs, const std::vector<std::string>& command) {
    fs::create_directories(out_dir);
    const auto paths = png_files(dir);
    std::uint64_t bytes_in = 0, bytes_out = 0;
    long peak = 0;
    double cpu = 0;
    std::size_t started = 0, running = 0;
    std::map<pid_t, fs::path> inputs_of;  // each running child's input, for the failure's message
    const auto start = Clock::now();
    while (started < paths.size() || running > 0) {
        if (started < paths.size() && running < std::max(jobs, 1u)) {
            const fs::path out = out_dir / paths[started].filename();
            fs::remove(out);
            const pid_t child = start_program(command, paths[started], out);
            if (child < 0) return 1;
            inputs_of[child] = paths[started];
            ++started, ++running;
            continue;
        }
        int status = 0;
        rusage usage{};
        const pid_t child = wait4(-1, &status, 0, &usage);
        if (child < 0) return 1;
        --running;
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
            std::fprintf(stderr, "%s failed on %s\n", command.front().c_str(), inputs_of[child].c_str());
            return 1;
        }
        peak = std::max(peak, usage.ru_maxrss);
        cpu += cpu_seconds(usage);
    }
    const auto elapsed = Clock::now() - start;
    for (const auto& path : paths) {
        const fs::path out = out_dir / path.filename();
        const std::uint64_t in_size = fs::file_size(path);
        std::error_code error;
        const std::uint64_t out_size = fs::exists(out) ? fs::file_size(out, error) : in_size;
        bytes_in += in_size;
        bytes_out += std::min(in_size, out_size);
    }
    print_figures(paths.size(), bytes_in, bytes_out, elapsed, peak, cpu);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "level")
        return run_level(std::atoi(args[1].c_str()), args[2],
                         args.size() == 4 ? static_cast<unsigned>(std::atoi(args[3].c_str())) : 1u);
    if (args.size() >= 3 && args[0] == "hashes")
        return run_hashes(std::atoi(args[1].c_str()), std::vector<std::string>(args.begin() + 2, args.end()));
    if (args.size() >= 3 && args[0] == "streams")
        return run_streams(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    if (args.size() == 3 && args[0] == "times") return run_times(std::atoi(args[1].c_str()), args[2]);
    if (args.size() == 4 && args[0] == "batch")
        return run_batch(std::atoi(args[1].c_str()), args[2], static_cast<unsigned>(std::atoi(args[3].c_str())));
    if (args.size() >= 5 && args[0] == "command") {
        const bool jobs_given = args[3] != "--";
        const std::size_t separator = jobs_given ? 4 : 3;
        if (args.size() < separator + 2 || args[separator] != "--") return usage();
        const unsigned jobs = jobs_given ? static_cast<unsigned>(std::atoi(args[3].c_str())) : 1u;
        return run_command(args[1], args[2], jobs, std::vector<std::string>(args.begin() + separator + 1, args.end()));
    }
    return usage();
}
