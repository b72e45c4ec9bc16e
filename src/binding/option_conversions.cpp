#include "option_conversions.h"

#include <string>
#include <vector>

namespace minkpix::binding {

Converted<ImageKind> to_kind(SEXP object) {
    auto text = to_single_string(object);
    if (!text) return text.error();
    if (*text == "png") return ImageKind::Png;
    if (*text == "jpg") return ImageKind::Jpeg;
    return ConversionError{error_text(ErrorKind::KindChoice)};
}

Converted<std::vector<ImageKind>> to_file_kinds(SEXP object, std::size_t files) {
    if (TYPEOF(object) != STRSXP || Rf_xlength(object) <= 1) {
        auto one = to_kind(object);
        if (!one) return one.error();
        return std::vector<ImageKind>{};
    }
    if (static_cast<std::size_t>(Rf_xlength(object)) != files)
        return ConversionError{Error(ErrorKind::KindsLength, {std::to_string(files)}).message()};
    std::vector<ImageKind> kinds;
    kinds.reserve(files);
    for (std::size_t k = 0; k < files; ++k) {
        auto kind = to_kind(STRING_ELT(object, static_cast<R_xlen_t>(k)));
        if (!kind) return kind.error();
        kinds.push_back(*kind);
    }
    return kinds;
}

Converted<StripPolicy> to_strip(SEXP object) {
    auto text = to_single_string(object);
    if (!text) return text.error();
    if (*text == "safe") return StripPolicy::Safe;
    if (*text == "all") return StripPolicy::All;
    if (*text == "none") return StripPolicy::None;
    return ConversionError{error_text(ErrorKind::StripChoice)};
}

Converted<BatchOptions> to_engine_options(ImageKind kind, SEXP level, SEXP alpha, SEXP lossy, SEXP quality, SEXP strip,
                                          SEXP lossless, SEXP threads) {
    BatchOptions options;
    options.kind = kind;
    auto lvl = to_whole_number(level);
    if (!lvl) return lvl.error();
    if (*lvl < 0 || *lvl > 7) return ConversionError{error_text(ErrorKind::LevelRange)};
    options.level = *lvl;
    auto alp = to_flag(alpha);
    if (!alp) return alp.error();
    options.alpha = *alp;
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
