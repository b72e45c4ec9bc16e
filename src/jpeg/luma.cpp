// A JPEG's luma as the decoder makes it: the file's own Y channel (grey files: their one channel),
// taken straight from the decoder's grey output, so no colour conversion stands between the file and
// what the similarity measure sees. As in the codec, the function that sets the jump target and all
// it calls hold only plain structs; the samples go to a buffer from malloc that the caller frees.
#include <cstdlib>
#include <utility>

#include "common/bytes.h"
#include "library.h"
#include "luma.h"

namespace minkpix::jpeg {

namespace {

struct LumaJob {
    lib::Source* source;
    std::uint64_t max_pixel_bytes;
    unsigned char* samples;
    JDIMENSION width;
    JDIMENSION height;
    bool no_luma;
    lib::Outcome outcome;
};

void decode_luma(LumaJob* job) {
    jpeg_decompress_struct* decoder = &job->source->decoder;
    // Ink has no luma the library would give: CMYK and YCCK are measured by no similarity here.
    if (decoder->jpeg_color_space == JCS_CMYK || decoder->jpeg_color_space == JCS_YCCK) {
        job->no_luma = true;
        return;
    }
    decoder->out_color_space = JCS_GRAYSCALE;
    if (saturating_product(decoder->image_width, decoder->image_height, 1) > job->max_pixel_bytes) {
        job->outcome = lib::Outcome::PixelsTooLarge;
        return;
    }
    if (!jpeg_start_decompress(decoder)) {
        job->outcome = lib::Outcome::StartStalled;
        return;
    }
    job->width = decoder->output_width;
    job->height = decoder->output_height;
    const std::size_t size = static_cast<std::size_t>(job->width) * job->height;
    job->samples = size == 0 ? nullptr : static_cast<unsigned char*>(std::malloc(size));
    if (job->samples == nullptr) {
        job->outcome = lib::Outcome::PixelsNotAllocated;
        return;
    }
    while (decoder->output_scanline < decoder->output_height) {
        JSAMPROW row = job->samples + static_cast<std::size_t>(job->width) * decoder->output_scanline;
        if (jpeg_read_scanlines(decoder, &row, 1) != 1) {
            job->outcome = lib::Outcome::RowNotRead;
            return;
        }
    }
    (void)jpeg_finish_decompress(decoder);
    if (job->source->trap.damage[0] != '\0') job->outcome = lib::Outcome::Damaged;
}

bool decode_luma_guarded(LumaJob* job) {
    if (setjmp(job->source->trap.exit) != 0) return false;
    decode_luma(job);
    return true;
}

}  // namespace

Result<std::optional<Luma>, JpegFailure> read_luma(std::span<const std::uint8_t> jpeg, const std::atomic<bool>* cancel,
                                                   std::uint64_t max_pixel_bytes) {
    auto source = open_jpeg(jpeg, StripPolicy::All, cancel);
    if (!source) return source.error();
    LumaJob job{};
    job.source = source->get();
    job.max_pixel_bytes = max_pixel_bytes;
    job.outcome = lib::Outcome::Done;
    const bool finished = decode_luma_guarded(&job);
    std::unique_ptr<unsigned char, Luma::Free> samples(job.samples);
    if (!finished) return lib::left_early(job.source->trap, false);
    if (job.outcome == lib::Outcome::PixelsTooLarge) {
        const jpeg_decompress_struct& decoder = job.source->decoder;
        const std::uint64_t bytes = saturating_product(decoder.image_width, decoder.image_height, 1);
        return lib::input_failure(
            ErrorKind::JpegReadScanlines,
            Error(ErrorKind::LimitText,
                  {image_too_large(decoder.image_width, decoder.image_height, bytes, max_pixel_bytes).message()}));
    }
    if (job.outcome != lib::Outcome::Done) return lib::failure_of(job.outcome, job.source->trap);
    if (job.no_luma) return std::optional<Luma>();
    return std::optional<Luma>(Luma(std::move(samples), job.width, job.height));
}

}  // namespace minkpix::jpeg
