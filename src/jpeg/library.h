// What every use of the JPEG library shares: the error trap that leaves the library
// through a long jump, the record of warnings that mean lost image data, and an in-memory destination
// the caller can always free. Only src/jpeg includes this (it pulls in jpeglib.h).
#pragma once

#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE declared first

#include <jpeglib.h>

#include <vector>

#include "jpeg/jpeg.h"
#include "markers.h"

// Only mozjpeg has the compression parameters API; any other libjpeg here would encode differently.
#ifndef JPEG_C_PARAM_SUPPORTED
#error "jpeglib.h is not mozjpeg's: the mozjpeg include directory must come first"
#endif

namespace minkpix::jpeg::lib {

// How a job that the library never left early came out. The checks between library calls set it;
// every outcome but Done means no output.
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
    Damaged,
};

struct ErrorTrap {
    jpeg_error_mgr manager;  // first, so the library's pointer to it is a pointer to the trap
    std::jmp_buf exit;
    char message[JMSG_LENGTH_MAX];  // the library's text for the fatal error, kept for the report
    bool cancelled;                 // left because the batch was cancelled, not because of an error
    // The text of the first warning that meant lost image data (a truncated file, corrupt
    // entropy-coded data); empty when there was none. Warnings that lose nothing are not recorded.
    char damage[JMSG_LENGTH_MAX];
};

// Resets the library's error manager in `trap` (the damage record stays) and routes fatal errors to a
// long jump to `trap->exit`, which the caller must have set.
void install_error_trap(ErrorTrap* trap);

// Polled by the library between rows and passes; a cancelled batch leaves through the error exit.
struct CancelWatch {
    jpeg_progress_mgr manager;  // first, so the library's pointer to it is a pointer to the watch
    const std::atomic<bool>* cancel;
    ErrorTrap* trap;
};

// Makes the library poll `watch->cancel` (set by the caller; nothing happens when it is null).
void install_cancel_watch(CancelWatch* watch, ErrorTrap* trap, j_common_ptr cinfo);

// What a JpegSource owns: a decoder that has read the header of the `input_size` bytes at `input`,
// with the markers asked for saved (see save_markers). Plain data, as the library may leave any call
// on it through a long jump; the steps after the header use its trap and watch.
struct Source {
    const unsigned char* input;
    std::size_t input_size;
    StripPolicy strip;      // which markers the output keeps
    bool save_markers;      // read APPn/COM markers at all
    bool save_all_markers;  // every one, not only Exif and ICC

    ErrorTrap trap;
    CancelWatch watch;
    jpeg_decompress_struct decoder;
    Outcome outcome;
};

// Creates the source's decoder with its trap and watch installed and reads the header: Done,
// EmptyInput (the library would take an empty buffer for a fatal error; this one has a text of its
// own) or NoImage. The library may leave it through the trap: the caller has set `trap.exit`.
Outcome start_decoder(Source* source);

// An in-memory destination whose buffer the caller can always free, also after a fatal error in the
// middle of compression (the library's own memory destination loses track of its grown buffer then).
struct GrowingDestination {
    jpeg_destination_mgr manager;  // first, for the same reason as in ErrorTrap
    unsigned char* buffer;
    std::size_t capacity;
    std::size_t length;
};

void use_destination(jpeg_compress_struct* encoder, GrowingDestination* destination);

// The markers worth reading from an input, saved for later copying: APP1 (Exif) and APP2 (ICC
// profiles) with `everything` false, every APPn and COM marker with it true.
void save_markers(jpeg_decompress_struct* decoder, bool everything);

// Copies of the markers the decoder saved, taken in ordinary C++ between guarded steps (it calls
// nothing in the library, so nothing can jump out of it).
std::vector<JpegMarker> saved_markers(const jpeg_decompress_struct& decoder);

// The report of an outcome other than Done. PixelsTooLarge is the caller's to report: its text
// needs the image's figures.
JpegFailure failure_of(Outcome outcome, const ErrorTrap& trap);

// The report of a job that the library left through the error exit: the library's text, in the half
// it came from, or the cancel.
JpegFailure left_early(const ErrorTrap& trap, bool encoding);

// The failure of a step, naming the input (decoding) or the output (encoding), around `cause`.
JpegFailure input_failure(ErrorKind kind, Error cause);
JpegFailure output_failure(ErrorKind kind, Error cause);

}  // namespace minkpix::jpeg::lib
