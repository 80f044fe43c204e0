#pragma once

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <utility>

#include "mqtt/Commands.h"
#include "mqtt/RowText.h"
#include "mqtt/Topics.h"

namespace zel::mqtt {

// Commands waiting for the line server, at most one per control: a newer
// command for a control replaces the waiting one in its place, so commands
// that arrive faster than the module takes them never pile up. A message
// (Notify) waits as its two rows; a Clear drops the rows waiting before it,
// which it would blank anyway, so that no older text lands after it.
class CommandSlots {
public:
    void put(Command command) {
        if (command.control == Control::Notify) {
            putRow(Control::Row1, command.row.substr(0, kRowLength));
            putRow(Control::Row2, command.row.substr(std::min(command.row.size(), kRowLength)));
            return;
        }
        if (command.control == Control::Clear) {
            drop(Control::Row1);
            drop(Control::Row2);
        }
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
    void putRow(Control row, std::string text) {
        Command command;
        command.control = row;
        command.row = std::move(text);
        command.row.resize(kRowLength, ' ');
        put(std::move(command));
    }

    void drop(Control control) {
        if (!std::exchange(slots_[controlIndex(control)], std::nullopt)) return;
        order_.erase(std::find(order_.begin(), order_.end(), control));
    }

    std::array<std::optional<Command>, kControlCount> slots_;
    std::deque<Control> order_;  // each waiting control once
};

}  // namespace zel::mqtt
