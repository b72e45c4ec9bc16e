// R's output streams as the binding uses them: the console for the drivers' reports, R's error
// stream for the diagnostics of failed calls. Both pass the text as data ("%s"), never as a format.
#pragma once

#include <string>

#include "drivers/routines.h"

namespace minkpix::binding {

// A writer that prints through Rprintf. If R jumps out of the print (an interrupt, a failing
// sink), the writer throws UnwindSignal, which the call guard turns back into R's jump.
drivers::ConsoleWriter r_console();

// Writes `text` and a line break through REprintf: the process's standard error stream, unless R
// has redirected its messages (sink(type = "message")), which then receive it instead.
void write_diagnostic(const std::string& text);

}  // namespace minkpix::binding
