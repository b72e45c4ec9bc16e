// Lossless rewriting of a JPEG and the reading of its quantisation tables. As in jpeg_codec.cpp, the
// library may leave any call through a long jump: the functions that set the jump target and all they
// call hold only the plain `Transcode` struct, which `release` cleans up afterwards.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jerror.h>

#include "jpeg_codec.h"
#include "jpeg_library.h"
#include "jpeg_markers.h"

namespace minkpix::drivers {
namespace {

using jpeg::CancelWatch;
using jpeg::ErrorTrap;
using jpeg::GrowingDestination;

// The library's base table sets, selectable by index (the ones mozjpeg offers).
constexpr int kBaseTableSets = 9;

using jpeg::Outcome;

struct Transcode {
    const unsigned char* input;
    std::size_t input_size;
    bool save_markers;
    bool save_all_markers;

    ErrorTrap trap;
    jpeg_decompress_struct decoder;
    jpeg_compress_struct encoder;
    GrowingDestination destination;
    jvirt_barray_ptr* coefficients;

    const JpegMarker* markers;
    std::size_t marker_count;

    CancelWatch watch;
    bool encoding;  // which half a fatal error came from

    // For read_jpeg_tables.
    QuantTable luma;
    QuantTable chroma;
    bool has_chroma;
    QuantTable base_luma[kBaseTableSets];
    QuantTable base_chroma[kBaseTableSets];

    Outcome outcome;
};

bool start_reading(Transcode* job) {
    job->outcome = jpeg::start_decoder(&job->decoder, &job->trap, &job->watch, job->input, job->input_size,
                                       job->save_markers, job->save_all_markers);
    return job->outcome == Outcome::Done;
}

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
    if (setjmp(job->trap.exit) != 0) return false;
    if (!start_reading(job)) return true;
    job->coefficients = jpeg_read_coefficients(&job->decoder);
    if (job->trap.damage[0] == '\0' && progression_incomplete(job->decoder))
        std::snprintf(job->trap.damage, sizeof job->trap.damage, "%s", error_text(ErrorKind::JpegScansMissing));
    if (job->trap.damage[0] != '\0') job->outcome = Outcome::Damaged;
    return true;
}

// The steps of mozjpeg's jpegtran without options: the source's critical parameters on a compressor
// with the default profile (optimised Huffman tables), a grey image's one component at 1x1 sampling
// (some decoders choke on others), the progressive scans chosen again now that the colour space is
// the source's, the coefficients, then the markers.
bool write_guarded(Transcode* job) {
    if (setjmp(job->trap.exit) != 0) return false;
    jpeg_compress_struct* encoder = &job->encoder;
    jpeg::install_error_trap(&job->trap);
    encoder->err = &job->trap.manager;
    job->encoding = true;
    jpeg_create_compress(encoder);
    jpeg::install_cancel_watch(&job->watch, &job->trap, reinterpret_cast<j_common_ptr>(encoder));
    jpeg::use_destination(encoder, &job->destination);
    jpeg_copy_critical_parameters(&job->decoder, encoder);
    if (encoder->num_components == 1) {
        encoder->comp_info[0].h_samp_factor = 1;
        encoder->comp_info[0].v_samp_factor = 1;
    }
    jpeg_simple_progression(encoder);
    jpeg_write_coefficients(encoder, job->coefficients);
    for (std::size_t i = 0; i < job->marker_count; ++i) {
        const JpegMarker& marker = job->markers[i];
        jpeg_write_marker(encoder, marker.code, marker.data.data(), static_cast<unsigned int>(marker.data.size()));
    }
    jpeg_finish_compress(encoder);
    jpeg_destroy_compress(encoder);
    (void)jpeg_finish_decompress(&job->decoder);
    jpeg_destroy_decompress(&job->decoder);
    if (job->destination.buffer == nullptr || job->destination.length == 0) job->outcome = Outcome::NoOutput;
    return true;
}

void copy_table(const JQUANT_TBL* table, QuantTable& out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = table->quantval[i];
}

// The table a component uses, if the header defined it.
const JQUANT_TBL* component_table(const jpeg_decompress_struct& decoder, int component) {
    const int slot = decoder.comp_info[component].quant_tbl_no;
    return slot >= 0 && slot < NUM_QUANT_TBLS ? decoder.quant_tbl_ptrs[slot] : nullptr;
}

bool tables_guarded(Transcode* job) {
    if (setjmp(job->trap.exit) != 0) return false;
    if (!start_reading(job)) return true;
    const JQUANT_TBL* luma = component_table(job->decoder, 0);
    if (luma == nullptr) {
        job->outcome = Outcome::NoImage;
        return true;
    }
    copy_table(luma, job->luma);
    if (job->decoder.num_components >= 3) {
        if (const JQUANT_TBL* chroma = component_table(job->decoder, 1)) {
            copy_table(chroma, job->chroma);
            job->has_chroma = true;
        }
    }
    jpeg_destroy_decompress(&job->decoder);

    // At quality 50 the scaling is 100 %: the tables are the base tables themselves.
    jpeg_compress_struct* encoder = &job->encoder;
    jpeg::install_error_trap(&job->trap);
    encoder->err = &job->trap.manager;
    jpeg_create_compress(encoder);
    for (int set = 0; set < kBaseTableSets; ++set) {
        jpeg_c_set_int_param(encoder, JINT_BASE_QUANT_TBL_IDX, set);
        jpeg_set_quality(encoder, 50, FALSE);
        copy_table(encoder->quant_tbl_ptrs[0], job->base_luma[set]);
        copy_table(encoder->quant_tbl_ptrs[1], job->base_chroma[set]);
    }
    jpeg_destroy_compress(encoder);
    return true;
}

void release(Transcode* job, bool keep_output) {
    jpeg_destroy_compress(&job->encoder);
    jpeg_destroy_decompress(&job->decoder);
    if (!keep_output) {
        std::free(job->destination.buffer);
        job->destination.buffer = nullptr;
    }
}

}  // namespace

