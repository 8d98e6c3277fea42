// The printer's set-up at Claim, in its fixed order, and again after a power loss.
//
// The firmware version and type are asked when a step first needs them (a threshold
// between 0 and 255, a type bit) and kept for the port. Short answers change nothing;
// an answer missing where the printer's stored value would be guessed writes nothing.
#include <algorithm>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/clock/clock.h"
#include "ports/portdrv.h"
#include "printer/ptr/soptr.h"
#include "printer/setup/announciator.h"
#include "printer/setup/device_entry.h"
#include "printer/shared/shared_port.h"
#include "printer/translate/bytes.h"
#include "printer/translate/commands.h"

namespace {

using printer::Threshold;

constexpr DWORD kAnswerWaitMs = 2000;
constexpr DWORD kLongAnswerWaitMs = 5000;

// Character `n` (1-based) of an answer, 0 when the answer is shorter.
char CharAt(const std::string& s, size_t n) {
    return n >= 1 && n <= s.size() ? s[n - 1] : '\0';
}

// The code page a code page name stands for, 0 for an unknown name.
LONG CodePageOfName(std::string name) {
    while (!name.empty() && name.back() == ' ') name.pop_back();
    static const struct {
        const char* name;
        LONG page;
    } kNames[] = {{"KANJI JAPANESE", 932},
                  {"CHINA GB2312", 936},
                  {"TAIWAN BIG-5", 950},
                  {"THAI 3 PASS", 874}};
    for (const auto& n : kNames)
        if (name == n.name) return n.page;
    return 0;
}

// A lifecycle method runs: a power-on report waits for the next output.
struct LifecycleGuard {
    explicit LifecycleGuard(std::atomic<int>& n) : n_(n) { ++n_; }
    ~LifecycleGuard() { --n_; }
    std::atomic<int>& n_;
};

}  // namespace

// The claim-time set-up; the first failure ends it.
CSoptrCtrl::Outcome CSoptrCtrl::SetUpPrinter() {
    LifecycleGuard busy(lifecycle_);
    // The announciator records as the entry holds them now (the settings sheet edits them).
    if (model_.Option(printer::kElseAnnouncer))
        model_.announciators = printer::setup::LoadAnnounciatorRecords(
            printer::setup::RegistryDeviceEntry(m_strDevName, m_strDevClass));
    // The configuration step may claim and release by itself: the count is raised around it.
    ++m_lClaimed;
    Outcome failure = RunConfigurationStep();
    --m_lClaimed;
    if (failure.ok()) failure = CheckSynchronousOutput();
    output_.Reset(syncType3InUse_);
    if (failure.ok()) failure = SendInitialisation(false);
    if (!failure.ok()) {
        // The printer's own state may say more than the step that failed.
        if (failure.rcx != KAVRO_E_MICRMODE) {
            if (Outcome checks = RunStateChecks(); !checks.ok()) failure = checks;
        }
        return failure;
    }
    if (Outcome o = RunModeCheck(); !o.ok()) return o;
    return RunModelChecks();
}

// Configuration type 1 makes memory switch 1 end in "1"; type 2 (from its firmware) sets
// the customised value's flag. Each rewrites only when the printer's answer asks for it.
CSoptrCtrl::Outcome CSoptrCtrl::RunConfigurationStep() {
    const int type = model_.ConfigType();
    if (type == 1) {
        Answer a;
        if (Outcome o = Query(QueryKind::kRecord,
                              printer::Bytes({0x1D, 0x28, 0x45, 0x02, 0x00, 0x04, 0x01}),
                              kAnswerWaitMs, 0, &a);
            !o.ok())
            return o;
        // "7!" and the eight characters of the switch; the tenth is its last.
        if (CharAt(a.text, 10) == '0' && model_.Option(printer::kElseMemorySwitches))
            return WriteMemorySwitch(1, "22222221");
        return {};
    }
    if (type != 2) return {};
    Outcome failure;
    if (!ThresholdOn(Threshold::kConfigType2, &failure)) return failure;
    Answer a;
    if (Outcome o =
            Query(QueryKind::kInfo, printer::Bytes({0x1D, 0x49, 0x71}), kAnswerWaitMs, 0, &a);
        !o.ok())
        return o;
    if (a.text.size() < 2 || a.text[1] != '0') return {};
    // The stored byte, then the byte with its flag set; no answer, no write.
    Answer stored;
    const std::string read =
        printer::Bytes({0x1C, 0x7C, 0x7F, static_cast<int>(model_.deviceId), 0x01, 0xFE, 0x80, 0x00,
                        0x00, 0x1D, 0x28, 0x43, 0x05, 0x00, 0x00, 0x02, 0x80, 0x23, 0x34});
    unsigned long value = 0;
    if (!Query(QueryKind::kRecord, read, kAnswerWaitMs, 0, &stored).ok() ||
        stored.text.size() < 4 ||
        !printer::HexNumber(std::string_view(stored.text).substr(2, 2), &value))
        return {};
    return SendInternal(selectPrinter_ +
                        printer::Bytes({0x1D, 0x28, 0x43, 0x06, 0x00, 0x00, 0x01, 0x80, 0x23, 0x34,
                                        static_cast<int>(value) | 0x02}));
}

