#pragma once

#include <string>
#include <utility>

#include "report/ReportIds.h"

namespace zel {

// The two address fields of the "Read ..." dialog, as typed.
struct AddressRangeText {
    std::string from;
    std::string to;
};

// The "Choose eprom type" dialog: two check boxes of which exactly one is set,
// whatever the user clicks.
class EepromTypeChoice {
public:
    void clickInternal() {
        internal_ = true;
        external_ = false;
    }
    void clickExternal() {
        internal_ = false;
        external_ = true;
    }
    bool internalChecked() const { return internal_; }
    bool externalChecked() const { return external_; }
    MemoryType result() const { return external_ ? MemoryType::ExternalEeprom : MemoryType::InternalEeprom; }

private:
    bool internal_ = true;
    bool external_ = false;
};

// The fields of the "Compare ..." dialog. With "From controller" set, file 1 is
// the working file "read.tmp" and cannot be edited.
class CompareChoice {
public:
    CompareChoice() = default;
    CompareChoice(std::string from, std::string to) : from(std::move(from)), to(std::move(to)) {}

    // The "From controller" check box was clicked and is now `checked`.
    void setFromController(bool checked);
    bool fromController() const { return fromController_; }
    bool file1Editable() const { return !fromController_; }

    std::string from;
    std::string to;
    std::string file1 = "read.tmp";
    std::string file2;
    bool dump = true;

private:
    bool fromController_ = true;
};

}  // namespace zel
