// The library's hooks: none holds a C++ object, as a fatal error leaves through a long jump.
#include "library.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include <jerror.h>

namespace minkpix::jpeg::lib {
namespace {

constexpr std::size_t kInitialOutputCapacity = 65536;

[[noreturn]] void leave_call(j_common_ptr cinfo) {
    ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    std::longjmp(trap->exit, 1);
}

void check_cancel(j_common_ptr cinfo) {
    CancelWatch* watch = reinterpret_cast<CancelWatch*>(cinfo->progress);
    if (watch->cancel->load(std::memory_order_relaxed)) {
        watch->trap->cancelled = true;
        std::longjmp(watch->trap->exit, 1);
    }
}

// The decoder goes on after these, filling what it could not read with grey or copying what it
// guessed: the pixels it delivers are not the file's picture.
bool loses_image_data(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION: return true;
        default: return false;
    }
}

// Bytes the decoder skipped to find a marker. Before the first scan they sit between header
// segments and hide nothing. After it, the marker follows entropy-coded data (EOI, RSTn, or the
// tables and scans after a progressive scan): the decoder stopped reading the scan before its data
// ended, so it lost its place somewhere inside and completed the picture with made-up pixels.
bool skipped_scan_data(j_common_ptr cinfo, int code) {
    return code == JWRN_EXTRANEOUS_DATA && cinfo->is_decompressor &&
           reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > 0;
}

// Level -1 is a warning, higher levels are trace messages; nothing is printed either way.
void record_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    trap->manager.num_warnings++;
    const int code = trap->manager.msg_code;
    if (trap->damage[0] == '\0' && (loses_image_data(code) || skipped_scan_data(cinfo, code)))
        trap->manager.format_message(cinfo, trap->damage);
}

void discard_message(j_common_ptr) {}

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

}  // namespace

void install_error_trap(ErrorTrap* trap) {
    jpeg_std_error(&trap->manager);
    trap->manager.error_exit = leave_call;
    trap->manager.emit_message = record_message;
    trap->manager.output_message = discard_message;
}

void install_cancel_watch(CancelWatch* watch, ErrorTrap* trap, j_common_ptr cinfo) {
    if (watch->cancel == nullptr) return;
    watch->manager.progress_monitor = check_cancel;
    watch->trap = trap;
    cinfo->progress = &watch->manager;
}

void use_destination(jpeg_compress_struct* encoder, GrowingDestination* destination) {
    destination->manager.init_destination = start_destination;
    destination->manager.empty_output_buffer = grow_destination;
    destination->manager.term_destination = finish_destination;
    encoder->dest = &destination->manager;
}

void save_markers(jpeg_decompress_struct* decoder, bool everything) {
    if (everything) {
        for (int m = 0; m < 16; ++m) jpeg_save_markers(decoder, JPEG_APP0 + m, 0xFFFF);
        jpeg_save_markers(decoder, JPEG_COM, 0xFFFF);
        return;
    }
    jpeg_save_markers(decoder, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(decoder, JPEG_APP0 + 2, 0xFFFF);
}

std::vector<JpegMarker> saved_markers(const jpeg_decompress_struct& decoder) {
    std::vector<JpegMarker> markers;
    for (jpeg_saved_marker_ptr m = decoder.marker_list; m != nullptr; m = m->next)
        markers.push_back({m->marker, std::vector<std::uint8_t>(m->data, m->data + m->data_length)});
    return markers;
}

Outcome start_decoder(Source* source) {
    jpeg_decompress_struct* decoder = &source->decoder;
    install_error_trap(&source->trap);
    decoder->err = &source->trap.manager;
    jpeg_create_decompress(decoder);
    install_cancel_watch(&source->watch, &source->trap, reinterpret_cast<j_common_ptr>(decoder));
    if (source->input_size == 0) return Outcome::EmptyInput;
    jpeg_mem_src(decoder, source->input, static_cast<unsigned long>(source->input_size));
    if (source->save_markers) lib::save_markers(decoder, source->save_all_markers);
    if (jpeg_read_header(decoder, FALSE) != JPEG_HEADER_OK) return Outcome::NoImage;
    return Outcome::Done;
}

JpegFailure input_failure(ErrorKind kind, Error cause) { return {kind, false, std::move(cause)}; }
JpegFailure output_failure(ErrorKind kind, Error cause) { return {kind, true, std::move(cause)}; }

namespace {

Error text(const char* message) { return Error(ErrorKind::ForeignMessage, {message}); }

JpegFailure cancelled() { return input_failure(ErrorKind::OptimizeFile, Error(ErrorKind::Cancelled)); }

}  // namespace

JpegFailure failure_of(Outcome outcome, const ErrorTrap& trap) {
    switch (outcome) {
        case Outcome::EmptyInput: return input_failure(ErrorKind::JpegDecompress, text(error_text(ErrorKind::JpegEndOfFile)));
        case Outcome::NoImage: return input_failure(ErrorKind::JpegDecompress, text(error_text(ErrorKind::JpegNoImage)));
        case Outcome::StartStalled:
            return input_failure(ErrorKind::JpegConvertColorspace, text(error_text(ErrorKind::JpegWouldBlock)));
        case Outcome::RowNotRead:
            return input_failure(ErrorKind::JpegReadScanlines, text(error_text(ErrorKind::JpegEndOfFile)));
        case Outcome::PixelsNotAllocated:
            return input_failure(ErrorKind::JpegReadScanlines, text(error_text(ErrorKind::OutOfMemory)));
        case Outcome::RowNotWritten:
            return output_failure(ErrorKind::JpegWriteScanlines, text(error_text(ErrorKind::JpegEndOfFile)));
        case Outcome::NoOutput: return output_failure(ErrorKind::JpegFinishCompress, text(error_text(ErrorKind::JpegNoOutput)));
        case Outcome::Damaged: return input_failure(ErrorKind::ReadFile, text(trap.damage));
        case Outcome::PixelsTooLarge:  // reported by the caller
        case Outcome::Done: break;
    }
    return cancelled();  // not reached
}

JpegFailure left_early(const ErrorTrap& trap, bool encoding) {
    if (trap.cancelled) return cancelled();
    return encoding ? output_failure(ErrorKind::JpegStartCompress, text(trap.message))
                    : input_failure(ErrorKind::JpegDecompress, text(trap.message));
}

}  // namespace minkpix::jpeg::lib
