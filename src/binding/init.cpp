// The library's one exported symbol: R calls it when it loads the package.
#include <array>
#include <cstdio>

#include "drivers/batch.h"
#include "r_api.h"
#include "registration.h"
#include "unwind.h"

#include <R_ext/Visibility.h>

extern "C" attribute_visible void R_init_minkpix(DllInfo* dll) {
    using namespace minkpix::binding;
    // Fixed buffers rather than strings: nothing here may throw into R's loader, and R copies the
    // names while registering, so they only have to live for this call.
    std::array<std::array<char, 96>, kRoutineCount> names{};
    std::array<R_CallMethodDef, kRoutineCount + 1> calls{};
    const auto table = routine_table();
    for (std::size_t i = 0; i < kRoutineCount; ++i) {
        std::snprintf(names[i].data(), names[i].size(), "wrap__%s", table[i].mod_name);
        calls[i] = {names[i].data(), reinterpret_cast<DL_FUNC>(table[i].entry), static_cast<int>(table[i].args.size())};
    }
    calls[kRoutineCount] = {nullptr, nullptr, 0};

    init_unwind_token();
    R_registerRoutines(dll, nullptr, calls.data(), nullptr, nullptr);
    // R finds R_unload_minkpix through the dynamic lookup alone: without it the hook never runs. The
    // lookup reaches no routine of ours, as the library exports these two functions and nothing else.
    R_useDynamicSymbols(dll, TRUE);
    R_forceSymbols(dll, FALSE);
}

// R calls this before it unloads the library: a worker an interrupted batch left to finish its trial
// must not be running the library's code when that goes. It waits at most for the trial each such
// worker was inside when the batch was cancelled.
extern "C" attribute_visible void R_unload_minkpix(DllInfo*) { minkpix::drivers::wait_for_all_workers(); }
