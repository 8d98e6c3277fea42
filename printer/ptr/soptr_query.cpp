// Questions to the printer: a query goes out as an internal job without a completion
// request (its answer would be taken for the completion), with the query channel armed
// first; the input path hands the answer over. Once the wait ends the channel is disarmed,
// so a late answer is dropped.
#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/clock/clock.h"
#include "posframe/reginfo.h"
#include "printer/ptr/soptr.h"
#include "printer/shared/shared_port.h"
#include "printer/translate/bytes.h"

namespace {

constexpr DWORD kAnswerWaitMs = 2000;
constexpr DWORD kSwitchRestartMs = 5000;

}  // namespace

CSoptrCtrl::Outcome CSoptrCtrl::Query(QueryKind kind, const std::string& bytes, DWORD waitMs,
                                      LONG timeoutExtended, Answer* answer) {
    query_.Arm(kind);
    // In the other device's mode the printer takes requests without the select prefix.
    const Outcome sent = SendInternal((shared_->MicrMode() ? "" : selectPrinter_) + bytes);
    const bool got = sent.ok() && WaitFor(query_.Event(), waitMs);
    query_.Disarm(got ? answer : nullptr);
    if (!sent.ok()) return sent;
    if (!got) return {OPOS_E_ILLEGAL, timeoutExtended};
    return {};
}

// The firmware version and type, asked once per port: a second object on the port takes
// them from the shared port.
CSoptrCtrl::Outcome CSoptrCtrl::FirmwareVersion(BYTE* version) {
    if (DWORD known = shared_->RomVersionId()) {
        *version = static_cast<BYTE>(known);
        return {};
    }
    Answer a;
    if (Outcome o = Query(QueryKind::kFirmware, printer::Bytes({0x1D, 0x49, 0x03}), kAnswerWaitMs,
                          KAVRO_E_NOANSWER, &a);
        !o.ok())
        return o;
    *version = a.byte;
    return {};
}

CSoptrCtrl::Outcome CSoptrCtrl::TypeId(BYTE* type) {
    if (DWORD known = shared_->TypeId()) {
        *type = static_cast<BYTE>(known);
        return {};
    }
    Answer a;
    if (Outcome o = Query(QueryKind::kType, printer::Bytes({0x1D, 0x49, 0x02}), kAnswerWaitMs,
                          KAVRO_E_NOANSWER, &a);
        !o.ok())
        return o;
    *type = a.byte;
    return {};
}

// A firmware threshold: 0 off and 255 on without asking, else on from its version byte.
bool CSoptrCtrl::ThresholdOn(printer::Threshold t, Outcome* failure) {
    BYTE version = 0;
    return model_.FeatureOn(t, [&] {
        *failure = FirmwareVersion(&version);
        return version;
    });
}

// Writes one memory switch in user setting mode: `chars` are its eight characters ('2'
// leaves a position as it is). The printer restarts with the new switch.
CSoptrCtrl::Outcome CSoptrCtrl::WriteMemorySwitch(int number, const std::string& chars) {
    std::string cmd =
        selectPrinter_ + printer::Bytes({0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E});
    cmd += printer::Bytes({0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, number}) + chars;
    cmd += printer::Bytes({0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54});
    if (Outcome o = SendInternal(cmd); !o.ok()) return o;
    SleepWPM(kSwitchRestartMs);
    return {};
}

// The device entry's "Settings" after a change the set-up made to it. A failed write
// leaves the registry as it was and does not fail the claim.
void CSoptrCtrl::WriteSettings() {
    CRegistryInfo reg(m_strDevName, 0, TRUE);
    if (reg.GetDeviceInfo(m_strDevName, CRegistryInfo::ConvKey(m_strDevClass)))
        reg.SetDWORD("Settings", settings_);
}
