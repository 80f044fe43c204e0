#pragma once

#include <array>
#include <deque>
#include <optional>
#include <utility>

#include "mqtt/Commands.h"
#include "mqtt/Topics.h"

namespace zel::mqtt {

// Commands waiting for the line server, at most one per control: a newer
// command for a control replaces the waiting one in its place, so commands
// that arrive faster than the module takes them never pile up.
class CommandSlots {
public:
    void put(Command command) {
        std::optional<Command>& slot = slots_[controlIndex(command.control)];
        if (!slot) order_.push_back(command.control);
        slot = std::move(command);
    }

    // The waiting command whose control has waited longest.
    std::optional<Command> take() {
        if (order_.empty()) return std::nullopt;
        Control control = order_.front();
        order_.pop_front();
        return std::exchange(slots_[controlIndex(control)], std::nullopt);
    }

    bool empty() const { return order_.empty(); }
    std::size_t size() const { return order_.size(); }

private:
    std::array<std::optional<Command>, kControlCount> slots_;
    std::deque<Control> order_;  // each waiting control once
};

}  // namespace zel::mqtt