pressling::Result<EncodedJpeg, JpegFailure> transcode_jpeg(std::span<const std::uint8_t> jpeg, StripPolicy strip,
                                                           const std::atomic<bool>* cancel) {
    Transcode job{};
    job.watch.cancel = cancel;
    job.input = jpeg.data();
    job.input_size = jpeg.size();
    job.save_markers = strip != StripPolicy::All;
    job.save_all_markers = strip == StripPolicy::None;
    job.outcome = Outcome::Done;

    bool finished = read_guarded(&job);
    MarkerPlan plan;
    if (finished && job.outcome == Outcome::Done) {
        // The density travels with the critical parameters whatever the policy, as in jpegtran.
        plan = plan_markers(jpeg::saved_markers(job.decoder), strip);
        job.markers = plan.markers.data();
        job.marker_count = plan.markers.size();
        finished = write_guarded(&job);
    }
    if (!finished) {
        release(&job, false);
        return jpeg::left_early(job.trap, job.encoding);
    }
    if (job.outcome != Outcome::Done) {
        JpegFailure failure = jpeg::failure_of(job.outcome, job.trap);
        release(&job, false);
        return failure;
    }
    release(&job, true);
    return EncodedJpeg(job.destination.buffer, job.destination.length);
}

pressling::Result<JpegTables, JpegFailure> read_jpeg_tables(std::span<const std::uint8_t> jpeg) {
    Transcode job{};
    job.input = jpeg.data();
    job.input_size = jpeg.size();
    job.outcome = Outcome::Done;
    const bool finished = tables_guarded(&job);
    release(&job, false);
    if (!finished) return jpeg::left_early(job.trap, job.encoding);
    if (job.outcome != Outcome::Done) return jpeg::failure_of(job.outcome, job.trap);

    JpegTables tables;
    tables.input.luma = job.luma;
    if (job.has_chroma) tables.input.chroma = job.chroma;
    for (int set = 0; set < kBaseTableSets; ++set)
        tables.base_sets.push_back({job.base_luma[set], job.base_chroma[set]});
    return tables;
}

}  // namespace minkpix::drivers