// Synchronisation type 3 (process-ID answers) needs firmware that supports it: off, the
// model falls back to type 1; on, errors are reported apart from the data transfer.
CSoptrCtrl::Outcome CSoptrCtrl::CheckSynchronousOutput() {
    syncType3InUse_ = false;
    if (model_.syncType != 3) return {};
    Outcome failure;
    if (!ThresholdOn(Threshold::kProcessIdSync, &failure)) {
        model_.syncType = 1;
        syncType_ = 1;
        return failure;
    }
    syncType3InUse_ = true;
    if (!(settings_ & printer::kSetErrorIndependent)) {
        settings_ |= printer::kSetErrorIndependent;
        WriteSettings();
    }
    return {};
}

CSoptrCtrl::Outcome CSoptrCtrl::SendInitialisation(bool recovering) {
    if (shared_->MicrMode()) return {OPOS_E_FAILURE, KAVRO_E_MICRMODE};
    const bool waitStatus = model_.AutoStatus();
    const bool waitSecond = model_.Option(printer::kElseSecondStatus);
    ResetEvent(status_.FirstStatus());
    ResetEvent(status_.SecondStatus());
    const std::string cmd = printer::InitCommand(model_, settings_, recovering, false);
    if (Outcome o = SendInternal(cmd, JobKind::kImmediate, waitStatus || waitSecond); !o.ok())
        return o;
    if (waitStatus && !WaitFor(status_.FirstStatus(), kFirstStatusWaitMs))
        return {OPOS_E_ILLEGAL, KAVRO_E_NOANSWER};
    if (waitSecond && !WaitFor(status_.SecondStatus(), kFirstStatusWaitMs))
        return {OPOS_E_ILLEGAL, KAVRO_E_NOANSWER};
    if (syncType3InUse_) {
        // Process-ID answers on.
        if (Outcome o = SendInternal(
                selectPrinter_ + printer::Bytes({0x1D, 0x28, 0x48, 0x03, 0x00, 0x31, 0x30, 0x01}));
            !o.ok())
            return o;
        if (Outcome o = SendInternal(selectPrinter_ +
                                     printer::Bytes({0x1D, 0x28, 0x4A, 0x02, 0x00, 0x01, 0x01, 0x1D,
                                                     0x28, 0x4A, 0x02, 0x00, 0x02, 0x01}));
            !o.ok())
            return o;
    }
    return {};
}

CSoptrCtrl::Outcome CSoptrCtrl::RunStateChecks() {
    LONG extended = 0;
    const LONG rc = shared_->CheckPrinter(&extended, 0);
    return {rc, extended};
}

// The printer must be in its normal mode: 1D 49 04 answers 0. Only models with automatic
// status answer it.
CSoptrCtrl::Outcome CSoptrCtrl::RunModeCheck() {
    if (!model_.AutoStatus()) return {};
    modeAnswer_ = -1;
    ResetEvent(modeAnswered_);
    modeCheckPending_ = true;
    const Outcome sent = SendInternal(selectPrinter_ + printer::Bytes({0x1D, 0x49, 0x04}));
    const bool answered = sent.ok() && WaitFor(modeAnswered_, kModeCheckWaitMs);
    modeCheckPending_ = false;
    modeState_ = answered && modeAnswer_ == 0 ? 0 : 1;
    if (modeState_ != 0) return {OPOS_E_ILLEGAL, KAVRO_E_CONFIG};
    return {};
}

