#pragma once

#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hex/CheckedHexFile.h"
#include "zelburn/ModuleConnection.h"

namespace zel::burn_test {

// One call that reached a fake module, in order.
struct ModuleCall {
    std::string operation;  // "write", "read", "erase", "switch", "startServer", "stopServer", "destroy"
    int quiet = -1;
    MemoryType type = MemoryType::Flash;
    std::string path;
    std::uint32_t first = 0;  // limit, start or port
    std::uint32_t second = 0;
    std::string text;  // listen address

    static ModuleCall named(std::string operation) {
        ModuleCall call;
        call.operation = std::move(operation);
        return call;
    }
};

// How the next connect answers.
struct FakeModuleSetup {
    bool flasherMode = true;
    bool lastWriteOk = true;
    int failCode = 0;         // 0: transfers succeed; otherwise their Failed code
    std::optional<FailureCause> failureCause;  // told before the Failed notification
    std::string readContent;  // what a read writes into its file (none when empty)
};

// A module that is found but never takes its start-up reports.
inline FakeModuleSetup deafModule(bool flasherMode = true) {
    FakeModuleSetup setup;
    setup.flasherMode = flasherMode;
    setup.lastWriteOk = false;
    return setup;
}

// Everything the fakes saw; shared by the connector and the modules it made.
class FakeRecord {
public:
    void add(ModuleCall call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<ModuleCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> operations() const {
        std::vector<std::string> names;
        for (const ModuleCall& call : calls()) names.push_back(call.operation);
        return names;
    }
    std::optional<ModuleCall> last(const std::string& operation) const {
        std::optional<ModuleCall> found;
        for (const ModuleCall& call : calls()) {
            if (call.operation == operation) found = call;
        }
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<ModuleCall> calls_;
};

// A module that answers every transfer with a few progress steps and a result,
// as the controller does.
class FakeModule final : public ModuleConnection {
public:
    static constexpr int kSteps = 3;

    FakeModule(FakeModuleSetup setup, TransferObserver& observer, FakeRecord& record,
               std::function<void()> midTransfer)
        : setup_(std::move(setup)), observer_(observer), record_(record), midTransfer_(std::move(midTransfer)) {}
    ~FakeModule() override { record_.add(ModuleCall::named("destroy")); }

    ModuleIdentity identity() const override {
        ModuleIdentity identity;
        identity.manufacturer = "ORVANT INC";
        identity.product = setup_.flasherMode ? "ZEL-COR-20x2 Flasher" : "ZEL-COR-20x2";
        identity.vendorId = 0x04D8;
        identity.productId = setup_.flasherMode ? 1 : 2;
        identity.inputReportLength = identity.outputReportLength = setup_.flasherMode ? 37 : 24;
        return identity;
    }
    bool isFlasherMode() const override { return setup_.flasherMode; }
    bool lastWriteOk() const override { return setup_.lastWriteOk; }

    bool startServer(int port, const std::string& listenAddress) override {
        record_.add({"startServer", -1, MemoryType::Flash, "", static_cast<std::uint32_t>(port), 0, listenAddress});
        serverRunning_ = true;
        return true;
    }
    void stopServer() override {
        if (!serverRunning_) return;
        serverRunning_ = false;
        record_.add(ModuleCall::named("stopServer"));
    }

    bool writeHexFile(int quiet, MemoryType type, const CheckedHexFile& file, std::uint32_t limit) override {
        record_.add({"write", quiet, type, file.path(), limit, 0, ""});
        return transfer(quiet, transfer_code::kWriting, transfer_operation::kWriteFile);
    }
    bool readToHexFile(int quiet, MemoryType type, const std::string& path, std::uint32_t start,
                       std::uint32_t end) override {
        record_.add({"read", quiet, type, path, start, end, ""});
        if (end <= start) return fail(quiet, transfer_operation::kRead, -100);
        if (!setup_.readContent.empty()) std::ofstream(path, std::ios::binary) << setup_.readContent;
        return transfer(quiet, transfer_code::kReading, transfer_operation::kRead);
    }
    void eraseRange(int quiet, std::uint32_t start, std::uint32_t end) override {
        record_.add({"erase", quiet, MemoryType::Flash, "", start, end, ""});
        if (end <= start) {
            fail(quiet, transfer_operation::kErase, -100);
            return;
        }
        transfer(quiet, transfer_code::kErasing, transfer_operation::kErase);
    }
    void switchMode() override { record_.add(ModuleCall::named("switch")); }

    // What a network client's transfer would report (quiet 1).
    void notifyAsClient(int code, int a, int b) { observer_.notify(1, code, a, b); }
    void explainAsClient(FailureCause cause, const std::string& detail) { observer_.explainFailure(1, cause, detail); }

private:
    bool transfer(int quiet, int progressCode, int operation) {
        for (int step = 1; step <= kSteps; ++step) {
            observer_.notify(quiet, progressCode, kSteps, step);
            if (step == 2 && midTransfer_) midTransfer_();
        }
        if (setup_.failCode != 0) return fail(quiet, operation, setup_.failCode);
        observer_.notify(quiet, transfer_code::kDone, operation, 0);
        return true;
    }
    bool fail(int quiet, int operation, int code) {
        if (setup_.failureCause) observer_.explainFailure(quiet, *setup_.failureCause, "");
        observer_.notify(quiet, transfer_code::kFailed, operation, code);
        return false;
    }

    FakeModuleSetup setup_;
    TransferObserver& observer_;
    FakeRecord& record_;
    std::function<void()> midTransfer_;
    bool serverRunning_ = false;
};

// Answers connects from a script; once the script is used up, with `standing`.
// A script entry without a value finds no module.
class FakeConnector final : public ModuleConnector {
public:
    std::unique_ptr<ModuleConnection> connect(const ConnectRequest& request, TransferObserver& observer) override {
        requests.push_back(request);
        std::optional<FakeModuleSetup> setup = standing;
        if (!script.empty()) {
            setup = script.front();
            script.pop_front();
        }
        record.add(ModuleCall::named("connect"));
        if (!setup) return nullptr;
        auto module = std::make_unique<FakeModule>(*setup, observer, record, midTransfer);
        latest = module.get();
        return module;
    }

    std::optional<FakeModuleSetup> standing = FakeModuleSetup{};
    std::deque<std::optional<FakeModuleSetup>> script;
    std::vector<ConnectRequest> requests;
    FakeRecord record;
    FakeModule* latest = nullptr;
    std::function<void()> midTransfer;  // runs in every transfer between its steps 2 and 3
};

}  // namespace zel::burn_test
