// One pipe of the USB driver (usb.h) on the session frame (ports/session_port.h): the
// pipe's registrations and its close rule (PipeDriver), and one opening of the pipe
// (PipeSession): the frame's output queue and output loop, written through the pipe's
// PipePort (device handle, flow control), and the port's status thread.
//
// What the USB rules add to the frame:
// - the retry schedule: rounds of four attempts, a pause of "Timeout" after each of the
//   first three, the sixteenth failed attempt is the exhaustion step;
// - the Stuck hook: on a device that can switch flow control, a real-time request (10 05
//   n, dle_scan.h) queued behind a stuck block switches it and the blocks before the
//   request to bypass; on one that cannot, the exhaustion step (or the end of a pause)
//   lets the output of refused closes go; a clear without purge gives the block up only
//   at the exhaustion step;
// - the close rule: PD_E_BUSY while a registration that has had a completion still has
//   output queued or being written; without a completion its output is dropped at once
//   and its block in flight abandoned.
//
// Lock order: the frame's (session_port.h, output_queue.h), then the port's handle lock,
// then its device lock; the slot lock, the session's own lock and the port's wake lock
// are taken alone. The port's write asks whether to give up through the queue's
// lock-free flag, so no thread takes the queue lock while it holds the handle lock.
#pragma once

#include <atomic>
#include <memory>

#include "platform/sync/mutex.h"
#include "platform/thread_annotations.h"
#include "ports/output_pump.h"
#include "ports/session_port.h"
#include "ports/usb/pipe_port.h"

namespace usb {

class PipeSession : public ports::PortSession, public ports::OutputTransport {
  public:
    PipeSession(Pipe which, const Settings& settings, ports::CallbackGate& gate);
    ~PipeSession() override;

    // Takes the pipe's slot of the machine's table, opens the device and starts the
    // threads. PD_OK (the printer pipe also without its device: it keeps looking),
    // PD_E_INUSE (another process has the pipe, or the device is open elsewhere),
    // PD_E_OPEN (the display pipe without its device or a slot).
    LONG Open();
    // Stops the threads and joins them (except the calling one); the device is closed
    // and the slot freed once the status thread has ended.
    void Stop() override;
    // The printer pipe without its device waits up to CUsb::kNoPowerWaitMs for it, then
    // refuses with PD_E_NOPOWER (at once on the pipe's own threads).
    LONG OutputAllowed(const char* data, size_t length) override;
    // flowMode 1 under flow control, 0 bypass; a bypass block holding a real-time request
    // is marked real-time.
    void Prepare(ports::OutputBlock& block) override;

    // The output thread (ports::OutputTransport).
    long WritePiece(const ports::OutputBlock& block, const char* data, size_t length) override;
    void Purge() override;
    uint64_t InputCount() override;
    void AwaitInput(uint64_t since, DWORD ms) override;
    ports::StuckAction Stuck(ports::QueueEditor& waiting, const ports::StuckBlock& stuck) override;

    PipePort& Port() { return *port_; }
    const Pipe which;

  private:
    ports::OutputPolicy Policy() const;
    void Deliver(const char* data, size_t n) EXCLUDES(lock_);
    void Bypass(ports::QueueEditor& waiting, ports::OutputBlock& current);
    bool DropRefusedCloses(ports::QueueEditor& waiting, const ports::OutputBlock& current);

    // The pipe's slot of the machine's table. A pipe that was asked to stop never takes
    // it again (the status thread asks for it while it looks for the device).
    bool TakeSlot() EXCLUDES(slotLock_);
    void StopTakingSlot() EXCLUDES(slotLock_);
    void ReleaseSlot() EXCLUDES(slotLock_);  // for good

    const Settings settings_;
    ports::CallbackGate& gate_;
    std::unique_ptr<PipePort> port_;

    plat::Mutex slotLock_;
    bool slotHeld_ GUARDED_BY(slotLock_) = false;
    bool stopping_ GUARDED_BY(slotLock_) = false;

    // stop_ and inputs_, for the frame's clock waits (taken after the wait hub there).
    plat::Mutex lock_ ACQUIRED_AFTER(plat::g_waitHub);
    bool stop_ GUARDED_BY(lock_) = false;
    uint64_t inputs_ GUARDED_BY(lock_) = 0;
    // The waiting data was switched to bypass; a new bypass block from a service object
    // ends it (its PortError is then reported at the next exhaustion).
    std::atomic<bool> bypassActive_{false};
};

// One pipe's registrations, from its first PortOpen to its last PortClose.
class PipeDriver : public ports::SessionPort {
  public:
    explicit PipeDriver(Pipe which) : SessionPort(0), which_(which) {}
    ~PipeDriver() override;

    std::shared_ptr<PipeSession> Session() const;
    bool Registered(CSvcBase* svc) const { return gate_.IsOpen(svc); }

  protected:
    LONG OpenSession(const char* deviceName, CSvcBase* svc, const PortOpenOptions& options,
                     std::shared_ptr<ports::PortSession>* session) override;
    LONG ReleaseOutput(ports::PortSession& session, CSvcBase* svc, bool* abandonCurrent) override;

  private:
    const Pipe which_;
};

}  // namespace usb