// The steps after the mode check: code page, firmware thresholds, paper width, code page
// 858, type bits, label paper, slip capabilities, compatible mode, fonts and the cutter.
CSoptrCtrl::Outcome CSoptrCtrl::RunModelChecks() {
    Outcome failure;
    if (Outcome o = ApplyCodePage(); !o.ok()) return o;
    rasterFirmware_ = rasterSwitch_ =
        ThresholdOn(Threshold::kRasterBitmap, &failure);  // the bitmap method's
    if (!failure.ok()) return failure;
    if (Outcome o = ApplyPaperWidth(); !o.ok()) return o;

    auto& list = model_.characterSetList;
    const DWORD b858 = model_.romIdBorder[1];
    if (std::find(list.begin(), list.end(), 858) != list.end()) {
        // The byte that applies: byte 1 when byte 2 is 0 and the type says the second
        // firmware family, or when the firmware is at least byte 2; else byte 0.
        BYTE fw = 0, type = 0;
        const BYTE byte0 = printer::ByteOf(b858, 0), byte1 = printer::ByteOf(b858, 1),
                   byte2 = printer::ByteOf(b858, 2);
        BYTE chosen = byte0;
        if (b858 != 0) {
            if (Outcome o = FirmwareVersion(&fw); !o.ok()) return o;
            if (byte2 == 0) {
                if (Outcome o = TypeId(&type); !o.ok()) return o;
                if (type & 0x08) chosen = byte1;
            } else if (fw >= byte2) {
                chosen = byte1;
            }
        }
        const bool keep = chosen == 255 || (chosen != 0 && fw >= chosen);
        if (!keep) {
            list.erase(std::remove(list.begin(), list.end(), 858), list.end());
            strings_[PIDXPtr_CharacterSetList - PIDXPtr_FirstString] =
                printer::ModelData::ListText(list);
        }
    }
    BYTE type = 0;
    const bool needType =
        model_.Option(printer::kElseSlipSide) || model_.label ||
        (Cap(PIDXPtr_CapRecPapercut) && (model_.syncType == 1 || model_.syncType == 3));
    if (needType) {
        if (Outcome o = TypeId(&type); !o.ok()) return o;
    }
    if (!(type & 0x40)) model_.capPtrElse &= ~printer::kElseSlipSide;
    labelPaper_ = model_.label && (type & 0x04);
    if (labelPaper_) {
        model_.lineCharsList[printer::kReceipt] = model_.labelRecLineCharsList;
        model_.lineWidth[printer::kReceipt] = model_.labelLineWidth;
        lineWidthDots_[printer::kReceipt] = model_.labelLineWidth;
        strings_[PIDXPtr_RecLineCharsList - PIDXPtr_FirstString] =
            printer::ModelData::ListText(model_.labelRecLineCharsList);
        SetNumber(PIDXPtr_RecLineChars, model_.labelLineChars);
    }
    slipModeVariant_ = ThresholdOn(Threshold::kSlipModeQuery, &failure);
    if (!failure.ok()) return failure;
    if (!ThresholdOn(Threshold::kSlipRotation, &failure)) {
        caps_[PIDXPtr_CapSlpLeft90 - PIDXPtr_FirstCap] = 0;
        caps_[PIDXPtr_CapSlpRight90 - PIDXPtr_FirstCap] = 0;
    }
    if (!failure.ok()) return failure;
    if (!ThresholdOn(Threshold::kSlipBarCode, &failure))
        caps_[PIDXPtr_CapSlpBarCode - PIDXPtr_FirstCap] = 0;
    if (!failure.ok()) return failure;
    if (Outcome o = ApplyCompatibleMode(); !o.ok()) return o;
    std::string& fonts = strings_[PIDXPtr_FontTypefaceList - PIDXPtr_FirstString];
    if (!fonts.empty() && !ThresholdOn(Threshold::kFontTypefaces, &failure)) {
        // The firmware has no typefaces: neither the property nor the translation offers them.
        fonts.clear();
        plat::MutexLock g(printLock_);
        tm_.typefaces.clear();
        print_.typeface = 0;
    }
    if (!failure.ok()) return failure;
    if (Cap(PIDXPtr_CapRecPapercut) && (model_.syncType == 1 || model_.syncType == 3) &&
        !(type & 0x02)) {
        // Without a cutter: the property and the translation both lose it.
        caps_[PIDXPtr_CapRecPapercut - PIDXPtr_FirstCap] = 0;
        plat::MutexLock g(printLock_);
        model_.capWord[printer::kReceipt] &= ~(DWORD{1} << printer::kCapPapercut);
        if (model_.recDistanceToCutter2) {
            cutterLines_ = model_.recDistanceToCutter2;
            ShowDerivedLines();
        }
    }
    return {};
}

