// The JPEG library reports fatal errors through a callback that must not return; the only way out is
// a long jump. Everything the jump can skip over therefore lives in one plain struct (`Job`) owned by
// the caller, and the function that sets the jump target (`run_guarded`) and everything it calls hold
// no object with a destructor. After the jump, `release` frees whatever the struct holds.
#include "jpeg_codec.h"

#include <atomic>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

// Only mozjpeg has the compression parameters API; any other libjpeg here would encode differently.
#ifndef JPEG_C_PARAM_SUPPORTED
#error "jpeglib.h is not mozjpeg's: the mozjpeg include directory must come first"
#endif

namespace minkpix {

namespace {

constexpr std::size_t kInitialOutputCapacity = 65536;

enum class Outcome : int {
    Done,
    EmptyInput,
    NoImage,
    StartStalled,
    RowNotRead,
    PixelsTooLarge,
    PixelsNotAllocated,
    RowNotWritten,
    NoOutput,
};

struct ErrorTrap {
    jpeg_error_mgr manager;  // first, so the library's pointer to it is a pointer to the trap
    std::jmp_buf exit;
    char message[JMSG_LENGTH_MAX];  // the library's text for the fatal error, kept for the report
    bool cancelled;                 // left because the batch was cancelled, not because of an error
};

// Polled by the library between rows and passes; a cancelled batch leaves through the error exit.
struct CancelWatch {
    jpeg_progress_mgr manager;  // first, so the library's pointer to it is a pointer to the watch
    const std::atomic<bool>* cancel;
    ErrorTrap* trap;
};

// An in-memory destination whose buffer the caller can always free, also after a fatal error in the
// middle of compression (the library's own memory destination loses track of its grown buffer then).
struct GrowingDestination {
    jpeg_destination_mgr manager;  // first, for the same reason as in ErrorTrap
    unsigned char* buffer;
    std::size_t capacity;
    std::size_t length;
};

struct Job {
    const unsigned char* input;
    std::size_t input_size;
    int quality;
    std::uint64_t max_pixel_bytes;

    ErrorTrap trap;
    jpeg_decompress_struct decoder;
    jpeg_compress_struct encoder;
    GrowingDestination destination;

    unsigned char* pixels;
    JDIMENSION width;
    JDIMENSION height;
    int channels;
    J_COLOR_SPACE color_space;

    CancelWatch watch;
    bool encoding;  // which half a fatal error came from

