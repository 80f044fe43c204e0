#pragma once

// The report ids moved to the report library; this name stays for the virtual
// module's sources until they follow.
#include "report/ReportIds.h"