// The printer's code page name: 874, 936 and 950 stand in for 932.
CSoptrCtrl::Outcome CSoptrCtrl::ApplyCodePage() {
    if (!model_.Option(printer::kElseCodePageQuery)) return {};
    Answer a;
    if (Outcome o = Query(QueryKind::kCodePage, printer::Bytes({0x1D, 0x49, 0x45}),
                          kLongAnswerWaitMs, 0, &a);
        !o.ok())
        return o;
    const LONG page = CodePageOfName(a.text.size() > 1 ? a.text.substr(1) : "");
    if (page != 874 && page != 936 && page != 950) return {};
    auto& list = model_.characterSetList;
    std::replace(list.begin(), list.end(), static_cast<LONG>(932), page);
    strings_[PIDXPtr_CharacterSetList - PIDXPtr_FirstString] = printer::ModelData::ListText(list);
    if (Number(PIDXPtr_CharacterSet) == 932) {
        plat::MutexLock g(printLock_);
        SetCharacterSet(page);
    }
    return {};
}

// The paper width the printer is set for selects the receipt's line layout among the
// model's six widths.
CSoptrCtrl::Outcome CSoptrCtrl::ApplyPaperWidth() {
    paperWidthMm_ = 0;
    if (!model_.Option(printer::kElseWidthSwitch) && !model_.Option(printer::kElseCustomWidth))
        return {};
    Outcome failure;
    if (!ThresholdOn(Threshold::kPaperWidthConfig, &failure)) return failure;
    LONG width = 0;
    Answer a;
    if (model_.Option(printer::kElseCustomWidth)) {
        if (Outcome o = Query(QueryKind::kRecord,
                              printer::Bytes({0x1D, 0x28, 0x45, 0x02, 0x00, 0x06, 0x03}),
                              kAnswerWaitMs, 0, &a);
            !o.ok())
            return o;
        const LONG* widths = model_.paperWidth;
        const bool has80 = std::find(widths, widths + printer::kPaperWidthCount, 80) !=
                           widths + printer::kPaperWidthCount;
        switch (CharAt(a.text, 5)) {
            case '2':
                width = 58;
                break;
            case '3':
                width = 60;
                break;
            case '4':
                width = 70;
                break;
            case '5':
                width = 76;
                break;
            case '6':
                width = has80 ? 80 : 82;
                break;
            default:
                width = model_.defaultPaperWidth;
        }
    } else if (!model_.Option(printer::kElseMemorySwitches)) {
        if (Outcome o =
                Query(QueryKind::kInfo, printer::Bytes({0x1D, 0x49, 0x70}), kAnswerWaitMs, 0, &a);
            !o.ok())
            return o;
        unsigned long value = 0;
        if (a.text.size() == 9 && printer::HexNumber(std::string_view(a.text).substr(1), &value))
            width = static_cast<LONG>(value & 0xFF);
    } else {
        if (Outcome o = Query(QueryKind::kRecord,
                              printer::Bytes({0x1D, 0x28, 0x45, 0x02, 0x00, 0x04, 0x08}),
                              kAnswerWaitMs, 0, &a);
            !o.ok())
            return o;
        if (CharAt(a.text, 8)) width = CharAt(a.text, 8) == '1' ? 58 : 80;
    }
    paperWidthMm_ = width;
    const LONG* widths = model_.paperWidth;
    const LONG* found = std::find(widths, widths + printer::kPaperWidthCount, width);
    if (width == 0 || found == widths + printer::kPaperWidthCount || found == widths) return {};
    const size_t k = static_cast<size_t>(found - widths);
    if (!model_.recLineCharsLists[k].empty()) {
        model_.lineCharsList[printer::kReceipt] = model_.recLineCharsLists[k];
        strings_[PIDXPtr_RecLineCharsList - PIDXPtr_FirstString] =
            printer::ModelData::ListText(model_.recLineCharsLists[k]);
    }
    if (model_.lineChars[k][printer::kReceipt])
        SetNumber(PIDXPtr_RecLineChars, model_.lineChars[k][printer::kReceipt]);
    if (k < 4 && model_.recLineWidth[k]) {
        lineWidthDots_[printer::kReceipt] = model_.recLineWidth[k];
        ShowMetrics();
    }
    return {};
}

