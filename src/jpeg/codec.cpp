// The JPEG library reports fatal errors through a callback that must not return; the only way out is
// a long jump. Everything the jump can skip over therefore lives in plain structs (the source's, and
// `Job` here) owned by the caller, and the functions that set the jump target (`decode_guarded`,
// `encode_guarded`) and everything they call hold no object with a destructor. After the jump,
// `release` frees whatever the struct holds. Between the two steps, ordinary C++ chooses the markers
// to carry over.
#include "jpeg/jpeg.h"

#include "common/bytes.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include <jerror.h>

#include "library.h"
#include "markers.h"

namespace minkpix::jpeg {

namespace {

using lib::GrowingDestination;
using lib::Outcome;

struct Job {
    lib::Source* source;  // its trap and watch serve the encoder too
    int quality;
    std::uint64_t max_pixel_bytes;

    jpeg_compress_struct encoder;
    GrowingDestination destination;

    unsigned char* pixels;
    JDIMENSION width;
    JDIMENSION height;
    int channels;
    J_COLOR_SPACE color_space;       // of the pixels
    J_COLOR_SPACE file_color_space;  // of the file, which the output keeps

    // Chosen between decoding and encoding; the markers belong to the caller.
    const JpegMarker* markers;
    std::size_t marker_count;
    bool keep_density;
    bool saw_jfif;
    UINT8 density_unit;
    UINT16 x_density;
    UINT16 y_density;

    bool encoding;  // which half a fatal error came from

