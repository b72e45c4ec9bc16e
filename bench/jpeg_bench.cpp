// The JPEG side of the benchmarks (bench/jpeg.sh), in three modes:
//   jpeg_bench paths QUALITY FILE...          per file: input bytes, estimated quality, and the bytes of
//                                             the re-encode and of the three lossless candidates (strip "all")
//   jpeg_bench batch QUALITY|lossless THREADS OUTDIR FILE...
//                                             the user functions' batch, strip "all"; prints the bytes
//                                             written and each file's path
//   jpeg_bench impl QUALITY OUTDIR FILE...    minkjpg_impl over the files
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drivers/routines.h"
#include "jpeg/jpeg.h"
#include "jpeg/quality.h"

namespace {

using namespace minkpix;
using namespace minkpix::drivers;
using namespace minkpix::jpeg;
namespace fs = std::filesystem;

// A path that can't be opened yields an empty vector, not an error, because the stream's iterator
// is then at its end from the start.
std::vector<std::uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failure becomes -1, which no real size can be, so a row keeps all its columns; the signed long
// also matches the %ld in paths().
long size_of(const Result<EncodedJpeg, JpegFailure>& r) { return r.ok() ? static_cast<long>(r->bytes().size()) : -1; }

int paths(int quality, const std::vector<std::string>& files) {
    std::printf("file\tinput\testimate\tquality\treencode\tprogressive\tbaseline\tstandard\n");
    for (const std::string& file : files) {
        const auto bytes = slurp(file);
        auto opened = open_jpeg(bytes, StripPolicy::All);
        // A file that doesn't open or has no tables gets no row, so there can be fewer rows than
        // arguments; the tables() test also guards the dereference below.
        if (!opened.ok() || !opened->tables()) continue;
        // The estimate comes from the input's own tables and doesn't depend on the QUALITY
        // argument, which is printed beside it.
        const int estimate = estimate_quality(*opened->tables(), encoder_base_tables());
        std::printf("%s\t%zu\t%d\t%d\t%ld\t%ld\t%ld\t%ld\n", fs::path(file).filename().c_str(), bytes.size(),
                    estimate, quality, size_of(reencode_jpeg(bytes, quality)),
                    size_of(transcode_jpeg(bytes, StripPolicy::All, nullptr, JpegScans::Progressive)),
                    size_of(transcode_jpeg(bytes, StripPolicy::All, nullptr, JpegScans::Baseline)),
                    size_of(transcode_jpeg(bytes, StripPolicy::All, nullptr, JpegScans::Standard)));
    }
    return 0;
}

// Entry i is the output for files[i]. Only the filename is kept: a/x.jpg and b/x.jpg both become
// DIR/x.jpg, so inputs need distinct filenames.
PathList outputs(const std::string& dir, const std::vector<std::string>& files) {
    PathList out;
    for (const std::string& file : files) out.push_back((fs::path(dir) / fs::path(file).filename()).string());
    return out;
}

int batch(const std::string& quality, int threads, const std::string& dir, const std::vector<std::string>& files) {
    BatchOptions options;
    options.kind = ImageKind::Jpeg;
    options.strip = StripPolicy::All;
    options.jpeg.lossless = quality == "lossless";
    // atof would turn the word "lossless" into 0, so that mode sets 75 instead.
    options.jpeg.quality = options.jpeg.lossless ? 75 : std::atof(quality.c_str());
    options.run.threads = threads;
    options.run.preserve = false;
    const BatchOutcome outcome = process_batch(files, outputs(dir, files), options, {});
    unsigned long long total = 0;
    for (const FileResult& r : outcome.results) {
        total += r.size_after;
        // The last column is the failure's message if there is one, else the note. Failures don't
        // change the exit status, which stays 0, so a caller has to read this column.
        std::printf("%s\t%llu\t%llu\t%s\n", fs::path(r.input).filename().c_str(),
                    static_cast<unsigned long long>(r.size_before), static_cast<unsigned long long>(r.size_after),
                    r.failure ? r.failure->message().c_str() : r.note.c_str());
    }
    std::printf("total\t%llu\n", total);
    return 0;
}

int impl(double quality, const std::string& dir, const std::vector<std::string>& files) {
    // The empty callback drops the messages it is handed; an error reaches stderr through the
    // returned status.
    const Status done = minkjpg_impl(files, outputs(dir, files), quality, false, [](const std::string&) {});
    if (!done) std::fprintf(stderr, "%s\n", done.error().message().c_str());
    return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The minimum counts include the mode word and one file. atoi cuts a quality of 82.5 to 82
    // here, while impl and batch keep the fraction.
    if (args.size() >= 3 && args[0] == "paths") return paths(std::atoi(args[1].c_str()), {args.begin() + 2, args.end()});
    if (args.size() >= 5 && args[0] == "batch")
        return batch(args[1], std::atoi(args[2].c_str()), args[3], {args.begin() + 4, args.end()});
    if (args.size() >= 4 && args[0] == "impl") return impl(std::atof(args[1].c_str()), args[2], {args.begin() + 3, args.end()});
    // Too few arguments end here as well: "batch 75 4 out" has four of the five needed. Status 2
    // sets this apart from the 1 of a failed impl run.
    std::fprintf(stderr, "usage: jpeg_bench paths Q FILE... | batch Q|lossless THREADS OUTDIR FILE... | impl Q OUTDIR FILE...\n");
    return 2;
}
