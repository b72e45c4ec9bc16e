/*
 * Turns R arguments into engine options, one field at a time. Each converter returns either a
 * value or an error, and the first error ends the conversion, so a BatchOptions comes back only
 * when all eight arguments were accepted.
 */
#include "option_conversions.h"

#include <string>

namespace minkpix::binding {

Converted<ImageKind> to_kind(SEXP object) {
    auto text = to_single_string(object);
    if (!text) return text.error();
    if (*text == "png") return ImageKind::Png;
    if (*text == "jpg") return ImageKind::Jpeg;
    // The match is exact and case-sensitive: "jpeg" and "PNG" both end here.
    return ConversionError{error_text(ErrorKind::KindChoice)};
}

Converted<StripPolicy> to_strip(SEXP object) {
    auto text = to_single_string(object);
    if (!text) return text.error();
    if (*text == "safe") return StripPolicy::Safe;
    if (*text == "all") return StripPolicy::All;
    if (*text == "none") return StripPolicy::None;
    return ConversionError{error_text(ErrorKind::StripChoice)};
}

// With several bad arguments the earliest in the order is reported: level 9 with threads 0 gives
// LevelRange, not ThreadsRange.
Converted<BatchOptions> to_engine_options(SEXP kind, SEXP level, SEXP alpha, SEXP lossy, SEXP quality, SEXP strip,
                                          SEXP lossless, SEXP threads) {
    BatchOptions options;
    auto k = to_kind(kind);
    if (!k) return k.error();
    options.kind = *k;
    auto lvl = to_whole_number(level);
    if (!lvl) return lvl.error();
    // The range holds for either kind, so a JPEG call also needs a level from 0 to 7.
    if (*lvl < 0 || *lvl > 7) return ConversionError{error_text(ErrorKind::LevelRange)};
    options.level = *lvl;
    auto alp = to_flag(alpha);
    if (!alp) return alp.error();
    options.alpha = *alp;
    // Neither lossy nor quality is checked for range here; the number is stored as to_real gives
    // it.
    auto bound = to_real(lossy);
    if (!bound) return bound.error();
    options.lossy = *bound;
    auto q = to_real(quality);
    if (!q) return q.error();
    options.quality = *q;
    auto st = to_strip(strip);
    if (!st) return st.error();
    options.strip = *st;
    auto ll = to_flag(lossless);
    if (!ll) return ll.error();
    options.lossless = *ll;
    auto th = to_whole_number(threads);
    if (!th) return th.error();
    if (*th < 1) return ConversionError{error_text(ErrorKind::ThreadsRange)};
    options.threads = *th;
    return options;
}

}  // namespace minkpix::binding
