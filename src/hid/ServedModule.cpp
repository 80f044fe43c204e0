/*
 * Picks a module out of one survey, or explains in messages why it offers none. With nothing
 * served, pick hands the survey to the plain rule; once serve has stored an identity,
 * pickAfterLoss sorts each candidate into own, newcomer or left alone and offers the first own one
 * it can open. The list of bystanders is made at the first such pick and lasts until serve or
 * forget clears it, so serve must be called again once a module is taken back, or the next loss is
 * judged by the old list.
 */
#include "hid/ServedModule.h"

#include <utility>

#include "runtime/DebugLog.h"
#include "runtime/PrintableText.h"

namespace zel {
namespace {

constexpr const char* kNoDevice = "No device found - set the -manuf, -product, -vendor, -pid propperly:";

}  // namespace

ModuleIdentity ModuleIdentity::of(const HidDeviceInfo& device) {
    return {device.serialNumber, device.usbPath, device.devicePath};
}

bool ModuleIdentity::sameModule(const ModuleIdentity& other) const {
    if (!serialNumber.empty() && !other.serialNumber.empty()) return serialNumber == other.serialNumber;
    // A path on one side alone counts as a difference: "1-2" against an empty path gives false.
    // The nodes are compared only when neither side has a path.
    if (!usbPath.empty() || !other.usbPath.empty()) return usbPath == other.usbPath;
    return devicePath == other.devicePath;
}

bool ModuleIdentity::provablyOther(const ModuleIdentity& other) const {
    return !serialNumber.empty() && !other.serialNumber.empty() && serialNumber != other.serialNumber;
}

std::string ModuleIdentity::describe() const {
    if (!serialNumber.empty()) return "serial " + printableText(serialNumber);
    if (!usbPath.empty()) return "USB port " + printableText(usbPath);
    return printableText(devicePath);
}

void ServedModule::serve(const HidDeviceInfo& module) {
    served_ = ModuleIdentity::of(module);
    before_.reset();
}

void ServedModule::forget() {
    served_.reset();
    before_.reset();
}

HidSelection ServedModule::pick(HidSurvey survey) {
    if (!served_) return selectOnlyCandidate(std::move(survey));
    return pickAfterLoss(std::move(survey));
}

bool ServedModule::pluggedInBefore(const ModuleIdentity& identity) const {
    // Needs before_ to be set; pickAfterLoss fills it before it asks.
    for (const ModuleIdentity& known : *before_) {
        if (known.sameModule(identity)) return true;
    }
    return false;
}

HidSelection ServedModule::pickAfterLoss(HidSurvey survey) {
    const ModuleIdentity& served = *served_;
    if (!before_) {
        // Set even when the survey is empty, so a module first seen on a later look counts as a
        // newcomer. The first look itself has no newcomers, since every module but the served one
        // goes into the list.
        before_.emplace();
        for (const HidCandidate& candidate : survey.matching) {
            ModuleIdentity identity = ModuleIdentity::of(*candidate.device);
            if (!served.sameModule(identity)) before_->push_back(std::move(identity));
        }
    }

    // These point into survey.matching, which must not be resized while they are in use.
    std::vector<HidCandidate*> own;
    std::vector<HidCandidate*> newcomers;
    std::vector<std::string> leftAlone;
    for (HidCandidate& candidate : survey.matching) {
        ModuleIdentity identity = ModuleIdentity::of(*candidate.device);
        // The order of the tests matters: a different serial number rules a module out even if it
        // appeared after the loss, so it cannot become a newcomer.
        if (served.sameModule(identity)) {
            own.push_back(&candidate);
        } else if (served.provablyOther(identity)) {
            leftAlone.push_back("Leaving alone the module with " + identity.describe() + ": not the one served");
        } else if (pluggedInBefore(identity)) {
            leftAlone.push_back("Leaving alone the module on " + identity.describe() +
                                ": it was there before the served one went away");
        } else {
            newcomers.push_back(&candidate);
        }
    }
    // The one moved to another port, when nothing else can be it.
    if (own.empty() && newcomers.size() == 1) own.push_back(newcomers.front());

    HidSelection selection;
    selection.messages = std::move(survey.messages);
    for (HidCandidate* candidate : own) {
        if (!candidate->openable()) continue;
        ModuleIdentity identity = ModuleIdentity::of(*candidate->device);
        if (!served.sameModule(identity)) {
            DebugLog::print(0, "Taking the module on %s as the one served before on %s: it appeared after the loss, "
                               "and no other did\n",
                            identity.describe().c_str(), served.describe().c_str());
        }
        selection.device = std::move(candidate->device);
        return selection;
    }
    for (HidCandidate* candidate : own) {
        if (candidate->denied()) selection.deniedNodes.push_back(candidate->device->devicePath);
    }
    if (newcomers.size() > 1) {
        for (HidCandidate* candidate : newcomers) {
            leftAlone.push_back("Leaving alone the module on " + ModuleIdentity::of(*candidate->device).describe() +
                                ": more than one appeared since the served one went away");
        }
    }
    // An own module that is present but cannot be opened adds nothing to leftAlone, so by itself
    // it ends in this message too.
    if (leftAlone.empty()) {
        selection.messages.push_back(kNoDevice);
    } else {
        selection.messages.push_back("Waiting for the module served before (" + served.describe() + ")");
        selection.messages.insert(selection.messages.end(), leftAlone.begin(), leftAlone.end());
    }
    return selection;
}

}  // namespace zel
