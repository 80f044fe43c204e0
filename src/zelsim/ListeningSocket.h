#pragma once

#include <optional>
#include <string>

#include "hid/UniqueFd.h"

namespace zel::sim {

// A non-blocking Unix socket of `type` listening at `path`. A socket file left
// behind by an earlier run is replaced; one that still answers is not. On
// failure the result is invalid and `error` says why.
UniqueFd listenOn(const std::string& path, int type, std::string& error);

// True when a socket of `type` at `path` still answers: another module has it.
bool socketAnswers(const std::string& path, int type);

// The same, but the socket appears at `path` whole, already listening and with
// its `permissions` (when given), as the kernel's device node does: it is made
// under a hidden name beside `path` and then moved there, so whoever is told
// of the new name can connect at once.
UniqueFd listenAppearing(const std::string& path, int type, std::optional<unsigned> permissions,
                         std::string& error);

}  // namespace zel::sim
