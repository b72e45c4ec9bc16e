// Scan-line filtering: the PNG standard's five filter types, the per-line strategies that choose
// among them, and the rewriting of fully transparent pixels so that the filters predict them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "deflate/zlib_codec.h"
#include "png/raw_image.h"
#include "pressling/pressling.h"

namespace pressling {

// Filters one line with filter type `kind` (None..Paeth). `out` is cleared and receives the filter
// byte followed by the residuals. `line` must hold at least `bpp` bytes and `previous` as many as
// `line`. When `alpha_bytes` > 0 and `kind` is not None, fully transparent pixels of `line` get new
// colour bytes first (in place); the caller keeps the changed line as the next line's previous line.
void filter_scan_line(LineFilter kind, unsigned bpp, std::span<std::uint8_t> line,
                      std::span<const std::uint8_t> previous, Bytes& out, unsigned alpha_bytes);

// The whole image filtered with one filter type or one strategy (ids 0..9), lines in stored order,
// each with its filter byte. `clean_alpha` allows rewriting the colour of fully transparent pixels
// (it only matters for images with an alpha channel). The TrialDeflate strategy compresses with
// `compression`; the form without one makes its own, for the caller that filters just once.
// A strategy's filter type for each line, in stored order. With them the same image's lines come out
// again without being scored, which is most of a strategy's time. Empty for a filter type, and for a
// strategy whose scoring failed on some line.
using LineChoices = Bytes;

// `replay`: the choices of an earlier filtering of the same image with the same strategy and
// `clean_alpha` (empty: score the lines). `record`, when given, receives the choices made.
[[nodiscard]] Bytes filter_image_data(const RawImage& image, LineFilter filter_id, bool clean_alpha,
                                      CompressionContext& compression, std::span<const std::uint8_t> replay = {},
                                      LineChoices* record = nullptr);
[[nodiscard]] Bytes filter_image_data(const RawImage& image, LineFilter filter_id, bool clean_alpha);

// The lines filter_image_data() gives, handed out a piece at a time, so that a large image's filtered
// copy is never held whole. `image`, `compression` and `replay` must outlive the object; `record`, when
// given, holds the choices made so far (see filter_image_data).
class FilteredLines {
public:
    FilteredLines(const RawImage& image, LineFilter filter_id, bool clean_alpha, CompressionContext& compression,
                  std::span<const std::uint8_t> replay = {}, LineChoices* record = nullptr);
    ~FilteredLines();
    FilteredLines(const FilteredLines&) = delete;
    FilteredLines& operator=(const FilteredLines&) = delete;

    // Filters whole lines until at least `bytes` new bytes are ready or the image ends, and returns
    // them, valid until the next call; empty once every line was handed out.
    std::span<const std::uint8_t> next(std::size_t bytes);
    // Every line not handed out yet, filtered, at once.
    [[nodiscard]] Bytes all() &&;

private:
    struct State;
    std::unique_ptr<State> state_;
    const RawImage& image_;
};

// F(n) = n * floor(log2 n) + 2 * (n - 2^floor(log2 n)): an integer stand-in for n * log2 n that the
// entropy strategies sum. F(0) is 0.
std::uint64_t entropy_term(std::uint64_t n);

}  // namespace pressling
