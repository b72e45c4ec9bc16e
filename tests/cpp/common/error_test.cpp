// The failure texts are part of the package's interface: users and their scripts read them. This
// table pins every one; the other tests compare kinds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "common/error.h"

namespace minkpix {
namespace {

// The table has one row for each ErrorKind, in enumerator order, so a row's index must equal its
// kind's numeric value. A kind added, removed or moved in the enum needs the same change here at
// the same position, and rewording a text on either side makes this test fail until both agree.
TEST(ErrorTable, EveryKindHasItsText) {
    // The routines' text, and the user functions' where it differs.
    const struct {
        // Checked against the row's index in the loop below, so rows cannot be regrouped by topic
        // without also reordering the enum.
        ErrorKind kind;
        // The raw template, before anything is filled in: {} takes the next detail in order, {os}
        // the operating system's description and {cause} the message of the wrapped error. The
        // number and order of the {} marks therefore have to suit the details that callers pass
        // for that kind.
        const char* text;
        // Rows that leave this out get the null default, which here means that users see the same
        // text as the routines give. Set it just for the kinds whose user wording differs, as for
        // NotPng or ChunkMissing.
        const char* user = nullptr;
    } table[] = {
        {ErrorKind::NotPng, "Invalid header detected; Not a PNG file",
         "not a PNG: the file does not start with the PNG signature"},
        {ErrorKind::InvalidData, "Invalid data found; unable to read PNG file",
         "the image data is damaged: it does not decompress to the image its header describes"},
        {ErrorKind::TruncatedData, "Missing data in the file; the file is truncated",
         "the file is truncated: it ends before its data does"},
        {ErrorKind::ChunkMissing, "Chunk {} missing or empty",
         "the file holds no image: its {} chunk is missing or empty"},
        {ErrorKind::CrcMismatch, "CRC Mismatch in {} chunk; May be recoverable by using --fix",
         "the {} chunk's checksum does not match: the file is damaged"},
        {ErrorKind::NoHeaderTruncated, "Missing data in the file; the file is truncated",
         "not a PNG: no IHDR chunk after the signature"},
        {ErrorKind::NoHeaderChunk, "Chunk {} missing or empty", "not a PNG: no IHDR chunk after the signature"},
        {ErrorKind::NotAChunk, "Missing data in the file; the file is truncated",
         "the file is damaged: the bytes after {} are no PNG chunk"},
        {ErrorKind::UnexpectedColorType, "Unexpected color type in header"},
        {ErrorKind::UnexpectedBitDepth, "Unexpected bit depth"},
        {ErrorKind::UnexpectedInterlace, "Unexpected interlacing in header"},
        {ErrorKind::ZeroDimension, "Image width and height must not be 0"},
        {ErrorKind::BitDepthForColorType, "Unexpected bit depth {} for color type {}"},
        {ErrorKind::NoPalette, "no palette in indexed image"},
        {ErrorKind::PaletteTooLong, "palette has more than 256 entries"},
        {ErrorKind::InflatedDataTooLong, "inflated data too long"},
        {ErrorKind::ImageTooLarge,
         "Image of {}x{} pixels is too large: it decodes to {} bytes, more than the limit of {} bytes{}"},
        {ErrorKind::DeflatedDataTooLong, "deflated data too long"},
        {ErrorKind::OpenForReading, "Failed to open file for reading"},
        {ErrorKind::InputTooSmall, "Not a PNG file: too small", "not a PNG: the file is too small to hold one"},
        {ErrorKind::InvalidPngHeader, "Invalid PNG header detected",
         "not a PNG: the file does not start with the PNG signature"},
        {ErrorKind::ReadFromFile, "Failed to read from file"},
        {ErrorKind::CreateOutput, "Unable to write to file {}: {os}"},
        {ErrorKind::SetPermissions, "unable to set permissions for output file: {os}"},
        {ErrorKind::WriteOutput, "Unable to write to {}: {os}"},
        {ErrorKind::SetFileTimes, "unable to set file times on {}: {os}"},
        {ErrorKind::OutOfMemory, "out of memory"},
        {ErrorKind::InternalException, "internal error: {}"},
        {ErrorKind::InternalUnknown, "internal error"},
        {ErrorKind::OsRead, "{os}"},
        {ErrorKind::OsWrite, "{os}"},
        {ErrorKind::LimitText, "{}"},
        {ErrorKind::Cancelled, "cancelled"},
        {ErrorKind::ForeignMessage, "{}"},
        {ErrorKind::LengthMismatch, "Input and output vectors must have the same length"},
        {ErrorKind::InputMissing, "Input file does not exist: {}"},
        {ErrorKind::OutputIsInput,
         "The output {} is also the input of another file of the batch: give every file an output that no other file "
         "reads"},
        {ErrorKind::CreateDirectory, "Failed to create directory {}: {os}"},
        {ErrorKind::OptimizeFile, "Failed to optimize {}: {cause}"},
        {ErrorKind::WriteFile, "Failed to write {}: {cause}"},
        {ErrorKind::CopyFile, "Failed to copy {}: {cause}"},
        {ErrorKind::ReadFile, "Failed to read {}: {cause}"},
        {ErrorKind::JpegDecompress, "Failed to decompress {}: {cause}"},
        {ErrorKind::JpegConvertColorspace, "Failed to convert colorspace for {}: {cause}"},
        {ErrorKind::JpegReadScanlines, "Failed to read scanlines from {}: {cause}"},
        {ErrorKind::JpegStartCompress, "Failed to start JPEG compression for {}: {cause}"},
        {ErrorKind::JpegWriteScanlines, "Failed to write JPEG scanlines to {}: {cause}"},
        {ErrorKind::JpegFinishCompress, "Failed to finish JPEG compression for {}: {cause}"},
        {ErrorKind::JpegEndOfFile, "unexpected end of file"},
        {ErrorKind::JpegNoImage, "no image in the JPEG file"},
        {ErrorKind::JpegWouldBlock, "operation would block"},
        {ErrorKind::JpegNoOutput, "the encoder produced no data"},
        {ErrorKind::LossyRead, "Failed to read PNG {}: {cause}"},
        {ErrorKind::LossyEncode, "Failed to encode quantized PNG data: {cause}"},
        {ErrorKind::UnexpectedDecodedSize, "unexpected decoded image size"},
        {ErrorKind::PixelsOutOfMemory, "out of memory for {} bytes of RGBA pixels"},
        {ErrorKind::EncodedOutOfMemory, "out of memory for the encoded PNG"},
        {ErrorKind::JpegScansMissing, "Premature end of progressive JPEG data: some scans are missing"},
        {ErrorKind::CacheUnavailable, "The cache in {} is off for this run: {}"},
        {ErrorKind::VerifyUnreadable,
         "Verification failed: the checking decoder cannot read the {}: {cause}; the original is left as it is"},
        {ErrorKind::PixelsDiffer,
         "Verification failed: the optimised PNG does not decode to the pixels it was made from (first difference at "
         "row {}, column {}); the original is left as it is"},
        {ErrorKind::CoefficientsDiffer,
         "Verification failed: the lossless JPEG rewrite does not hold the input's DCT coefficients (first difference "
         "in component {}, block row {}, column {}); the original is left as it is"},
        {ErrorKind::ArgumentEmpty, "Expected non zero length"},
        {ErrorKind::ArgumentNa, "Must not be NA."},
        {ErrorKind::ExpectedScalar, "Expected Scalar, got {}"},
        {ErrorKind::ExpectedNumeric, "Expected Numeric, got {}"},
        {ErrorKind::ExpectedStrings, "Expected Strings got {}"},
        {ErrorKind::ExpectedLogicals, "Expected Logicals got {}"},
        {ErrorKind::ExpectedRaw, "Expected a raw vector, got {}"},
        {ErrorKind::NotWholeNumber, "Failed to convert a float to a whole number: {}. Actual value received: {}"},
        {ErrorKind::KindChoice, "`kind` must be \"png\" or \"jpg\""},
        {ErrorKind::KindsLength, "`kind` must be one kind for the batch or one per file ({} files)"},
        {ErrorKind::ReportNotFunction, "`report` must be a function or NULL"},
        {ErrorKind::ExpectedList, "Expected a named list, got {}"},
        {ErrorKind::NotInRange, "Expected a whole number from {} to {}"},
        {ErrorKind::NotAChoice, "Expected one of {}"},
        {ErrorKind::OptionUnknown, "Unknown or repeated option `{}`"},
        {ErrorKind::OptionMissing, "Missing option `{}`"},
        {ErrorKind::OptionRefused, "Option `{}`: {}"},
        {ErrorKind::InternalArgument, "internal error: a native routine was given an argument R never passes: {}"},
        {ErrorKind::RoutinePanicked, "User function panicked: {}"},
    };
    // An assertion that stops the test, because the loop casts and looks up each row by position
    // and would make little sense on a table of the wrong length. Values start at 0, so the last
    // kind's value plus one is the number of kinds; kLastErrorKind has to keep naming the last
    // enumerator for a forgotten row to be noticed.
    ASSERT_EQ(std::size(table), static_cast<std::size_t>(kLastErrorKind) + 1);
    // The index is compared with the enum value and also printed on failure, since several kinds
    // share the same text and the text alone would not tell which row is wrong.
    for (std::size_t k = 0; k < std::size(table); ++k) {
        // Together with the length check this shows that each value from 0 to the last occurs
        // exactly once. Two swapped rows fail here even though each still carries the right text
        // for its own kind.
        EXPECT_EQ(static_cast<std::size_t>(table[k].kind), k);
        // Compares characters, not pointers, as both sides are C strings stored in different
        // places.
        EXPECT_STREQ(error_text(table[k].kind), table[k].text) << k;
        // For a kind without separate wording user_error_text has to return the ordinary text, not
        // null: UnexpectedColorType leaves user null, so the expected value falls back to
        // "Unexpected color type in header".
        EXPECT_STREQ(user_error_text(table[k].kind), table[k].user ? table[k].user : table[k].text) << k;
    }
}

// An error renders in two ways, message() and user_message(), and the choice has to carry through
// the whole chain of causes, not just the outermost kind.
TEST(ErrorMessage, UserFunctionsNameWhatIsWrongAllTheWayDown) {
    // Wrapping builds from the inside out: the checksum error, with IHDR as its detail, becomes
    // the cause of an OptimizeFile error whose own detail is the path.
    const Error damaged = Error(ErrorKind::CrcMismatch, {"IHDR"}).wrapped_in(ErrorKind::OptimizeFile, {"a.png"});
    // The outer {} takes a.png, and {cause} takes the inner error's message() with its {} already
    // replaced by IHDR.
    EXPECT_EQ(damaged.message(),
              "Failed to optimize a.png: CRC Mismatch in IHDR chunk; May be recoverable by using --fix");
    // OptimizeFile has no user wording, so the part before the cause stays the same; the
    // difference comes wholly from the cause being rendered with its user text.
    EXPECT_EQ(damaged.user_message(),
              "Failed to optimize a.png: the IHDR chunk's checksum does not match: the file is damaged");
    // Another failure may stand in for users, also as the cause of a wider one.
    const Error foreign =
        Error(ErrorKind::ForeignMessage, {"invalid chunk checksum"})
            .wrapped_in(ErrorKind::LossyRead, {"a.png"})
            .with_user_form(Error(ErrorKind::CrcMismatch, {"IHDR"}).wrapped_in(ErrorKind::LossyRead, {"a.png"}));
    // Attaching a user form leaves message() alone, so the routines still report the foreign text.
    EXPECT_EQ(foreign.message(), "Failed to read PNG a.png: invalid chunk checksum");
    // The substitute was attached at the LossyRead level, and one more wrapper must not lose it.
    // The new wrapper supplies "Failed to optimize a.png: ", then its cause is rendered from the
    // substitute, so "invalid chunk checksum" does not appear at all.
    EXPECT_EQ(
        foreign.wrapped_in(ErrorKind::OptimizeFile, {"a.png"}).user_message(),
        "Failed to optimize a.png: Failed to read PNG a.png: the IHDR chunk's checksum does not match: the file "
        "is damaged");
    // A kind without words of its own for users shows its own text, details filled in.
    EXPECT_EQ(Error(ErrorKind::BitDepthForColorType, {"4", "RGB"}).user_message(),
              "Unexpected bit depth 4 for color type RGB");
}

// Covers the three sources of inserted text: details given by the caller, an errno value turned
// into words, and the message of a wrapped error.
TEST(ErrorMessage, FillsDetailsOsDescriptionAndCauseInPlace) {
    // Details go in by position: "4" fills the first {} and "RGB" the second, so swapping them at
    // a call site would give a wrong sentence without any error.
    EXPECT_EQ(Error(ErrorKind::BitDepthForColorType, {"4", "RGB"}).message(),
              "Unexpected bit depth 4 for color type RGB");
    // A detail that looks like a placeholder is shown as it is.
    EXPECT_EQ(Error(ErrorKind::ChunkMissing, {"{}{os}"}).message(), "Chunk {}{os} missing or empty");
    // The errno value is passed in explicitly and kept in the error, so the text does not depend
    // on what errno holds when message() is called. ENOTDIR is 20, which appears in the brackets
    // after the description.
    EXPECT_EQ(Error::os(ErrorKind::CreateDirectory, ENOTDIR, {"out/sub"}).message(),
              "Failed to create directory out/sub: Not a directory (os error 20)");
    // The same form that {os} expands to, asked for directly by number.
    EXPECT_EQ(os_description(2), "No such file or directory (os error 2)");
    EXPECT_EQ(os_description(13), "Permission denied (os error 13)");
    // A number that names no known error still yields a description, with the number shown in both
    // places.
    EXPECT_EQ(os_description(99999), "Unknown error 99999 (os error 99999)");

    // A kind whose text has no placeholder takes no details, and can be wrapped like the others.
    const Error inner = Error(ErrorKind::InputTooSmall).wrapped_in(ErrorKind::OptimizeFile, {"a.png"});
    EXPECT_EQ(inner.message(), "Failed to optimize a.png: Not a PNG file: too small");
    // With two wrappers the last one applied comes first in the text: OptimizeFile holds ReadFile,
    // which holds NotPng. Each level keeps its own path, a.png outside and b.png inside.
    EXPECT_EQ(Error(ErrorKind::NotPng)
                  .wrapped_in(ErrorKind::ReadFile, {"b.png"})
                  .wrapped_in(ErrorKind::OptimizeFile, {"a.png"})
                  .message(),
              "Failed to optimize a.png: Failed to read b.png: Invalid header detected; Not a PNG file");
}

// The arguments are width, height, decoded size and limit. The last {} of the ImageTooLarge
// template takes the limit in binary units, brackets and leading space included, or nothing when
// it is no whole number of them.
TEST(ErrorMessage, ImageTooLargeShowsTheLimitInBinaryUnitsWhenWhole) {
    // 70000 x 70000 pixels at 4 bytes each is 19600000000 bytes, a size beyond 32 bits that has to
    // be printed in full.
    EXPECT_EQ(image_too_large(70000, 70000, 19600000000, std::uint64_t{1} << 30).message(),
              "Image of 70000x70000 pixels is too large: it decodes to 19600000000 bytes, more than the limit of "
              "1073741824 bytes (1 GiB)");
    // 256 << 20 is 268435456, a whole number of MiB but not of GiB, so the smaller unit is chosen.
    // The size here is below the limit: the function words the error and leaves the comparison to
    // its caller.
    EXPECT_EQ(image_too_large(300, 300, 360000, 256u << 20).message(),
              "Image of 300x300 pixels is too large: it decodes to 360000 bytes, more than the limit of 268435456 "
              "bytes (256 MiB)");
    // 227 x 149 pixels at 3 bytes is 101469, one byte over the limit. 101468 is not a multiple of
    // 1024, so no bracketed unit follows.
    EXPECT_EQ(image_too_large(227, 149, 101469, 101468).message(),
              "Image of 227x149 pixels is too large: it decodes to 101469 bytes, more than the limit of 101468 bytes");
    // UINT64_MAX stands for a size too big to count in 64 bits, as these dimensions give at 4
    // bytes a pixel, and so it is worded "more than" instead of as an exact figure.
    EXPECT_EQ(image_too_large(4294967295u, 4294967295u, UINT64_MAX, std::uint64_t{1} << 30).message(),
              "Image of 4294967295x4294967295 pixels is too large: it decodes to more than 18446744073709551615 "
              "bytes, more than the limit of 1073741824 bytes (1 GiB)");
}

// The category says what sort of failure occurred whatever step reported it: the same OptimizeFile
// wrapper yields Decode, Write, Limit, Interrupted, Internal or Verify below, depending on its
// cause. Running out of memory stays Limit even inside ReadFile, so it is not taken for a bad
// input.
TEST(ErrorCategory, WrappersTakeTheirCausesClassAndLimitsStayLimits) {
    const struct {
        // Held by value, with the whole chain of causes built in the initializer.
        Error error;
        ErrorCategory category;
    } cases[] = {
        {Error(ErrorKind::NotPng), ErrorCategory::Decode},
        {Error(ErrorKind::LengthMismatch), ErrorCategory::Argument},
        {Error(ErrorKind::NotPng).wrapped_in(ErrorKind::OptimizeFile, {"a"}), ErrorCategory::Decode},
        {Error::os(ErrorKind::WriteOutput, ENOSPC, {"a"}).wrapped_in(ErrorKind::OptimizeFile, {"a"}),
         ErrorCategory::Write},
        {Error(ErrorKind::OutOfMemory).wrapped_in(ErrorKind::OptimizeFile, {"a"}), ErrorCategory::Limit},
        {Error(ErrorKind::OutOfMemory).wrapped_in(ErrorKind::ReadFile, {"a"}), ErrorCategory::Limit},
        {image_too_large(9, 9, 9, 8).wrapped_in(ErrorKind::JpegReadScanlines, {"a"}), ErrorCategory::Limit},
        {Error::os(ErrorKind::OsWrite, EACCES).wrapped_in(ErrorKind::CopyFile, {"a"}), ErrorCategory::Write},
        {Error(ErrorKind::Cancelled).wrapped_in(ErrorKind::OptimizeFile, {"a"}), ErrorCategory::Interrupted},
        {Error::os(ErrorKind::OsRead, EACCES).wrapped_in(ErrorKind::LossyRead, {"a"}), ErrorCategory::Decode},
        {Error(ErrorKind::ForeignMessage, {"boom"}).wrapped_in(ErrorKind::OptimizeFile, {"a"}),
         ErrorCategory::Internal},
        {Error(ErrorKind::InternalArgument, {"x"}), ErrorCategory::Internal},
        {Error(ErrorKind::PixelsDiffer, {"0", "0"}).wrapped_in(ErrorKind::OptimizeFile, {"a"}), ErrorCategory::Verify},
    };
    // Prints the message because the loop has no index, so the text is what identifies the failing
    // case; the remaining cases still run.
    for (const auto& c : cases) EXPECT_EQ(c.error.category(), c.category) << c.error.message();
}

}  // namespace
}  // namespace minkpix
