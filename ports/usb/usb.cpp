/*
 * Routes each port call to the pipe driver its service object is registered on, and keeps both
 * pipes of one object on a single device number. device_ is cleared when neither pipe has a
 * session and is set after a successful open. Status calls go through the pipe's session, which is
 * null while the pipe is closed.
 */
#include "ports/usb/usb.h"

#include "ports/usb/usb_pipe.h"

CUsb::CUsb()
    : pipes_{std::make_unique<usb::PipeDriver>(usb::kPrinterPipe),
             std::make_unique<usb::PipeDriver>(usb::kDisplayPipe)} {}

CUsb::~CUsb() = default;

usb::PipeDriver* CUsb::PipeOf(CSvcBase* svc) const {
    for (const auto& p : pipes_)
        if (p->Registered(svc)) return p.get();
    return nullptr;
}

LONG CUsb::PortOpen(const char* deviceName, CSvcBase* svc, const PortOpenOptions& options) {
    if (!deviceName || !svc || options.pipe > 1 || options.readSize < 0) return PD_E_PARAM;
    // Already registered (on either pipe): a refused close is withdrawn.
    if (usb::PipeDriver* p = PipeOf(svc)) return p->PortOpen(deviceName, svc, options);
    usb::Settings settings;
    if (LONG rc = usb::ReadSettings(deviceName, svc, &settings); rc != PD_OK) return rc;
    plat::MutexLock g(deviceLock_);
    // With both pipes closed this object serves no device, so any device number may open. For
    // example, device_ 3 with both sessions gone becomes 0, and an open for device 5 proceeds.
    if (!pipes_[0]->Session() && !pipes_[1]->Session()) device_ = 0;
    if (device_ != 0 && device_ != settings.device) return PD_E_OPEN;
    const LONG rc = pipes_[options.pipe]->PortOpen(deviceName, svc, options);
    // Recorded only on success, so a failed first open leaves device_ at 0.
    if (rc == PD_OK) device_ = settings.device;
    return rc;
}

LONG CUsb::PortClose(CSvcBase* svc) {
    if (!svc) return PD_E_NOTOPEN;
    if (usb::PipeDriver* p = PipeOf(svc)) return p->PortClose(svc);
    // Not open: a close of it that timed out, or one from one of its callbacks, may be
    // under way; the pipe's close waits for that callback.
    LONG rc = PD_E_NOTOPEN;
    // Every pipe is asked; a pipe's answer other than PD_E_NOTOPEN wins, and the later pipe
    // overrides the earlier one.
    for (const auto& p : pipes_) {
        const LONG r = p->PortClose(svc);
        if (r != PD_E_NOTOPEN) rc = r;
    }
    return rc;
}

LONG CUsb::PortOutputData(const char* data, unsigned long length, LONG errorTag, CSvcBase* svc,
                          int priority, int flowMode, LONG completionTag, int awaitReply) {
    if (!data && length > 0) return PD_E_PARAM;
    // An anonymous block goes to the printer pipe.
    usb::PipeDriver* p = svc ? PipeOf(svc) : pipes_[usb::kPrinterPipe].get();
    if (!p) return PD_E_NOTOPEN;
    return p->PortOutputData(data, length, errorTag, svc, priority, flowMode, completionTag,
                             awaitReply);
}

LONG CUsb::ClearOutputBuffer(CSvcBase* svc, int purgeDevice) {
    if (!svc) return PD_E_NOTOPEN;  // no registration to clear
    usb::PipeDriver* p = PipeOf(svc);
    return p ? p->ClearOutputBuffer(svc, purgeDevice) : PD_E_NOTOPEN;
}

namespace {

std::shared_ptr<usb::PipeSession> SessionOf(usb::PipeDriver* p) {
    return p ? p->Session() : nullptr;
}

}  // namespace

LONG CUsb::PortEnabled(CSvcBase* svc, BOOL enable) {
    // A null or unregistered svc finds no pipe, hence no session, and gives PD_E_NOTOPEN.
    std::shared_ptr<usb::PipeSession> s = SessionOf(PipeOf(svc));
    if (!s) return PD_E_NOTOPEN;
    s->Port().EnableRead(enable != FALSE);
    return PD_OK;
}

LONG CUsb::PortPowerStatus(CSvcBase* svc) const {
    std::shared_ptr<usb::PipeSession> s = SessionOf(PipeOf(svc));
    return s ? s->Port().RawPower() : PD_E_NOTOPEN;
}

LONG CUsb::PortEnableStatus(CSvcBase* svc) const {
    std::shared_ptr<usb::PipeSession> s = SessionOf(PipeOf(svc));
    return s ? (s->Port().ReadEnabled() ? 1 : 0) : PD_E_NOTOPEN;
}

LONG CUsb::PortOpenStatus(CSvcBase* svc) const {
    usb::PipeDriver* p = PipeOf(svc);
    if (!p) return PD_E_NOTOPEN;
    return p->Session() ? 1 : 0;
}

usb::PipePort::Counters CUsb::Stats(usb::Pipe which) const {
    std::shared_ptr<usb::PipeSession> s = pipes_[which]->Session();
    return s ? s->Port().Stats() : usb::PipePort::Counters{};
}