// Compatible mode, when the model can tell: the printer's flag decides, and "Settings"
// follows it.
CSoptrCtrl::Outcome CSoptrCtrl::ApplyCompatibleMode() {
    compatibleAnswer_ = 0;
    if (!model_.Option(printer::kElseCompatible)) return {};
    Outcome failure;
    if (!ThresholdOn(Threshold::kCompatibleDetection, &failure)) return failure;
    Answer a;
    if (Outcome o =
            Query(QueryKind::kInfo, printer::Bytes({0x1D, 0x49, 0x70}), kAnswerWaitMs, 0, &a);
        !o.ok())
        return o;
    unsigned long value = 0;
    if (a.text.size() != 9 || !printer::HexNumber(std::string_view(a.text).substr(1), &value))
        return {};
    const bool compatibleMode = (value & 0x800) != 0;
    compatibleAnswer_ = compatibleMode ? 1 : 2;
    const bool flag = (settings_ & printer::kSetCompatibleMode) != 0;
    if (compatibleMode != flag) {
        settings_ ^= printer::kSetCompatibleMode;
        model_.settings = settings_;
        WriteSettings();
    }
    for (int s : {printer::kJournal, printer::kSlip}) {
        if (!model_.Present(s)) continue;
        const auto& list = model_.LineCharsList(s);
        const LONG pidx =
            s == printer::kJournal ? PIDXPtr_JrnLineCharsList : PIDXPtr_SlpLineCharsList;
        strings_[pidx - PIDXPtr_FirstString] = printer::ModelData::ListText(list);
    }
    return {};
}

// Before output: the set-up again while a power loss asks for it. A loss reported while
// it runs (the printer's own "on again" notice comes after the driver's report) asks
// once more; a few rounds, then the output goes and meets the flag.
CSoptrCtrl::Outcome CSoptrCtrl::SetUpWhenDue() {
    for (int round = 0; round < kSetUpRounds && powerRecovery_; ++round)
        if (Outcome o = SetUpAgain(); !o.ok()) return o;
    return {};
}

// After a power loss or an unrecoverable error: the initialisation again (without 1B 40),
// once at a time (it runs under the send lock), and the flag cleared only when no new loss
// came meanwhile.
CSoptrCtrl::Outcome CSoptrCtrl::SetUpAgain() {
    printer::SendScope send(jobs_);
    if (!EnterSend(&send, nullptr)) return {OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED};
    // Done by another thread meanwhile, or running on this one (a power message dispatched
    // while this set-up waits).
    if (!powerRecovery_ || settingUpAgain_) return {};
    settingUpAgain_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{settingUpAgain_};
    const uint64_t losses = powerEvents_;
    setUpBegunAt_ = losses;
    {
        plat::MutexLock g(printLock_);
        lastStation_ = 0;
        rotationSent_ = 0;
        lineHasContent_ = false;
    }
    // The printer lost what it held: answers still owed will not come.
    jobs_.VoidCompletions();
    if (Outcome o = SendInitialisation(true); !o.ok()) return o;
    {
        plat::MutexLock g(printLock_);
        MarkAllSendEverything();
    }
    if (Outcome o = ResendDownloads(); !o.ok()) return o;
    if (modeState_ == 1) return {OPOS_E_ILLEGAL, KAVRO_E_CONFIG};
    if (modeState_ == 2) {
        if (Outcome o = RunModeCheck(); !o.ok()) return o;
    }
    if (powerEvents_ == losses) powerRecovery_ = false;
    return {};
}
