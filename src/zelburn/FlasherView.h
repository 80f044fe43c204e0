#pragma once

#include <functional>
#include <optional>
#include <string>

#include "report/ReportIds.h"
#include "zelburn/DialogModels.h"

namespace zel {

// What the flasher's logic needs from its window: the modal questions and
// messages (asked on the window's thread), and two calls that any thread may
// make without blocking.
class FlasherView {
public:
    virtual ~FlasherView() = default;

    virtual void showMessage(const std::string& text) = 0;
    // A Yes/No question with the error icon; true for Yes.
    virtual bool confirm(const std::string& question) = 0;
    // The "Write eprom ..." dialog: true for Yes, false for No or a closed dialog.
    virtual bool askWriteAboveLimit() = 0;
    // The "Choose eprom type" dialog; nothing on Cancel.
    virtual std::optional<MemoryType> askEepromType() = 0;
    // The open-file dialog for a HEX file; nothing on Cancel.
    virtual std::optional<std::string> askOpenFile() = 0;
    // The save-file dialog (asks before replacing a file); nothing on Cancel.
    virtual std::optional<std::string> askSaveFile(const std::string& initialName) = 0;
    // The "Read ..." dialog filled with `initial`; nothing on Cancel.
    virtual std::optional<AddressRangeText> askRange(const AddressRangeText& initial) = 0;
    // The "Compare ..." dialog filled with `initial`; nothing on Cancel.
    virtual std::optional<CompareChoice> askCompare(const CompareChoice& initial) = 0;
    // The "Results" dialog.
    virtual void showResults(const std::string& text) = 0;
    virtual void setWaitCursor(bool on) = 0;

    // Any thread: the fields changed; refresh the controls from the logic's snapshot.
    virtual void stateChanged() = 0;
    // Any thread: run `task` on the window's thread later.
    virtual void post(std::function<void()> task) = 0;
};

}  // namespace zel
