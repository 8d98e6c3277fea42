#include "wedge/keylock/solock.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "posframe/reginfo.h"
#include "wedge/entry/hook_entry.h"
#include "wedge/hook/backend.h"

namespace wedge::keylock {
namespace {

constexpr LONG PIDXLock_KeyPosition = 4001;
constexpr LONG PIDXLock_PositionCount = 4002;
constexpr LONG kHookFailed = 50002;
constexpr char kDescription[] =
    "KAVRO Keylock OPOS Service Object, Copyright (C) Kavro. All rights reserved.";

}  // namespace

CSolockCtrl::CSolockCtrl(HookFactory hooks) : hooks_(std::move(hooks)) {
    Reset();
}

CSolockCtrl::~CSolockCtrl() {
    Close();
}

void CSolockCtrl::Describe(plat::DispatchMap<CSolockCtrl>& m) {
    m.Method("OpenService", &CSolockCtrl::OpenService)
        .Method("Close", &CSolockCtrl::Close)
        .Method("Claim", &CSolockCtrl::Claim)
        .Method("Release", &CSolockCtrl::ReleaseDevice)
        .Method("CheckHealth", &CSolockCtrl::CheckHealth)
        .Method("DirectIO", &CSolockCtrl::DirectIO)
        .Method("WaitForKeylockChange", &CSolockCtrl::WaitForKeylockChange)
        .Method("GetPropertyNumber", &CSolockCtrl::GetPropertyNumber)
        .Method("SetPropertyNumber", &CSolockCtrl::SetPropertyNumber)
        .Method("GetPropertyString", &CSolockCtrl::GetPropertyString)
        .Method("SetPropertyString", &CSolockCtrl::SetPropertyString)
        .Method("COFreezeEvents", &CSolockCtrl::COFreezeEvents);
}

void CSolockCtrl::Reset() {
    m_lResultCode = OPOS_E_CLOSED;
    m_lResultCodeExtended = 0;
    m_lState = OPOS_S_CLOSED;
    m_lPowerState = 2000;
    m_lServiceObjectVersion = 0;
    m_lPowerNotify = 0;
    m_lBinaryConversion = 0;
    m_lClaimed = 0;
    m_bDeviceEnabled = FALSE;
    m_bFreezeEvents = FALSE;
    m_bCOFreeze = FALSE;
    m_strCheckHealthText.clear();
    m_strDeviceDescription.clear();
    m_strDeviceName.clear();
    m_strServiceObjectDescription.clear();
    positionCount_ = 0;
    position_ = 0;
    waiting_ = reached_ = false;
    checkRunning_ = dialogUp_ = changeSeen_ = false;
    running_ = false;
}

// ---- Open and close ----

LONG CSolockCtrl::OpenService(const std::string& deviceClass, const std::string& deviceName,
                              IDispatch* co) {
    plat::CSingleLock lock(m_csObject);
    if (m_bOpen) {
        ReadHookPosition();
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ALREADYOPEN);
    }
    CRegistryInfo reg(deviceName, 0, TRUE);
    if (!reg.GetDeviceInfo(deviceName, CRegistryInfo::ConvKey(deviceClass))) {
        return SetResult(OPOS_E_ILLEGAL);
    }
    if (LONG rc = OpenInit(deviceClass, deviceName, co, 18, TRUE); rc != 0) {
        return SetResult(rc, m_lResultCodeExtended);
    }
    const std::string entry = CRegistryInfo::ConvKey(deviceClass) + "\\" + deviceName;
    auto refuse = [&](LONG extended) {
        CloseBase();
        return SetResult(OPOS_E_ILLEGAL, extended);
    };
    DevInf devInf;
    TimeInf timeInf;
    if (!ReadHookEntry(entry, &devInf, &timeInf)) return refuse(KAVRO_E_REGVALUE);
    DWORD count = 0;
    if (plat::reg::GetDword(entry, "PositionCount", &count) != ERROR_SUCCESS) count = 0;
    if (count > static_cast<DWORD>(INT_MAX)) return refuse(KAVRO_E_REGVALUE);
    for (int i = 0; i < kMaxPositions; ++i) keySequence_[i] = static_cast<uint8_t>(i + 1);
    plat::reg::Value sequence;
    const bool hasSequence =
        plat::reg::GetValue(entry, "KeySequence", &sequence) == ERROR_SUCCESS &&
        sequence.type == REG_BINARY;
    if (hasSequence) {
        const size_t n = sequence.data.size();
        const bool fits = n == count && n <= kMaxPositions &&
                          std::all_of(sequence.data.begin(), sequence.data.end(), [&](char c) {
                              const auto b = static_cast<uint8_t>(c);
                              return b >= 1 && b <= n;
                          });
        if (!fits) return refuse(KAVRO_E_REGVALUE);
        std::copy(sequence.data.begin(), sequence.data.end(), keySequence_.begin());
    }
    for (int i = 0; i < kMaxPositions; ++i) {
        names_[i].clear();
        plat::reg::GetString(entry, "KeyPosition" + std::to_string(i + 1), &names_[i]);
    }

