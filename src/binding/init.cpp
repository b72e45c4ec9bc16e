// The library's one exported symbol: R calls it when it loads the package.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

extern "C" attribute_visible void R_init_minkpix(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, nullptr, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, FALSE);
}
