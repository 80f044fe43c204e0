#pragma once

#include <string>

#include "transfer/ProgressListener.h"

namespace zel {

// The flasher's own texts, shared by the window and the command line.
namespace flasher_text {

inline constexpr const char* kWindowTitle = "zelburn";
inline constexpr const char* kAboutMenuItem = "&About zelburn...";
inline constexpr const char* kAboutLine = "zelburn Version 1.0.0.13";
inline constexpr const char* kVersion = "1.0.0.13";

inline constexpr const char* kDefaultManufacturer = "ORVANT INC";
inline constexpr const char* kDefaultVendor = "4d8";
inline constexpr int kDefaultPort = 10000;
inline constexpr unsigned kDefaultSwitchTimeMs = 5000;
inline constexpr const char* kDefaultListenAddress = "127.0.0.1";

// Captions of the mode group box and of the mode-switch button.
inline constexpr const char* kGroupNoModule = "Mode";
inline constexpr const char* kGroupFlasher = "FLASH enabled/EPROM disabled";
inline constexpr const char* kGroupKeyboard = "FLASH disabled/EPROM enabled";
inline constexpr const char* kSwitchInitial = "Close flasher";
inline constexpr const char* kSwitchToKeyboard = "Switch: keyb";
inline constexpr const char* kSwitchToFlasher = "Switch: flasher";
inline constexpr const char* kStatusInitial = "---";
inline constexpr const char* kDeviceInitial = "NONE";

// Messages of the flows.
inline constexpr const char* kAlreadyConnected = "Already connected\n";
inline constexpr const char* kConnectFirst = "Connect first!";
inline constexpr const char* kConfirmSwitch = "Are you sure you want to switch the mode?";
inline constexpr const char* kKeyboardModeNoFlash = "Device in keyboard mode\nFlashing not allowed!";
inline constexpr const char* kBadRange = "Start or end address eronated! (start>=end)";
inline constexpr const char* kNotRestarted = "Device could not be restarted! The program has to be restarted!";
inline constexpr const char* kReconnectingFinal = "Reconnecting FINAL ...";
inline constexpr const char* kCannotLoadFile1 = "Cannot load file 1";
inline constexpr const char* kCannotLoadFile2 = "Cannot load file 2";
inline constexpr const char* kIdentical = "The two files are identical!";
inline constexpr const char* kTooManyDifferences = "More than 15 differences found\r\nComparing stopped!\n";
inline constexpr const char* kRangeTooLarge = "The range may end at x1000000 (16 MiB) at most";
inline constexpr const char* kFile2IsReadFile =
    "File 2 is the file the module is read into; choose another file 2, or clear \"From controller\"";
inline constexpr const char* kPartialReadKept = "The incomplete read is kept in ";
inline constexpr const char* kCannotReplace = "The read could not replace ";
inline constexpr const char* kTransferStillRunning =
    "A transfer is running and cannot be stopped half-way.\nThe window can be closed when it has ended.";
inline constexpr const char* kSwitchFailed = "The module did not come back after the mode switch";
inline constexpr const char* kNothingWritten = "Nothing was written to the module.";

// Working files and defaults of the file dialogs.
inline constexpr const char* kCompareReadFile = "read.tmp";
inline constexpr const char* kDumpFile1 = "f1.txt";
inline constexpr const char* kDumpFile2 = "f2.txt";
inline constexpr const char* kDefaultReadFile = "read.hex";
inline constexpr const char* kHexFilePattern = "*.hex";
inline constexpr const char* kHexFileFilter = "Hex files (*.hex)";

// Dialog captions and labels.
inline constexpr const char* kRangeCaption = "Read ...";
inline constexpr const char* kEepromTypeCaption = "Choose eprom type";
inline constexpr const char* kWriteEepromCaption = "Write eprom ...";
inline constexpr const char* kWriteEepromQuestion = "Write eprom (above address 0x8000)?";
inline constexpr const char* kCompareCaption = "Compare ...";
inline constexpr const char* kResultsCaption = "Results";
inline constexpr const char* kFromControllerLabel = "From controller";
inline constexpr const char* kDumpLabel = "Write dumpfiles (f1.txt,f2.txt)";

std::string reconnectingText(int attempt);
// The status line while a mode switch runs ("Switching to flasher mode ...")
// and after it ("Now in keyboard mode").
std::string switchingText(bool toFlasher);
std::string switchedText(bool flasherMode);
// Whether and where the window's TCP server listens.
std::string serverListeningText(const std::string& address, int port);
std::string serverFailedText(const std::string& address, int port);
inline constexpr const char* kServerOffNoModule = "TCP server off: no module";
inline constexpr const char* kServerOffFlasher = "TCP server off in flasher mode";
inline constexpr const char* kServerOffSwitching = "TCP server off while the mode switches";
inline constexpr const char* kServerOff = "TCP server off";

}  // namespace flasher_text

// The status text for a progress notification (codes 1, 2, 3: "Writing %d from
// %d" with the current step and the number of steps).
std::string progressText(int code, int steps, int step);
// The text of a finished transfer: Done (0) or Failed (255) of operation 1, 2
// or 3. For Failed, `errorCode` is the transfer's error code.
std::string resultText(int code, int operation, int errorCode);
// The text of a transfer of operation 1, 2 or 3 that failed for a known cause:
// a bad file (its result text, the reader's message naming the line, and that
// nothing was written), or a module that went away (said instead of the code).
std::string failureText(int operation, int errorCode, FailureCause cause, const std::string& detail);

}  // namespace zel
