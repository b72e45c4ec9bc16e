// The R source of the functions that call the registered routines (the package's R/wrappers.R is
// this generator's output).
#pragma once

#include <span>
#include <string>

#include "registration.h"

namespace minkpix::binding {

std::string generate_wrappers(std::span<const RoutineDescription> routines, const std::string& package_name,
                              bool use_symbols);

}  // namespace minkpix::binding
