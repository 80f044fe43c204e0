#pragma once

#include "zelburn/ModuleConnection.h"

namespace zel {

// Finds the module through the HID finder (under $ZELCOR_HID_ROOT when set),
// opens its port and creates its controller; starts the TCP server on demand.
class HidModuleConnector final : public ModuleConnector {
public:
    std::unique_ptr<ModuleConnection> connect(const ConnectRequest& request, TransferObserver& observer) override;
};

}  // namespace zel
