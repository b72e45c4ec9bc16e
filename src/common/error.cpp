/*
 * Keeps one table that gives each error kind a category and one or two message templates, and
 * builds from it everything an Error says about itself. Rendering copies the template and fills
 * its placeholders from the error's details, its system error code and its nested cause, so a
 * chain of errors comes out as a single line. The same chain is followed for the category and for
 * equality. The table is indexed by the numeric value of the kind, so its order is part of the
 * contract and is checked when compiling.
 */
#include "common/error.h"
#include "common/files.h"

#include <array>
#include <cstring>

namespace minkpix {
namespace {

// Both texts are templates for Error::render, and each {} takes the next detail in order. The two
// texts of a row may use different numbers of details: NotAChunk names the place of the damage
// only in its user text, and the other wording drops that detail.
struct KindInfo {
    ErrorKind kind;
    ErrorCategory category;
    const char* text;
    // What the user functions say instead; none where the routines' text serves them too.
    const char* user_text = nullptr;
};

using enum ErrorKind;
using enum ErrorCategory;

// In the order of ErrorKind; kind_info() checks the order at compile time.
constexpr KindInfo kKinds[] = {
    {NotPng, Decode, "Invalid header detected; Not a PNG file",
     "not a PNG: the file does not start with the PNG signature"},
    {InvalidData, Decode, "Invalid data found; unable to read PNG file",
     "the image data is damaged: it does not decompress to the image its header describes"},
    {TruncatedData, Decode, "Missing data in the file; the file is truncated",
     "the file is truncated: it ends before its data does"},
    {ChunkMissing, Decode, "Chunk {} missing or empty", "the file holds no image: its {} chunk is missing or empty"},
    {CrcMismatch, Decode, "CRC Mismatch in {} chunk; May be recoverable by using --fix",
     "the {} chunk's checksum does not match: the file is damaged"},
    {NoHeaderTruncated, Decode, "Missing data in the file; the file is truncated",
     "not a PNG: no IHDR chunk after the signature"},
    {NoHeaderChunk, Decode, "Chunk {} missing or empty", "not a PNG: no IHDR chunk after the signature"},
    {NotAChunk, Decode, "Missing data in the file; the file is truncated",
     "the file is damaged: the bytes after {} are no PNG chunk"},
    {UnexpectedColorType, Decode, "Unexpected color type in header"},
    {UnexpectedBitDepth, Decode, "Unexpected bit depth"},
    {UnexpectedInterlace, Decode, "Unexpected interlacing in header"},
    {ZeroDimension, Decode, "Image width and height must not be 0"},
    {BitDepthForColorType, Decode, "Unexpected bit depth {} for color type {}"},
    {NoPalette, Decode, "no palette in indexed image"},
    {PaletteTooLong, Decode, "palette has more than 256 entries"},
    {InflatedDataTooLong, Decode, "inflated data too long"},
    {ImageTooLarge, Limit,
     "Image of {}x{} pixels is too large: it decodes to {} bytes, more than the limit of {} bytes{}"},
    {DeflatedDataTooLong, Internal, "deflated data too long"},
    {OpenForReading, Decode, "Failed to open file for reading"},
    {InputTooSmall, Decode, "Not a PNG file: too small", "not a PNG: the file is too small to hold one"},
    {InvalidPngHeader, Decode, "Invalid PNG header detected",
     "not a PNG: the file does not start with the PNG signature"},
    {ReadFromFile, Decode, "Failed to read from file"},
    {CreateOutput, Write, "Unable to write to file {}: {os}"},
    {SetPermissions, Write, "unable to set permissions for output file: {os}"},
    {WriteOutput, Write, "Unable to write to {}: {os}"},
    {SetFileTimes, Write, "unable to set file times on {}: {os}"},
    {OutOfMemory, Limit, "out of memory"},
    {InternalException, Internal, "internal error: {}"},
    {InternalUnknown, Internal, "internal error"},
    {OsRead, Decode, "{os}"},
    {OsWrite, Write, "{os}"},
    {LimitText, Limit, "{}"},
    {Cancelled, Interrupted, "cancelled"},
    {ForeignMessage, Internal, "{}"},
    {LengthMismatch, Argument, "Input and output vectors must have the same length"},
    {InputMissing, Argument, "Input file does not exist: {}"},
    {OutputIsInput, Argument,
     "The output {} is also the input of another file of the batch: give every file an output that no other file "
     "reads"},
    {CreateDirectory, Write, "Failed to create directory {}: {os}"},
    {OptimizeFile, FromCause, "Failed to optimize {}: {cause}"},
    {WriteFile, Write, "Failed to write {}: {cause}"},
    {CopyFile, FromCause, "Failed to copy {}: {cause}"},
    {ReadFile, Decode, "Failed to read {}: {cause}"},
    {JpegDecompress, Decode, "Failed to decompress {}: {cause}"},
    {JpegConvertColorspace, Decode, "Failed to convert colorspace for {}: {cause}"},
    {JpegReadScanlines, Decode, "Failed to read scanlines from {}: {cause}"},
    {JpegStartCompress, Decode, "Failed to start JPEG compression for {}: {cause}"},
    {JpegWriteScanlines, Decode, "Failed to write JPEG scanlines to {}: {cause}"},
    {JpegFinishCompress, Decode, "Failed to finish JPEG compression for {}: {cause}"},
    {JpegEndOfFile, Decode, "unexpected end of file"},
    {JpegNoImage, Decode, "no image in the JPEG file"},
    {JpegWouldBlock, Decode, "operation would block"},
    {JpegNoOutput, Decode, "the encoder produced no data"},
    {LossyRead, Decode, "Failed to read PNG {}: {cause}"},
    {LossyEncode, Decode, "Failed to encode quantized PNG data: {cause}"},
    {UnexpectedDecodedSize, Decode, "unexpected decoded image size"},
    {PixelsOutOfMemory, Limit, "out of memory for {} bytes of RGBA pixels"},
    {EncodedOutOfMemory, Limit, "out of memory for the encoded PNG"},
    {JpegScansMissing, Decode, "Premature end of progressive JPEG data: some scans are missing"},
    {CacheUnavailable, Internal, "The cache in {} is off for this run: {}"},
    {VerifyUnreadable, Verify,
     "Verification failed: the checking decoder cannot read the {}: {cause}; the original is left as it is"},
    {PixelsDiffer, Verify,
     "Verification failed: the optimised PNG does not decode to the pixels it was made from (first difference at "
     "row {}, column {}); the original is left as it is"},
    {CoefficientsDiffer, Verify,
     "Verification failed: the lossless JPEG rewrite does not hold the input's DCT coefficients (first difference "
     "in component {}, block row {}, column {}); the original is left as it is"},
    {ArgumentEmpty, Argument, "Expected non zero length"},
    {ArgumentNa, Argument, "Must not be NA."},
    {ExpectedScalar, Argument, "Expected Scalar, got {}"},
    {ExpectedNumeric, Argument, "Expected Numeric, got {}"},
    {ExpectedStrings, Argument, "Expected Strings got {}"},
    {ExpectedLogicals, Argument, "Expected Logicals got {}"},
    {ExpectedRaw, Argument, "Expected a raw vector, got {}"},
    {NotWholeNumber, Argument, "Failed to convert a float to a whole number: {}. Actual value received: {}"},
    {KindChoice, Argument, "`kind` must be \"png\" or \"jpg\""},
    {KindsLength, Argument, "`kind` must be one kind for the batch or one per file ({} files)"},
    {ReportNotFunction, Argument, "`report` must be a function or NULL"},
    {ExpectedList, Argument, "Expected a named list, got {}"},
    {NotInRange, Argument, "Expected a whole number from {} to {}"},
    {NotAChoice, Argument, "Expected one of {}"},
    {OptionUnknown, Argument, "Unknown or repeated option `{}`"},
    {OptionMissing, Argument, "Missing option `{}`"},
    {OptionRefused, Argument, "Option `{}`: {}"},
    {InternalArgument, Internal, "internal error: a native routine was given an argument R never passes: {}"},
    {RoutinePanicked, Internal, "User function panicked: {}"},
};

// Row k must hold the kind whose value is k, because kind_info() uses the value as an index and
// compares nothing at run time. Two swapped rows would otherwise give each kind the other's
// message.
constexpr bool table_in_kind_order() {
    for (std::size_t k = 0; k < std::size(kKinds); ++k)
        if (static_cast<std::size_t>(kKinds[k].kind) != k) return false;
    // Rows missing at the end pass the loop, since those present are in place. Comparing the count
    // with the last enumerator catches a kind appended to the enum without a row.
    return static_cast<std::size_t>(kLastErrorKind) + 1 == std::size(kKinds);
}
static_assert(table_in_kind_order(), "kKinds must list every ErrorKind once, in declaration order");

// There is no range check: the kind must be a declared enumerator, not an arbitrary number cast to
// ErrorKind.
const KindInfo& kind_info(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// " (1 GiB)", " (512 MiB)", or nothing when the limit is no whole number of either.
std::string binary_units(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20, kGiB = std::uint64_t{1} << 30;
    // GiB is tried first because a whole number of GiB is also a whole number of MiB: 1073741824
    // gives " (1 GiB)", 1610612736 falls through to " (1536 MiB)", and 1000000000 gives nothing.
    // The lower bound keeps a limit of 0, which divides evenly too, from reading " (0 GiB)".
    if (bytes >= kGiB && bytes % kGiB == 0) return " (" + std::to_string(bytes / kGiB) + " GiB)";
    if (bytes >= kMiB && bytes % kMiB == 0) return " (" + std::to_string(bytes / kMiB) + " MiB)";
    return {};
}

}  // namespace

// This is the raw template, with placeholders unfilled; Error::message() gives the finished text.
const char* error_text(ErrorKind kind) { return kind_info(kind).text; }

const char* user_error_text(ErrorKind kind) {
    const KindInfo& info = kind_info(kind);
    return info.user_text != nullptr ? info.user_text : info.text;
}

// The number is appended even when the system has a text: "No such file or directory (os error
// 2)". A code without a text, say 9999, gives "Unknown error 9999 (os error 9999)".
std::string os_description(int code) {
    const std::string message = system_error_text(code);
    // The parentheses around the conditional matter: + binds tighter than ?:, so without them the
    // suffix would join only the second branch.
    return (message.empty() ? "Unknown error " + std::to_string(code) : message) + " (os error " +
           std::to_string(code) + ")";
}

// FromCause is a marker in the table and is never returned: it resolves to the category of the
// cause, or to Internal without one. CopyFile around OsWrite is therefore Write, while ReadFile
// around OutOfMemory is Limit and not its own Decode.
ErrorCategory Error::category() const {
    const ErrorCategory own = kind_info(kind_).category;
    if (own == FromCause) return cause_ ? cause_->category() : Internal;
    // A limit or an interruption stays what it is, whatever step ran into it.
    if (cause_) {
        const ErrorCategory inner = cause_->category();
        if (inner == Limit || inner == Interrupted) return inner;
    }
    return own;
}

std::string Error::message() const { return render(false); }

std::string Error::user_message() const { return render(true); }

// Makes one pass over the template and never rescans what it has written, so a file name that
// itself contains "{}" is printed as it is and takes no detail.
std::string Error::render(bool for_users) const {
    // A user form replaces the whole error, with its own details and cause. As the test sits here
    // and not in user_message(), it also applies to causes reached by recursion.
    if (for_users && user_form_) return user_form_->render(true);
    const std::string_view text = for_users ? user_error_text(kind_) : error_text(kind_);
    std::string out;
    std::size_t next_detail = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "{}") == 0) {
            // A placeholder without a detail left becomes nothing, and surplus details are
            // ignored. BitDepthForColorType with details "16" and "3" gives "Unexpected bit depth
            // 16 for color type 3".
            if (next_detail < details_.size()) out += details_[next_detail++];
            i += 2;
        } else if (text.compare(i, 4, "{os}") == 0) {
            out += os_description(os_code_);
            i += 4;
        } else if (text.compare(i, 7, "{cause}") == 0) {
            // The choice of wording is handed down, so one message does not mix the two. For
            // users, OptimizeFile with detail "a.png" around NotPng reads "Failed to optimize
            // a.png: not a PNG: the file does not start with the PNG signature".
            if (cause_) out += cause_->render(for_users);
            i += 7;
        } else {
            // A brace that opens none of the three placeholders is copied like any other
            // character.
            out += text[i++];
        }
    }
    return out;
}

// Compares kind, details, system code and the chain of causes; the user form takes no part.
bool operator==(const Error& a, const Error& b) {
    if (a.kind_ != b.kind_ || a.details_ != b.details_ || a.os_code_ != b.os_code_) return false;
    // When either cause is absent, the errors are equal only if both are. Past this line both
    // pointers can be dereferenced.
    if (!a.cause_ || !b.cause_) return !a.cause_ && !b.cause_;
    return *a.cause_ == *b.cause_;
}

// A decoded size of UINT64_MAX means that the true size does not fit 64 bits, hence the "more
// than" in place of an exact figure.
Error image_too_large(std::uint32_t width, std::uint32_t height, std::uint64_t decoded_bytes, std::uint64_t limit) {
    const std::string size =
        decoded_bytes == UINT64_MAX ? "more than 18446744073709551615" : std::to_string(decoded_bytes);
    // The details follow the order of the template's placeholders. The last one directly follows
    // "bytes", which is why binary_units() brings its own leading space: "... the limit of
    // 1073741824 bytes (1 GiB)".
    return Error(ImageTooLarge,
                 {std::to_string(width), std::to_string(height), size, std::to_string(limit), binary_units(limit)});
}

}  // namespace minkpix
