#pragma once

#include "zelctl/CtlOptions.h"

namespace zel::ctl {

// Carries out one checked request against the server it names: reads what it
// needs before connecting (a splash file), connects, waits for the greeting,
// sends the command and waits for its confirmation. Prints results on
// standard output and every problem on standard error, each prefixed
// "zelctl: "; returns the exit status.
int runRequest(const CtlRequest& request);

}  // namespace zel::ctl
