#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "device/ReportBuffer.h"
#include "hid/HidDeviceInfo.h"
#include "runtime/WorkerThread.h"

namespace zel {

class HidPort;

// Receives whole input reports on the port's reader thread.
class ReportListener {
public:
    // Registers with `port` when it is not null. The port may deliver from then on,
    // before the derived class's constructor has run: use the AttachLater form in a
    // class whose port can already be receiving reports.
    explicit ReportListener(HidPort* port);
    // Unregisters; waits for a delivery in progress to finish first.
    virtual ~ReportListener();
    ReportListener(const ReportListener&) = delete;
    ReportListener& operator=(const ReportListener&) = delete;

    // Called on the reader thread with exactly input-report-length bytes.
    // Must not close the port it was called from.
    virtual void onReport(const ReportBuffer& report) = 0;

    // Registers with the port (when set). A derived class built with AttachLater
    // calls it as the last step of its constructor; calling it again does nothing.
    void attachToPort();
    // Unregisters from the port, waiting for a delivery in progress. A derived
    // class calls it first thing in its own destructor, so that no report reaches
    // a half-destroyed object; calling it again does nothing.
    void detachFromPort();

    void closePort();
    void reopenPort();
    HidPort* port() const { return port_; }

protected:
    struct AttachLater {};
    // Keeps the port without registering: no report can reach a half-built object.
    ReportListener(HidPort* port, AttachLater) : port_(port) {}

private:
    HidPort* port_;
};

// The opened module: writes output reports, reads input reports on its own
// thread and hands each whole report to one listener.
class HidPort : public WorkerThread {
public:
    // Takes the interface and opens it at once.
    explicit HidPort(std::unique_ptr<HidDeviceInfo> device);
    ~HidPort() override;

    // Opens the device (a hidraw node read-write, or a seqpacket socket) and
    // starts the reader. A device that cannot be opened is logged; the port
    // still counts as open and every write fails.
    void open();
    // Closes the device, wakes the reader at once and stops it (5000 ms limit).
    void close();
    // Sends one report zero-padded to the output report length. False when it
    // could not be written or is longer than the output report length.
    bool write(const ReportBuffer& report);

    // Registers or clears the listener. Clearing waits for a delivery in progress.
    void setListener(ReportListener* listener);
    // Clears the listener only when it is still `listener` (waits like setListener).
    void removeListener(ReportListener* listener);
    const HidDeviceInfo& deviceInfo() const;
    bool isOpen() const;

protected:
    void run() override;

private:
    void deliver(const std::uint8_t* bytes, std::size_t count);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zel
