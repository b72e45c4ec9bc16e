#include "option_conversions.h"

#include <string>

namespace minkpix::binding {

Converted<ImageKind> to_kind(SEXP object) {
    auto text = to_single_string(object);
    if (!text) return text.error();
    if (*text == "png") return ImageKind::Png;
    if (*text == "jpg") return ImageKind::Jpeg;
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

}  // namespace minkpix::binding
