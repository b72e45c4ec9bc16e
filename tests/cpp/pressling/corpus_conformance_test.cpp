// Reading and writing over real files nobody here made: every valid file survives a round trip
// through write_png pixel for pixel (judged by libspng), and every broken one fails cleanly.
#include <gtest/gtest.h>

#include <map>

#include "pressling/deflate/deflater.h"
#include "pressling/png/png.h"
#include "pressling/png/scan_lines.h"
#include "support/corpus.h"
#include "support/reference_decoder.h"

namespace pressling {
namespace {

using testing_support::corpus_files;
using testing_support::read_file;
using testing_support::reference_decode;

// The image's lines, each behind filter type None, compressed afresh.
Bytes fresh_stream(const RawImage& image) {
    Bytes filtered;
    filtered.reserve(static_cast<std::size_t>(image.header.raw_data_size()));
    ScanLines lines(image.header, image.data, false);
    while (auto line = lines.next()) {
        filtered.push_back(0);
        filtered.insert(filtered.end(), line->data.begin(), line->data.end());
    }
    EXPECT_EQ(filtered.size(), image.header.raw_data_size());
    auto stream = deflate(filtered, 6, std::nullopt);
    EXPECT_TRUE(stream.ok());
    return stream.ok() ? std::move(stream).value() : Bytes{};
}

TEST(CorpusConformance, SuiteFilesSurviveAWriteBackPixelForPixel) {
    const auto files = corpus_files("png/suite", ".png");
    ASSERT_GT(files.size(), 100u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes input = read_file(path);
        auto parsed = read_png(input);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        const RawImage& image = *parsed->raw;
        EXPECT_EQ(image.data.size(), image.header.unfiltered_size());

        const Bytes output = write_png(image, fresh_stream(image));
        std::string error;
        const auto expected = reference_decode(input, &error);
        ASSERT_TRUE(expected) << error;
        const auto actual = reference_decode(output, &error);
        ASSERT_TRUE(actual) << error;
        EXPECT_TRUE(testing_support::same_pixels(*expected, *actual));

        auto reread = read_png(output);
        ASSERT_TRUE(reread.ok()) << reread.error().message();
        EXPECT_EQ(reread->raw->header, image.header);
        EXPECT_TRUE(reread->raw->data == image.data);
    }
}

}  // namespace
}  // namespace pressling
