// The engine speaks the package's error model: every fallible operation returns a Result, whose
// error is an Error of the shared table.
#pragma once

#include "common/bytes.h"
#include "common/error.h"
#include "common/result.h"

namespace pressling {

using minkpix::Bytes;
using minkpix::Error;
using minkpix::ErrorKind;
using minkpix::ok_status;
using minkpix::Result;
using minkpix::Status;
using minkpix::Unit;

}  // namespace pressling