    Outcome outcome;
};

[[noreturn]] void leave_call(j_common_ptr cinfo) {
    ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    std::longjmp(trap->exit, 1);
}

void discard_message(j_common_ptr) {}

void install_error_trap(ErrorTrap* trap) {
    jpeg_std_error(&trap->manager);
    trap->manager.error_exit = leave_call;
    trap->manager.output_message = discard_message;
}

void check_cancel(j_common_ptr cinfo) {
    CancelWatch* watch = reinterpret_cast<CancelWatch*>(cinfo->progress);
    if (watch->cancel->load(std::memory_order_relaxed)) {
        watch->trap->cancelled = true;
        std::longjmp(watch->trap->exit, 1);
    }
}

void install_cancel_watch(Job* job, j_common_ptr cinfo) {
    if (job->watch.cancel == nullptr) return;
    job->watch.manager.progress_monitor = check_cancel;
    job->watch.trap = &job->trap;
    cinfo->progress = &job->watch.manager;
}

void start_destination(j_compress_ptr cinfo) {
    GrowingDestination* dest = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    if (dest->buffer == nullptr) {
        dest->buffer = static_cast<unsigned char*>(std::malloc(kInitialOutputCapacity));
        if (dest->buffer == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
        dest->capacity = kInitialOutputCapacity;
    }
    dest->length = 0;
    dest->manager.next_output_byte = dest->buffer;
    dest->manager.free_in_buffer = dest->capacity;
}

boolean grow_destination(j_compress_ptr cinfo) {
    GrowingDestination* dest = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    // The library calls this only when the buffer is full.
    const std::size_t used = dest->capacity;
    const std::size_t grown = used * 2;
    unsigned char* bigger = grown > used ? static_cast<unsigned char*>(std::realloc(dest->buffer, grown)) : nullptr;
    if (bigger == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);  // the old buffer stays ours to free
    dest->buffer = bigger;
    dest->capacity = grown;
    dest->manager.next_output_byte = bigger + used;
    dest->manager.free_in_buffer = grown - used;
    return TRUE;
}

void finish_destination(j_compress_ptr cinfo) {
    GrowingDestination* dest = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    dest->length = dest->capacity - dest->manager.free_in_buffer;
}

// Width x height x channels, saturating.
std::uint64_t pixel_bytes(JDIMENSION width, JDIMENSION height, int channels) {
    return pressling::saturating_product(width, height, static_cast<std::uint64_t>(channels));
}

void decode(Job* job) {
    jpeg_decompress_struct* decoder = &job->decoder;
    install_error_trap(&job->trap);
    decoder->err = &job->trap.manager;
    jpeg_create_decompress(decoder);
    install_cancel_watch(job, reinterpret_cast<j_common_ptr>(decoder));
    // The library treats an empty buffer as a fatal error; this one has a message of its own.
    if (job->input_size == 0) {
        job->outcome = Outcome::EmptyInput;
        return;
    }
    jpeg_mem_src(decoder, job->input, static_cast<unsigned long>(job->input_size));

    if (jpeg_read_header(decoder, FALSE) != JPEG_HEADER_OK) {
        job->outcome = Outcome::NoImage;
        return;
    }
    const bool grayscale = decoder->jpeg_color_space == JCS_GRAYSCALE;
    decoder->out_color_space = grayscale ? JCS_GRAYSCALE : JCS_RGB;
    job->color_space = decoder->out_color_space;
    job->channels = grayscale ? 1 : 3;
    // Checked before the decompressor starts, which for a progressive file allocates buffers for the
    // whole image itself: a few bytes of header can declare 65500 x 65500 pixels, and the decoder
    // pads a truncated file out to its declared size, so every byte of it would be filled.
    if (pixel_bytes(decoder->image_width, decoder->image_height, job->channels) > job->max_pixel_bytes) {
        job->outcome = Outcome::PixelsTooLarge;
        return;
    }
    // This also bounds the library's own whole-image buffers (a progressive file's coefficients: two
    // bytes per sample of at most three full-size components, as a file with more components has no
    // conversion to grey or RGB and fails before they are allocated) to twice the limit.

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
    (void)jpeg_finish_decompress(decoder);
    jpeg_destroy_decompress(decoder);
}

void encode(Job* job) {
    jpeg_compress_struct* encoder = &job->encoder;
    install_error_trap(&job->trap);
    encoder->err = &job->trap.manager;
    jpeg_create_compress(encoder);  // keeps mozjpeg's default compression profile
    install_cancel_watch(job, reinterpret_cast<j_common_ptr>(encoder));

    job->destination.manager.init_destination = start_destination;
    job->destination.manager.empty_output_buffer = grow_destination;
    job->destination.manager.term_destination = finish_destination;
    encoder->dest = &job->destination.manager;

    // Set before the defaults, which choose the file's colour space from it.
    encoder->in_color_space = job->color_space;
    encoder->input_components = job->channels;
    jpeg_set_defaults(encoder);
    encoder->image_width = job->width;
    encoder->image_height = job->height;
    jpeg_set_quality(encoder, job->quality, FALSE);
    encoder->optimize_coding = TRUE;
    jpeg_start_compress(encoder, TRUE);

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

// True when the work ran to its end (with job->outcome telling how), false when the library left
// through its fatal-error exit.
bool run_guarded(Job* job) {
    if (setjmp(job->trap.exit) != 0) return false;
    decode(job);
    if (job->outcome != Outcome::Done) return true;
    job->encoding = true;
    encode(job);
    return true;
}

// Destroying a library object twice, or one that was never created, is harmless: the structs start
// zeroed and destruction leaves them without memory.
void release(Job* job, bool keep_output) {
    jpeg_destroy_decompress(&job->decoder);
    jpeg_destroy_compress(&job->encoder);
    std::free(job->pixels);
    job->pixels = nullptr;
    if (!keep_output) {
        std::free(job->destination.buffer);
        job->destination.buffer = nullptr;
    }
}

JpegFailure failure_of(const Job& job) {
    using Step = JpegFailure::Step;
    switch (job.outcome) {
        case Outcome::EmptyInput: return {Step::Decompress, "unexpected end of file"};
        case Outcome::NoImage: return {Step::Decompress, "no image in the JPEG file"};
        case Outcome::StartStalled: return {Step::StartDecompress, "operation would block"};
        case Outcome::RowNotRead: return {Step::ReadScanlines, "unexpected end of file"};
        case Outcome::PixelsTooLarge:
            return {Step::PixelLimit, pressling::image_too_large_message(
                                          job.decoder.image_width, job.decoder.image_height,
                                          pixel_bytes(job.decoder.image_width, job.decoder.image_height, job.channels),
                                          job.max_pixel_bytes)};
        case Outcome::PixelsNotAllocated: return {Step::ReadScanlines, "out of memory"};
        case Outcome::RowNotWritten: return {Step::WriteScanlines, "unexpected end of file"};
        case Outcome::NoOutput: return {Step::FinishCompress, "the encoder produced no data"};
        case Outcome::Done: break;
    }
    return {Step::Cancelled, {}};  // not reached: Done is no failure
}

}  // namespace

pressling::Result<EncodedJpeg, JpegFailure> reencode_jpeg(std::span<const std::uint8_t> jpeg, int quality,
                                                          std::uint64_t max_pixel_bytes,
                                                          const std::atomic<bool>* cancel) {
    Job job{};
    job.input = jpeg.data();
    job.input_size = jpeg.size();
    job.quality = quality;
    job.max_pixel_bytes = max_pixel_bytes;
    job.outcome = Outcome::Done;
    job.watch.cancel = cancel;

    if (!run_guarded(&job)) {
        release(&job, false);
        using Step = JpegFailure::Step;
        if (job.trap.cancelled) return JpegFailure{Step::Cancelled, {}};
        return JpegFailure{job.encoding ? Step::StartCompress : Step::Decompress, job.trap.message};
    }
    if (job.outcome != Outcome::Done) {
        JpegFailure failure = failure_of(job);
        release(&job, false);
        return failure;
    }
    release(&job, true);
    return EncodedJpeg(job.destination.buffer, job.destination.length);
}

}  // namespace minkpix
