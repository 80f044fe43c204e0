#pragma once

#include <string>

#include "hid/UniqueFd.h"

namespace zel::sim {

// A non-blocking Unix socket of `type` listening at `path`. A socket file left
// behind by an earlier run is replaced; one that still answers is not. On
// failure the result is invalid and `error` says why.
UniqueFd listenOn(const std::string& path, int type, std::string& error);

}  // namespace zel::sim
