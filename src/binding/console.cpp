/*
 * Prints text to R's console and error streams, each call inside unwind_protect.
 */
#include "console.h"

#include "r_api.h"
#include "unwind.h"

namespace minkpix::binding {

drivers::ConsoleWriter r_console() {
    return [](const std::string& text) {
        // Capturing a bare pointer leaves the lambda no destructor that R's jump could skip.
        const char* data = text.c_str();
        unwind_protect([data] { Rprintf("%s", data); });
    };
}

void write_diagnostic(const std::string& text) {
    const char* data = text.c_str();
    unwind_protect([data] { REprintf("%s\n", data); });
}

}  // namespace minkpix::binding