    Outcome outcome;
};

// Width x height x channels, saturating.
std::uint64_t pixel_bytes(JDIMENSION width, JDIMENSION height, int channels) {
    return saturating_product(width, height, static_cast<std::uint64_t>(channels));
}

void decode(Job* job) {
    jpeg_decompress_struct* decoder = &job->source->decoder;
    job->file_color_space = decoder->jpeg_color_space;
    switch (decoder->jpeg_color_space) {
        case JCS_GRAYSCALE: job->color_space = JCS_GRAYSCALE, job->channels = 1; break;
        // Print files stay in ink: the library converts YCCK to CMYK on reading and back on writing.
        case JCS_CMYK:
        case JCS_YCCK: job->color_space = JCS_CMYK, job->channels = 4; break;
        default: job->color_space = JCS_RGB, job->channels = 3; break;
    }
    decoder->out_color_space = job->color_space;
    // Checked before the decompressor starts, which for a progressive file allocates buffers for the
    // whole image itself: a few bytes of header can declare 65500 x 65500 pixels, and the decoder
    // pads a truncated file out to its declared size, so every byte of it would be filled.
    if (pixel_bytes(decoder->image_width, decoder->image_height, job->channels) > job->max_pixel_bytes) {
        job->outcome = Outcome::PixelsTooLarge;
        return;
    }
    // This also bounds the library's own whole-image buffers (a progressive file's coefficients: two
    // bytes per sample of the full-size components, one byte each of which the pixels count) to
    // twice the limit.

    if (!jpeg_start_decompress(decoder)) {
        job->outcome = Outcome::StartStalled;
        return;
    }
    job->width = decoder->output_width;
    job->height = decoder->output_height;
    const std::uint64_t size = pixel_bytes(job->width, job->height, job->channels);
    if (size > job->max_pixel_bytes) {
        job->outcome = Outcome::PixelsTooLarge;
        return;
    }
    job->pixels = size == 0 ? nullptr : static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
    if (job->pixels == nullptr) {
        job->outcome = Outcome::PixelsNotAllocated;
        return;
    }
    const std::size_t stride = static_cast<std::size_t>(job->width) * static_cast<std::size_t>(job->channels);
    while (decoder->output_scanline < decoder->output_height) {
        JSAMPROW row = job->pixels + stride * decoder->output_scanline;
        if (jpeg_read_scanlines(decoder, &row, 1) != 1) {
            job->outcome = Outcome::RowNotRead;
            return;
        }
    }
    job->saw_jfif = decoder->saw_JFIF_marker;
    job->density_unit = decoder->density_unit;
    job->x_density = decoder->X_density;
    job->y_density = decoder->Y_density;
    // Finishing frees the saved markers: the caller reads them first, then finish_decode runs.
}

// Reading on to the end of the file can still meet lost data.
void finish_decode(Job* job) {
    (void)jpeg_finish_decompress(&job->source->decoder);
    if (job->source->trap.damage[0] != '\0') job->outcome = Outcome::Damaged;
    jpeg_destroy_decompress(&job->source->decoder);
}

void encode(Job* job) {
    jpeg_compress_struct* encoder = &job->encoder;
    lib::ErrorTrap* trap = &job->source->trap;
    lib::install_error_trap(trap);
    encoder->err = &trap->manager;
    jpeg_create_compress(encoder);  // keeps mozjpeg's default compression profile
    lib::install_cancel_watch(&job->source->watch, trap, reinterpret_cast<j_common_ptr>(encoder));
    lib::use_destination(encoder, &job->destination);

    // Set before the defaults, which choose the file's colour space from it.
    encoder->in_color_space = job->color_space;
    encoder->input_components = job->channels;
    jpeg_set_defaults(encoder);
    if (job->file_color_space == JCS_YCCK) {
        // The defaults write CMYK as CMYK; the scans follow the colour space chosen.
        jpeg_set_colorspace(encoder, JCS_YCCK);
        jpeg_simple_progression(encoder);
    }
    encoder->image_width = job->width;
    encoder->image_height = job->height;
    jpeg_set_quality(encoder, job->quality, FALSE);
    encoder->optimize_coding = TRUE;
    if (job->keep_density && job->saw_jfif) {
        encoder->density_unit = job->density_unit;
        encoder->X_density = job->x_density;
        encoder->Y_density = job->y_density;
    }
    jpeg_start_compress(encoder, TRUE);
    for (std::size_t i = 0; i < job->marker_count; ++i) {
        const JpegMarker& marker = job->markers[i];
        jpeg_write_marker(encoder, marker.code, marker.data.data(), static_cast<unsigned int>(marker.data.size()));
    }

    const std::size_t stride = static_cast<std::size_t>(job->width) * static_cast<std::size_t>(job->channels);
    while (encoder->next_scanline < encoder->image_height) {
        JSAMPROW row = job->pixels + stride * encoder->next_scanline;
        if (jpeg_write_scanlines(encoder, &row, 1) != 1) {
            job->outcome = Outcome::RowNotWritten;
            return;
        }
    }
    jpeg_finish_compress(encoder);
    jpeg_destroy_compress(encoder);
    if (job->destination.buffer == nullptr || job->destination.length == 0) job->outcome = Outcome::NoOutput;
}

// True when the step ran to its end (with job->outcome telling how), false when the library left
// through its fatal-error exit.
bool decode_guarded(Job* job) {
    if (setjmp(job->source->trap.exit) != 0) return false;
    decode(job);
    return true;
}

bool encode_guarded(Job* job) {
    if (setjmp(job->source->trap.exit) != 0) return false;
    finish_decode(job);
    if (job->outcome != Outcome::Done) return true;
    job->encoding = true;
    encode(job);
    return true;
}

// Destroying a library object twice, or one that was never created, is harmless: the structs start
// zeroed and destruction leaves them without memory. The source's decoder goes with the source.
void release(Job* job, bool keep_output) {
    jpeg_destroy_compress(&job->encoder);
    std::free(job->pixels);
    job->pixels = nullptr;
    if (!keep_output) {
        std::free(job->destination.buffer);
        job->destination.buffer = nullptr;
    }
}

JpegFailure failure_of(const Job& job) {
    if (job.outcome != Outcome::PixelsTooLarge) return lib::failure_of(job.outcome, job.source->trap);
    const jpeg_decompress_struct& decoder = job.source->decoder;
    const std::uint64_t bytes = pixel_bytes(decoder.image_width, decoder.image_height, job.channels);
    return lib::input_failure(
        ErrorKind::JpegReadScanlines,
        Error(ErrorKind::LimitText,
              {image_too_large(decoder.image_width, decoder.image_height, bytes, job.max_pixel_bytes).message()}));
}

}  // namespace

Result<EncodedJpeg, JpegFailure> reencode_jpeg(JpegSource source, int quality, std::uint64_t max_pixel_bytes) {
    Job job{};
    job.source = source.get();
    job.quality = quality;
    job.max_pixel_bytes = max_pixel_bytes;
    job.outcome = Outcome::Done;

    bool finished = decode_guarded(&job);
    MarkerPlan plan;
    if (finished && job.outcome == Outcome::Done) {
        plan = plan_markers(lib::saved_markers(job.source->decoder), job.source->strip);
        job.markers = plan.markers.data();
        job.marker_count = plan.markers.size();
        job.keep_density = plan.keep_density;
        finished = encode_guarded(&job);
    }
    if (!finished) {
        release(&job, false);
        return lib::left_early(job.source->trap, job.encoding);
    }
    if (job.outcome != Outcome::Done) {
        JpegFailure failure = failure_of(job);
        release(&job, false);
        return failure;
    }
    release(&job, true);
    return EncodedJpeg(job.destination.buffer, job.destination.length);
}

Result<EncodedJpeg, JpegFailure> reencode_jpeg(std::span<const std::uint8_t> jpeg, int quality,
                                               std::uint64_t max_pixel_bytes, const std::atomic<bool>* cancel,
                                               StripPolicy strip) {
    auto source = open_jpeg(jpeg, strip, cancel);
    if (!source) return source.error();
    return reencode_jpeg(std::move(source).value(), quality, max_pixel_bytes);
}

}  // namespace minkpix::jpeg
