// The package's one error model: every failure is a kind from one table, which gives its text and
// its category, plus the values the text shows (paths, names, numbers), the errno of an operating
// system call and the failure it wraps. Texts are what the user finally reads, so they are part of
// the interface; they live in error.cpp and nowhere else.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace minkpix {

// What kind of trouble a failure is, for callers that react by class rather than by kind (the R
// binding raises a condition of the matching class).
enum class ErrorCategory : std::uint8_t {
    Decode,       // an input that cannot be read or decoded
    Write,        // an output that cannot be written
    Limit,        // a size or memory limit
    Argument,     // arguments that do not describe a valid batch
    Interrupted,  // the user stopped the work
    Verify,       // an output that a second reading found unfaithful to its input
    Internal,     // a fault of the package itself
    FromCause,    // a wrapper: whatever the wrapped failure is
};

enum class ErrorKind : std::uint8_t {
    // Decoding a PNG.
    NotPng,
    InvalidData,
    TruncatedData,
    ChunkMissing,  // {chunk name}
    CrcMismatch,   // {chunk name}
    // What the routines call truncation or a missing chunk, which the user functions name by what
    // it is: a file whose first chunk is no header is no PNG; bytes where a chunk should start that
    // cannot be one are damage.
    NoHeaderTruncated,
    NoHeaderChunk,  // {the chunk the routines name as missing}
    NotAChunk,      // {what the bytes follow: "the signature", "the tEXt chunk"}
    UnexpectedColorType,
    UnexpectedBitDepth,
    UnexpectedInterlace,
    ZeroDimension,
    BitDepthForColorType,  // {bit depth} {colour type}
    NoPalette,
    PaletteTooLong,
    InflatedDataTooLong,
    ImageTooLarge,  // {width} {height} {decoded bytes} {limit} {limit in binary units}
    // Compression.
    DeflatedDataTooLong,
    // The engine's file operations.
    OpenForReading,
    InputTooSmall,
    InvalidPngHeader,
    ReadFromFile,
    CreateOutput,    // {path} errno
    SetPermissions,  // errno
    WriteOutput,     // {path} errno
    SetFileTimes,    // {quoted path} errno
    // Anywhere.
    OutOfMemory,
    InternalException,  // {exception text}
    InternalUnknown,
    OsRead,          // errno: the operating system's failure to read an input
    OsWrite,         // errno: the operating system's failure to write an output
    LimitText,       // {a size limit's refusal, as text}
    Cancelled,       // the caller cancelled the work
    ForeignMessage,  // {a text from elsewhere: a library's description, an exception's}
    // The batch drivers.
    LengthMismatch,
    InputMissing,     // {path}
    OutputIsInput,    // {path}: a batch in which one file's output is another file's input
    CreateDirectory,  // {path} errno
    OptimizeFile,     // {path} cause
    WriteFile,        // {path} cause
    CopyFile,         // {path} cause
    ReadFile,         // {path} cause
    // The JPEG re-encode: the step, with {path} and the reason as cause.
    JpegDecompress,
    JpegConvertColorspace,
    JpegReadScanlines,
    JpegStartCompress,
    JpegWriteScanlines,
    JpegFinishCompress,
    JpegEndOfFile,
    JpegNoImage,
    JpegWouldBlock,
    JpegNoOutput,
    // The lossy step.
    LossyRead,    // {path} cause
    LossyEncode,  // cause
    UnexpectedDecodedSize,
    PixelsOutOfMemory,  // {bytes}
    EncodedOutOfMemory,
    // The JPEG transcode.
    JpegScansMissing,  // a progressive file that ends before its last scan
    // The record of work already done.
    CacheUnavailable,  // {folder} {reason}
    // The check of an output against what it was made from, before it replaces anything.
    VerifyUnreadable,    // {"input" or "output"} cause: the checking decoder cannot read it
    PixelsDiffer,        // {row} {column} of the first pixel that differs
    CoefficientsDiffer,  // {component} {block row} {block column} of the first block that differs
    // The R binding's checks of the arguments it is given.
    ArgumentEmpty,
    ArgumentNa,
    ExpectedScalar,    // {R type name}
    ExpectedNumeric,   // {R type name}
    ExpectedStrings,   // {R type name}
    ExpectedLogicals,  // {R type name}
    ExpectedRaw,       // {R type name}
    NotWholeNumber,    // {reason} {value}
    KindChoice,
    KindsLength,       // {file count}
    ReportNotFunction,
    ExpectedList,   // {R type name}
    NotInRange,     // {lowest} {highest}
    NotAChoice,     // {the choices}
    OptionUnknown,  // {name}
    OptionMissing,  // {name}
    OptionRefused,  // {name} {why}
    InternalArgument,  // {why}: a native routine given what R's checks never pass
    RoutinePanicked,  // {routine name}
};

// The last kind, up to which the text table and its test check that every kind has its text.
inline constexpr ErrorKind kLastErrorKind = ErrorKind::RoutinePanicked;

class Error {
public:
    explicit Error(ErrorKind kind, std::initializer_list<std::string> details = {}) : kind_(kind), details_(details) {}

    // A failure of an operating-system call, `code` being its errno.
    static Error os(ErrorKind kind, int code, std::initializer_list<std::string> details = {}) {
        Error error(kind, details);
        error.os_code_ = code;
        return error;
    }

    // `outer` around this failure: its text ends with this one's.
    Error wrapped_in(ErrorKind outer, std::initializer_list<std::string> details = {}) const& {
        Error error(outer, details);
        error.cause_ = std::make_shared<const Error>(*this);
        return error;
    }

    // This failure, whose text for the user functions is `users`' instead: where two decoders refused
    // one file, the routines show the one they always showed and the user functions the one whose
    // kinds name what is wrong with the file.
    Error with_user_form(const Error& users) const& {
        Error error(*this);
        error.user_form_ = std::make_shared<const Error>(users);
        return error;
    }

    ErrorKind kind() const { return kind_; }
    ErrorCategory category() const;
    const std::vector<std::string>& details() const { return details_; }
    int os_code() const { return os_code_; }
    // The wrapped failure, or null.
    const Error* cause() const { return cause_.get(); }
    // The text the registered routines print: each kind's own, its causes' within it.
    std::string message() const;
    // The text the user functions show: a kind's words for users where the table has them (what is
    // wrong with a damaged file, in terms of the file), its own text elsewhere; its causes' alike.
    std::string user_message() const;

    friend bool operator==(const Error& a, const Error& b);

private:
    std::string render(bool for_users) const;

    ErrorKind kind_;
    std::vector<std::string> details_;
    int os_code_ = 0;
    std::shared_ptr<const Error> cause_;
    std::shared_ptr<const Error> user_form_;
};

// The text of a kind as the table holds it, placeholders included: "{}" a detail, "{os}" the
// operating system's description of the errno, "{cause}" the wrapped failure's message.
const char* error_text(ErrorKind kind);

// The kind's text for the user functions, placeholders included: its words for users, or its own
// text when the table gives none.
const char* user_error_text(ErrorKind kind);

// "No such file or directory (os error 2)"
std::string os_description(int code);

// A decoder's refusal of an image whose decoded pixels would take more than `limit` bytes:
// "Image of 70000x70000 pixels is too large: it decodes to 19600000000 bytes, more than the limit of
// 1073741824 bytes (1 GiB)". A `decoded_bytes` of UINT64_MAX stands for a size beyond 64 bits.
Error image_too_large(std::uint32_t width, std::uint32_t height, std::uint64_t decoded_bytes, std::uint64_t limit);

}  // namespace minkpix
