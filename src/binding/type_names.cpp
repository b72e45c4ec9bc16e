/*
 * Maps R's internal type code to a fixed word for messages such as the ExpectedRaw error; the
 * strings are literals, so callers never free them.
 */
#include "type_names.h"

namespace minkpix::binding {

const char* type_name(SEXP object) {
    // TYPEOF sees the storage type, not the class: a factor gives "Integers" and a data frame
    // "List".
    switch (TYPEOF(object)) {
        case NILSXP: return "Null";
        case SYMSXP: return "Symbol";
        case LISTSXP: return "Pairlist";
        // Only functions written in R are closures; sum, for example, is a "Builtin".
        case CLOSXP: return "Function";
        case ENVSXP: return "Environment";
        case PROMSXP: return "Promise";
        case LANGSXP: return "Language";
        case SPECIALSXP: return "Special";
        case BUILTINSXP: return "Builtin";
        // This is a single element of a character vector; the vector itself gives "Strings".
        case CHARSXP: return "Rstr";
        case LGLSXP: return "Logicals";
        case INTSXP: return "Integers";
        case REALSXP: return "Doubles";
        case CPLXSXP: return "Complexes";
        case STRSXP: return "Strings";
        case DOTSXP: return "Dot";
        case ANYSXP: return "Any";
        case VECSXP: return "List";
        case EXPRSXP: return "Expressions";
        case BCODESXP: return "Bytecode";
        case EXTPTRSXP: return "ExternalPtr";
        case WEAKREFSXP: return "WeakRef";
        case RAWSXP: return "Raw";
        case S4SXP: return "S4";
        default: return "Unknown";
    }
}

}  // namespace minkpix::binding
