// The JPEG decoder's size limit: an image is refused from its header once its decoded pixels would
// exceed the limit, and accepted up to it exactly.
#include <gtest/gtest.h>

#include <string>

#include "jpeg/jpeg.h"

#include "support/corpus.h"

namespace minkpix::jpeg {
namespace {

TEST(JpegLimit, AcceptsUpToTheLimitAndNamesItBeyond) {
    // 227 x 149 colour pixels: 101469 bytes decoded.
    const auto bytes =
        testing_support::read_file(testing_support::corpus_dir() / "jpeg" / "mozjpeg_testorig_baseline.jpg");
    const std::uint64_t decoded = 227 * 149 * 3;
    EXPECT_TRUE(reencode_jpeg(bytes, 75, decoded).ok());

    const auto refused = reencode_jpeg(bytes, 75, decoded - 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().cause.kind(), ErrorKind::LimitText);
    const Error failure = jpeg_failure(refused.error(), "in.jpg", "out.jpg");
    EXPECT_EQ(
        failure.message(),
        image_too_large(227, 149, decoded, decoded - 1).wrapped_in(ErrorKind::JpegReadScanlines, {"in.jpg"}).message());
    EXPECT_EQ(failure.category(), ErrorCategory::Limit);
}

}  // namespace
}  // namespace minkpix::jpeg
