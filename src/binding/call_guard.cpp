#include "call_guard.h"

#include <cstdlib>
#include <cstring>

namespace minkpix::binding {
namespace {

// R's error jumps past every C++ frame, so the text it prints must live outside them. One buffer
// for the process, replaced by the next error.
char* g_error_text = nullptr;

}  // namespace

void store_error_text(const char* text) noexcept {
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) {
        std::memcpy(copy, text, size);
    }
    std::free(g_error_text);
    g_error_text = copy;
}

namespace {
const char* stored_text() { return g_error_text != nullptr ? g_error_text : error_text(ErrorKind::OutOfMemory); }
}  // namespace

void raise_stored_error() { Rf_error("%s", stored_text()); }

void raise_stored_condition(const char* condition) { raise_condition(stored_text(), condition); }

}  // namespace minkpix::binding
