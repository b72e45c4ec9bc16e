// Lossless rewriting of a JPEG. As in codec.cpp, the library may leave any call through a long
// jump: the functions that set the jump target and all they call hold only the plain `Transcode` and
// `Writer` structs, which `release` cleans up afterwards. Each writer has a trap of its own, so the
// two candidates can be written on two threads; they only read the coefficients, which the decoder
// holds whole in memory once they are read.
#include <cstdio>
#include <cstdlib>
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

struct Writer {
    lib::ErrorTrap trap;
    lib::CancelWatch watch;
    jpeg_compress_struct encoder;
    GrowingDestination destination;
    bool progressive;
    bool finished;  // false when the library left through the trap
    Outcome outcome;
};

struct Transcode {
    lib::Source* source;
    jvirt_barray_ptr* coefficients;
    const JpegMarker* markers;
    std::size_t marker_count;
    Outcome outcome;
    Writer writers[2];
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

// The steps of mozjpeg's jpegtran without options: the source's critical parameters on a compressor
// with the default profile (optimised Huffman tables), a grey image's one component at 1x1 sampling
// (some decoders choke on others), the progressive scans chosen again now that the colour space is
// the source's, the coefficients, then the markers. The sequential candidate differs only in having
// no scan script: one interleaved scan.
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
    if (writer->progressive) {
        jpeg_simple_progression(encoder);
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

// Writes the candidates, the second beside the first when a thread is free for it.
void write_candidates(Transcode* job, unsigned threads) {
    if (job->writer_count == 2 && threads >= 2 && define_every_row_guarded(job)) {
        std::thread second(write_guarded, job, &job->writers[1]);
        write_guarded(job, &job->writers[0]);
        second.join();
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
    if (scans != JpegScans::Baseline) job.writers[job.writer_count++].progressive = true;
    if (scans != JpegScans::Progressive) job.writers[job.writer_count++].progressive = false;
    for (int i = 0; i < job.writer_count; ++i) job.writers[i].watch.cancel = job.source->watch.cancel;
    write_candidates(&job, threads);

    // The first failure in candidate order, so the report does not depend on the threads.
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
