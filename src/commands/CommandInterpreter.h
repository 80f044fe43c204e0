#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "device/DeviceController.h"
#include "runtime/LineService.h"
#include "transfer/MemoryTransfer.h"

namespace zel {

class CommandWords;
struct ScreenBank;

// What the line server calls: carries out the clients' text commands on the
// controller (settings, text, fonts, relay) and its memory transfers (the
// splash screens), and hands greetings and the server link to the controller.
class CommandInterpreter : public LineService {
public:
    // Makes the working folder now, so that a command never finds it missing.
    CommandInterpreter(DeviceController& controller, MemoryTransfer& transfer);

    // Lines meant for the sender alone go nowhere.
    bool execute(const std::string& line) override { return executeFrom(line, {}); }
    // A line that is not understood is answered "err not understood" to its sender.
    bool executeFrom(const std::string& line, const ReplyToSender& replyToSender) override;
    std::string describeState() override { return controller_.describeState(); }
    void setServer(ServerLink* server) override { controller_.setServer(server); }
    void greet(const std::function<void(const std::string&)>& deliver) override { controller_.greet(deliver); }
    void abandonWaits() override { controller_.abandonReplyWaits(); }
    void resumeWaits() override { controller_.resumeReplyWaits(); }

private:
    bool executeSet(std::string_view keyword, CommandWords& words, const std::string& line,
                    const ReplyToSender& replyToSender);
    bool executeText(CommandWords& words);
    bool executeFont(CommandWords& words);
    // Every client hears "notify inte written" (or exte) when the bank was
    // written; the sender alone hears why when it was not.
    void programScreens(const ScreenBank& bank, std::string_view text, const ReplyToSender& replyToSender);
    bool writeExternalScreensMark();
    // Every client gets the answer; the sender alone hears why there is none.
    void answerScreens(const ScreenBank& bank, const ReplyToSender& replyToSender);

    DeviceController& controller_;
    MemoryTransfer& transfer_;
};

}  // namespace zel
