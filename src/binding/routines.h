// The description of every routine the library registers with R. Registration, the metadata
// routine and the wrapper generator all read this one table, so they cannot drift apart.
#pragma once

#include <cstddef>
#include <span>

namespace minkpix::binding {

// R's DL_FUNC: the untyped pointer R stores for a registered routine.
using RoutineEntry = void* (*)();

struct RoutineArg {
    const char* name;
    const char* arg_type;
};

struct RoutineDescription {
    const char* doc;          // one line per line of the generated comment block
    const char* native_name;  // the routine's own name in the library
    const char* mod_name;     // registered as "wrap__" + mod_name
    const char* r_name;       // the generated R function
    std::span<const RoutineArg> args;
    const char* return_type;
    RoutineEntry entry;
    bool hidden;  // tooling routines get no generated R function
};

// The result type that makes a generated function return invisibly.
inline constexpr const char* kEmptyResultType = "void";

inline constexpr const char* kPackageName = "minkpix";

inline constexpr std::size_t kRoutineCount = 10;

// The routines in registration order.
std::span<const RoutineDescription, kRoutineCount> routine_table();

}  // namespace minkpix::binding