    // The entry's "HookBackend" chooses the hook's backend (KAVRO_HOOK wins over it).
    std::string backend;
    plat::reg::GetString(entry, "HookBackend", &backend);
    hook_ = hooks_ ? hooks_() : std::make_unique<CHookDrv>(wedge::hook::MakeHookBackend(backend));
    // The hook reports the code of the position whose key types n as the sequence's byte n.
    if (hook_ && hasSequence) hook_->SetKeySequence(keySequence_.data(), sequence.data.size());
    if (!hook_ || hook_->Open(DEV_CLASS_KEYLOCK, &devInf, timeInf, 0, &CSolockCtrl::KeyMoved, this,
                              nullptr, nullptr) == 0) {
        hook_.reset();
        return refuse(kHookFailed);
    }
    positionCount_ = static_cast<LONG>(count);
    m_strDeviceName = deviceName;
    m_strDeviceDescription = "Keylock on the keyboard";
    m_strServiceObjectDescription = kDescription;
    m_lServiceObjectVersion = kServiceObjectVersion;
    m_lState = OPOS_S_IDLE;
    m_bOpen = TRUE;
    StartEventThread();
    ReadHookPosition();
    return SetResult(OPOS_SUCCESS);
}

LONG CSolockCtrl::Close() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_SUCCESS);
    // The hook ends first: once Close returns, no key movement reaches this object.
    if (running_) hook_->Stop();
    hook_->Close();
    hook_.reset();
    m_bOpen = FALSE;
    CloseBase();
    m_Events.RemoveAll(0);
    Reset();
    return SetResult(OPOS_SUCCESS);
}

// ---- Position codes ----

void CSolockCtrl::KeyMoved(void* ctx, void* record) {
    const int32_t code = *static_cast<const int32_t*>(record);
    // "Not moved" is no position.
    if (code < 0) return;
    static_cast<CSolockCtrl*>(ctx)->OnPosition(code & 0xFF);
}

void CSolockCtrl::OnPosition(int32_t code) {
    position_ = code;
    if (!checkRunning_) {
        const int32_t wanted = wanted_;
        if (waiting_ && (wanted == 0 || wanted == code)) reached_ = true;
        if (code >= 1 && code <= positionCount_) {
            QueueEvent(OposEvent{EVT_STATUSUPDATE, code, 0, 0, 0, ""});
        }
    } else if (dialogUp_) {
        changeSeen_ = true;
    }
}

int32_t CSolockCtrl::ReadHookPosition() {
    const int32_t p = hook_ ? hook_->GetKeyPosition() : -1;
    if (p >= 0) position_ = p;
    return position_;
}

std::string CSolockCtrl::NameOf(int32_t code) const {
    const LONG n = std::min<LONG>(positionCount_, kMaxPositions);
    for (LONG i = 0; i < n; ++i) {
        if (keySequence_[static_cast<size_t>(i)] == code) return names_[static_cast<size_t>(i)];
    }
    return {};
}

// ---- Methods ----

LONG CSolockCtrl::Claim(LONG) {
    plat::CSingleLock lock(m_csObject);
    return SetResult(m_bOpen ? OPOS_E_ILLEGAL : OPOS_E_CLOSED);
}

LONG CSolockCtrl::ReleaseDevice() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTCLAIMED);
}

LONG CSolockCtrl::DirectIO(LONG command, LONG* data, std::string*) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (command == kDioMove && *data >= 0 && *data <= positionCount_ && *data != position_) {
        OnPosition(*data & 0xFF);
    }
    return SetResult(OPOS_E_ILLEGAL);
}

LONG CSolockCtrl::CheckHealth(LONG level) {
    plat::CSingleLock lock(m_csObject);
    if (checkRunning_) return SetResult(OPOS_E_ILLEGAL);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    if (level == OPOS_CH_INTERNAL || level == OPOS_CH_EXTERNAL) {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED);
    }
    if (level != OPOS_CH_INTERACTIVE) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    InteractiveCheck();
    return SetResult(OPOS_SUCCESS);
}

