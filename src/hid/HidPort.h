#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "report/ReportBuffer.h"
#include "hid/HidDeviceInfo.h"
#include "runtime/WorkerThread.h"

namespace zel {

class HidPort;

// Receives whole input reports, in the order the device sent them, on the
// port's delivery thread; answers may be taken earlier, on the reader thread.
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

    // Called on the delivery thread with exactly input-report-length bytes.
    // While it runs, the port's reader goes on draining the device into a queue.
    // Must not close the port it was called from.
    virtual void onReport(const ReportBuffer& report) = 0;

    // Offered each report on the port's reader thread before it is queued, but
    // only while every earlier report has been handed on: true takes it here
    // and it never reaches onReport. Meant for answers that only end a wait, so
    // that a waiting thread is woken by the reader itself. It must return at
    // once: block on nothing, call no client. The default takes nothing.
    virtual bool takeAnswerNow(const ReportBuffer& report);

    // Called once when the device itself ended: it hung up, was unplugged or
    // failed a read (ENODEV, EIO), as against its owner closing the port. It
    // comes on the port's reader thread after every report read before the end
    // has been handed on, and while it runs the listener cannot be cleared.
    // Nothing more is read until the owner reopens the port. Meant for a
    // listener that must stop waiting for answers at once, and for an owner
    // that wants to hear of the loss without looking. It must return at once:
    // block on nothing, and never close or reopen the port. The default does nothing.
    virtual void onDeviceEnded();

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
    // Unregisters from the present port (waiting for a delivery in progress) and
    // registers with `port`, which may be null. The caller makes sure that no
    // other thread uses port() meanwhile.
    void replacePort(HidPort* port);

private:
    std::atomic<HidPort*> port_;
};

// The opened module: writes output reports, reads input reports on its own
// thread into a queue, and hands each whole report, in order, to one listener
// on a second thread. A slow listener therefore never makes the device drop
// reports. An answer that arrives while nothing is queued or being handed on
// may be taken by the listener on the reader thread instead (takeAnswerNow).
// finished() turns true once the device has gone away (or the port was
// closed) and the reports read before that have been handed on; a device that
// went away is told to the listener first (onDeviceEnded).
class HidPort : public WorkerThread {
public:
    // Reports that may wait for the listener. Far more than a device sends in
    // any burst; when it is reached the reader waits for room, and the device
    // holds (and at worst drops) further reports as it would without the queue.
    static constexpr std::size_t kQueuedReportLimit = 32768;
    // How often readWhileWaiting looks at `settled` when no report comes.
    static constexpr int kSettledCheckMs = 100;

    // Takes the interface and opens it at once.
    explicit HidPort(std::unique_ptr<HidDeviceInfo> device);
    ~HidPort() override;

    // Opens the device (a hidraw node read-write, or a seqpacket socket) and
    // starts the reader. A device that cannot be opened is logged; the port
    // still counts as open and every write fails.
    void open();
    // Closes the device, discards the reports not yet delivered, wakes the reader
    // and the delivery thread at once and stops them (5000 ms limit; a delivery in
    // progress is waited for within it).
    void close();
    // Sends one report zero-padded to the output report length. False when it
    // could not be written or is longer than the output report length.
    bool write(const ReportBuffer& report);

    // Reads the device on the calling thread, with the reader parked (it comes
    // back a few milliseconds after the last such read, at once when one ends
    // unsettled), until `settled()` is true, the deadline passes, the port
    // closes, the device ends or a report has to be queued. Reports are handed
    // on as the reader would hand them: an answer with nothing earlier waiting
    // to the listener at once, everything else through the delivery queue in
    // order. Meant for a thread that has just written a request and waits for
    // its answer; it still waits for the answer the usual way afterwards.
    void readWhileWaiting(const std::function<bool()>& settled, std::chrono::steady_clock::time_point deadline);

    // Registers or clears the listener. Clearing waits for a delivery in progress
    // (an answer being taken on the reader thread counts as one).
    void setListener(ReportListener* listener);
    // Clears the listener only when it is still `listener` (waits like setListener).
    void removeListener(ReportListener* listener);
    const HidDeviceInfo& deviceInfo() const;
    bool isOpen() const;

protected:
    void run() override;

private:
    // True when it stopped because the device ended, not because the port closes.
    bool readReports();
    void tellDeviceEnded();
    void deliverQueued();
    // Hands one report, of which `received` bytes came from the device, to the listener.
    void deliver(const ReportBuffer& report, std::size_t received);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zel
