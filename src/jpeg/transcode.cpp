// Lossless rewriting of a JPEG. As in codec.cpp, the library may leave any call through a long
// jump: the functions that set the jump target and all they call hold only the plain `Transcode` and
// `Writer` structs, which `release` cleans up afterwards. Each writer has a trap of its own, so the
// candidates can be written on several threads; they only read the coefficients, which the decoder
// holds whole in memory once they are read.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <jerror.h>

#include "jpeg/jpeg.h"
#include "library.h"
#include "markers.h"

namespace minkpix::jpeg {
namespace {

using lib::GrowingDestination;
using lib::Outcome;

// The most scans the standard script has: one DC scan per component when they cannot share one, and
// four AC scans per component, for the library's most components.
constexpr int kMaxStandardScans = 6 * MAX_COMPONENTS;

struct Writer {
    lib::ErrorTrap trap;
    lib::CancelWatch watch;
    jpeg_compress_struct encoder;
    GrowingDestination destination;
    JpegScans scans;  // Progressive, Standard or Baseline
    jpeg_scan_info script[kMaxStandardScans];  // the Standard candidate's, which the encoder points into
    bool finished;  // false when the library left through the trap
    Outcome outcome;
};

struct Transcode {
    lib::Source* source;
    jvirt_barray_ptr* coefficients;
    const JpegMarker* markers;
    std::size_t marker_count;
    Outcome outcome;
    Writer writers[3];
    int writer_count;
};

// A progressive file that ends between scans has coefficients no scan delivered. Decoders smooth over
// the gap, so the file shows a blurred estimate; written out complete, the missing coefficients would
// become zeros and the picture would change.
bool progression_incomplete(const jpeg_decompress_struct& decoder) {
    if (!decoder.progressive_mode || decoder.coef_bits == nullptr) return false;
    for (int c = 0; c < decoder.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (decoder.coef_bits[c][k] < 0) return true;
    return false;
}

bool read_guarded(Transcode* job) {
    lib::ErrorTrap* trap = &job->source->trap;
    if (setjmp(trap->exit) != 0) return false;
    job->coefficients = jpeg_read_coefficients(&job->source->decoder);
    if (trap->damage[0] == '\0' && progression_incomplete(job->source->decoder))
        std::snprintf(trap->damage, sizeof trap->damage, "%s", error_text(ErrorKind::JpegScansMissing));
    if (trap->damage[0] != '\0') job->outcome = Outcome::Damaged;
    return true;
}

// One scan of `count` components from `first` on (all of them when count > 1) over coefficients ss..se.
jpeg_scan_info scan(int first, int count, int ss, int se, int ah, int al) {
    jpeg_scan_info info{};
    info.comps_in_scan = count;
    for (int i = 0; i < count; ++i) info.component_index[i] = first + i;
    info.Ss = ss;
    info.Se = se;
    info.Ah = ah;
    info.Al = al;
    return info;
}

// The DC coefficients of every component at successive approximation ah/al: in one scan when they
// fit in one, else one scan each.
int dc_scans(jpeg_scan_info* out, int components, int ah, int al) {
    if (components <= MAX_COMPS_IN_SCAN) {
        out[0] = scan(0, components, 0, 0, ah, al);
        return 1;
    }
    for (int c = 0; c < components; ++c) out[c] = scan(c, 1, 0, 0, ah, al);
    return components;
}

// The fixed progression of the original JPEG library (what its jpeg_simple_progression writes, and
// jpegoptim's --all-progressive with it): the DC coefficients in two steps of successive
// approximation, the AC bands split after the fifth coefficient, two refinement passes. The default
// profile's searched scans beat it on most pictures, but not on every one: on some greyscale photos
// and files stored as RGB components it is the smaller by up to a few per cent.
int standard_script(jpeg_scan_info* out, int components, bool ycbcr) {
    int n = 0;
    if (components == 3 && ycbcr) {
        // Luma gets the finer split; the chroma bands go in one scan each.
        n += dc_scans(out + n, 3, 0, 1);
        out[n++] = scan(0, 1, 1, 5, 0, 2);
        out[n++] = scan(2, 1, 1, 63, 0, 1);
        out[n++] = scan(1, 1, 1, 63, 0, 1);
        out[n++] = scan(0, 1, 6, 63, 0, 2);
        out[n++] = scan(0, 1, 1, 63, 2, 1);
        n += dc_scans(out + n, 3, 1, 0);
        out[n++] = scan(2, 1, 1, 63, 1, 0);
        out[n++] = scan(1, 1, 1, 63, 1, 0);
        out[n++] = scan(0, 1, 1, 63, 1, 0);
        return n;
    }
    n += dc_scans(out + n, components, 0, 1);
    for (int c = 0; c < components; ++c) out[n++] = scan(c, 1, 1, 5, 0, 2);
    for (int c = 0; c < components; ++c) out[n++] = scan(c, 1, 6, 63, 0, 2);
    for (int c = 0; c < components; ++c) out[n++] = scan(c, 1, 1, 63, 2, 1);
    n += dc_scans(out + n, components, 1, 0);
    for (int c = 0; c < components; ++c) out[n++] = scan(c, 1, 1, 63, 1, 0);
    return n;
}

// The steps of mozjpeg's jpegtran without options: the source's critical parameters on a compressor
// with the default profile (optimised Huffman tables), a grey image's one component at 1x1 sampling
// (some decoders choke on others), the progressive scans chosen again now that the colour space is
// the source's, the coefficients, then the markers. The sequential candidate differs only in having
// no scan script: one interleaved scan; the standard one has the fixed script above, written as it
// stands (no search among scans), with optimised Huffman tables.
void write(const Transcode& job, Writer* writer) {
    jpeg_compress_struct* encoder = &writer->encoder;
    lib::install_error_trap(&writer->trap);
    encoder->err = &writer->trap.manager;
    jpeg_create_compress(encoder);
    lib::install_cancel_watch(&writer->watch, &writer->trap, reinterpret_cast<j_common_ptr>(encoder));
    lib::use_destination(encoder, &writer->destination);
    jpeg_copy_critical_parameters(&job.source->decoder, encoder);
    if (encoder->num_components == 1) {
        encoder->comp_info[0].h_samp_factor = 1;
        encoder->comp_info[0].v_samp_factor = 1;
    }
    if (writer->scans == JpegScans::Progressive) {
        jpeg_simple_progression(encoder);
    } else if (writer->scans == JpegScans::Standard) {
        jpeg_c_set_bool_param(encoder, JBOOLEAN_OPTIMIZE_SCANS, FALSE);
        encoder->scan_info = writer->script;
        encoder->num_scans =
            standard_script(writer->script, encoder->num_components, encoder->jpeg_color_space == JCS_YCbCr);
        encoder->optimize_coding = TRUE;
    } else {
        encoder->scan_info = nullptr;
        encoder->num_scans = 0;
        encoder->optimize_coding = TRUE;
    }
    jpeg_write_coefficients(encoder, job.coefficients);
    for (std::size_t i = 0; i < job.marker_count; ++i) {
        const JpegMarker& marker = job.markers[i];
        jpeg_write_marker(encoder, marker.code, marker.data.data(), static_cast<unsigned int>(marker.data.size()));
    }
    jpeg_finish_compress(encoder);
    jpeg_destroy_compress(encoder);
    if (writer->destination.buffer == nullptr || writer->destination.length == 0) writer->outcome = Outcome::NoOutput;
}

void write_guarded(const Transcode* job, Writer* writer) {
    writer->finished = false;
    if (setjmp(writer->trap.exit) != 0) return;
    write(*job, writer);
    writer->finished = true;
}

void release(Writer* writer, bool keep_output) {
    jpeg_destroy_compress(&writer->encoder);
    if (!keep_output) {
        std::free(writer->destination.buffer);
        writer->destination.buffer = nullptr;
    }
}

// The library zeroes rows of coefficients that no scan delivered (a sequential file without a scan of
// some component) on their first access. Making that first access here, on one thread, leaves the
// writers nothing but reading.
bool define_every_row_guarded(Transcode* job) {
    jpeg_decompress_struct* decoder = &job->source->decoder;
    if (setjmp(job->source->trap.exit) != 0) return false;
    for (int c = 0; c < decoder->num_components; ++c) {
        const jpeg_component_info& component = decoder->comp_info[c];
        const auto step = static_cast<JDIMENSION>(component.v_samp_factor);
        for (JDIMENSION row = 0; row < component.height_in_blocks; row += step)
            (*decoder->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(decoder), job->coefficients[c], row, step,
                                                TRUE);
    }
    return true;
}

// Removes the empty Huffman table segments (FF C4 00 02) from a stream the encoder wrote, in place,
// and gives the new length. With optimised tables the encoder writes one before every scan that needs
// no new table (a DC refinement scan, say): four bytes that define nothing, which the original
// library's writer leaves out. Entropy-coded data holds no marker (an FF there is followed by 00 or
// a restart code), so the walk from segment to segment cannot mistake data for one.
std::size_t drop_empty_table_segments(unsigned char* data, std::size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return size;
    std::size_t in = 2, out = 2;
    while (in + 1 < size) {
        const unsigned char code = data[in + 1];
        if (data[in] != 0xFF || code == 0x00 || code == 0xFF || (code >= 0xD0 && code <= 0xD7)) {
            data[out++] = data[in++];  // entropy-coded data, a stuffed byte, fill or a restart marker
            continue;
        }
        if (code == 0xD9 || in + 4 > size) break;  // the end of the image
        const std::size_t segment = 2 + (std::size_t{data[in + 2]} << 8 | data[in + 3]);
        if (in + segment > size) break;
        if (code == 0xC4 && segment == 4) {
            in += segment;
            continue;
        }
        std::memmove(data + out, data + in, segment);
        out += segment;
        in += segment;
    }
    std::memmove(data + out, data + in, size - in);
    return out + (size - in);
}

// Writes the candidates, the later ones beside the first on the threads there are for them (the
// first candidate, the slowest, on this thread alone; the others share the rest).
void write_candidates(Transcode* job, unsigned threads) {
    const int helpers = std::min<int>(job->writer_count - 1, static_cast<int>(threads) - 1);
    if (helpers >= 1 && define_every_row_guarded(job)) {
        std::vector<std::thread> running;
        for (int h = 0; h < helpers; ++h)
            running.emplace_back([job, h, helpers] {
                for (int i = 1 + h; i < job->writer_count; i += helpers) write_guarded(job, &job->writers[i]);
            });
        write_guarded(job, &job->writers[0]);
        for (std::thread& helper : running) helper.join();
        return;
    }
    for (int i = 0; i < job->writer_count; ++i) write_guarded(job, &job->writers[i]);
}

}  // namespace

Result<EncodedJpeg, JpegFailure> transcode_jpeg(JpegSource source, JpegScans scans, unsigned threads) {
    Transcode job{};
    job.source = source.get();
    job.outcome = Outcome::Done;

    if (!read_guarded(&job)) return lib::left_early(job.source->trap, false);
    if (job.outcome != Outcome::Done) return lib::failure_of(job.outcome, job.source->trap);

    // The density travels with the critical parameters whatever the policy, as in jpegtran.
    const MarkerPlan plan = plan_markers(lib::saved_markers(job.source->decoder), job.source->strip);
    job.markers = plan.markers.data();
    job.marker_count = plan.markers.size();
    for (const JpegScans candidate : {JpegScans::Progressive, JpegScans::Standard, JpegScans::Baseline})
        if (scans == JpegScans::Smaller || scans == candidate ||
            (scans == JpegScans::Fixed && candidate != JpegScans::Progressive))
            job.writers[job.writer_count++].scans = candidate;
    for (int i = 0; i < job.writer_count; ++i) job.writers[i].watch.cancel = job.source->watch.cancel;
    write_candidates(&job, threads);

    // The first failure in candidate order, so the report does not depend on the threads.
    for (int i = 0; i < job.writer_count; ++i) {
        Writer& writer = job.writers[i];
        if (writer.finished && writer.outcome == Outcome::Done && writer.scans == JpegScans::Standard)
            writer.destination.length = drop_empty_table_segments(writer.destination.buffer, writer.destination.length);
    }
    int best = -1;
    std::optional<JpegFailure> failure;
    for (int i = 0; i < job.writer_count && !failure; ++i) {
        const Writer& writer = job.writers[i];
        if (!writer.finished)
            failure = lib::left_early(writer.trap, true);
        else if (writer.outcome != Outcome::Done)
            failure = lib::failure_of(writer.outcome, writer.trap);
        else if (best < 0 || writer.destination.length < job.writers[best].destination.length)
            best = i;
    }
    for (int i = 0; i < job.writer_count; ++i) release(&job.writers[i], !failure && i == best);
    if (failure) return *std::move(failure);
    const Writer& chosen = job.writers[best];
    return EncodedJpeg(chosen.destination.buffer, chosen.destination.length);
}

Result<EncodedJpeg, JpegFailure> transcode_jpeg(std::span<const std::uint8_t> jpeg, StripPolicy strip,
                                                const std::atomic<bool>* cancel, JpegScans scans) {
    auto source = open_jpeg(jpeg, strip, cancel);
    if (!source) return source.error();
    return transcode_jpeg(std::move(source).value(), scans);
}

}  // namespace minkpix::jpeg