void CSolockCtrl::InteractiveCheck() {
    changeSeen_ = false;
    checkRunning_ = true;
    const int32_t now = position_;
    std::string name = now <= 0 ? std::string() : NameOf(now);
    dialogUp_ = true;
    plat::DialogSpec d;
    d.title = "Keylock   Check Health Interactive";
    d.lines = {"Please change the key position.", "Current Key Position."};
    d.field = &name;
    d.fieldReadOnly = true;
    d.buttons = {{"&Close", IDCANCEL}};
    d.cancelId = IDCANCEL;
    plat::OperatorUi().ShowDialog(d);
    dialogUp_ = false;
    m_strCheckHealthText =
        changeSeen_ ? "Interactive HCheck: Complete" : "Interactive HCheck: Canceled";
    checkRunning_ = false;
    changeSeen_ = false;
}

LONG CSolockCtrl::WaitForKeylockChange(LONG position, LONG timeout) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    if (position < 0 || position > positionCount_) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (timeout < -1) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    // 0 is "any change", so it never counts as reached already.
    if (position != 0 && position == position_) return SetResult(OPOS_SUCCESS);
    if (timeout == 0) return SetResult(OPOS_E_TIMEOUT);
    // Measured on the monotonic clock to the microsecond, so it never ends early.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    wanted_ = static_cast<int32_t>(position);
    reached_ = false;
    waiting_ = true;
    LONG rc;
    for (;;) {
        // A Close from an event handler during the wait ends it.
        if (!m_bOpen) {
            rc = OPOS_E_CLOSED;
            break;
        }
        if (reached_) {
            rc = OPOS_SUCCESS;
            break;
        }
        if (timeout != -1 && std::chrono::steady_clock::now() >= end) {
            rc = OPOS_E_TIMEOUT;
            break;
        }
        SleepWPM(kPollInterval);
    }
    waiting_ = reached_ = false;
    return SetResult(rc);
}

// ---- Properties ----

LONG CSolockCtrl::GetPropertyNumber(LONG pidx) {
    if (LONG result = 0; ResultPropertyNumber(pidx, &result)) return result;
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return 0;
    if (LONG common = 0; CommonPropertyNumber(pidx, &common)) return common;
    switch (pidx) {
        case PIDX_DeviceEnabled:
            return m_bDeviceEnabled;
        case PIDX_PowerState:
            return m_lPowerState;
        case PIDX_CapPowerReporting:
            return 0;
        case PIDXLock_KeyPosition:
            return m_bDeviceEnabled ? ReadHookPosition() : 0;
        case PIDXLock_PositionCount:
            return positionCount_;
    }
    return 0;
}

void CSolockCtrl::SetPropertyNumber(LONG pidx, LONG number) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) {
        SetResult(OPOS_E_CLOSED);
        return;
    }
    m_lResultCode = OPOS_SUCCESS;
    switch (pidx) {
        case PIDX_DeviceEnabled:
            if (number != 0) {
                if (!running_ && hook_->Start() == 0) {
                    SetResult(OPOS_E_ILLEGAL);
                    return;
                }
                running_ = true;
                if (!m_bDeviceEnabled) {
                    QueueEvent(OposEvent{EVT_STATUSUPDATE, ReadHookPosition(), 0, 0, 0, ""});
                }
            } else if (running_) {
                if (hook_->Stop() == 0) {
                    SetResult(OPOS_E_ILLEGAL);
                    return;
                }
                running_ = false;
            }
            m_bDeviceEnabled = number != 0;
            break;
        case PIDX_FreezeEvents:
            m_bFreezeEvents = number != 0;
            break;
        case PIDX_BinaryConversion:
            if (number < OPOS_BC_NONE || number > OPOS_BC_DECIMAL) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE);
                return;
            }
            m_lBinaryConversion = number;
            break;
        case PIDX_PowerNotify:
            if (m_bDeviceEnabled) {
                SetResult(OPOS_E_ILLEGAL, m_lResultCodeExtended);
                return;
            }
            if (number != 0 && number != 1) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE);
                return;
            }
            if (number == 1) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY);
                return;
            }
            m_lPowerNotify = number;
            break;
        default:
            return;  // nothing changes; the extended code stays
    }
    SetResult(OPOS_SUCCESS);
    WakeEventThread();
}

std::string CSolockCtrl::GetPropertyString(LONG pidx) {
    plat::CSingleLock lock(m_csObject);
    std::string value;
    return m_bOpen && CommonPropertyString(pidx, &value) ? value : std::string("[Error]");
}

void CSolockCtrl::SetPropertyString(LONG, const std::string&) {
    plat::CSingleLock lock(m_csObject);
    m_lResultCode = OPOS_E_ILLEGAL;
}

LONG CSolockCtrl::COFreezeEvents(LONG freeze) {
    m_bCOFreeze = freeze != 0;
    if (!freeze) WakeEventThread();
    return OPOS_SUCCESS;
}

}  // namespace wedge::keylock
