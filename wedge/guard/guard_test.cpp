/*
 * Tests the guard in two layers. The first covers its configuration helpers: the command-line
 * switch, the model tables, the program title, and the settings and device entries read from a
 * test registry. The second covers whole Run calls against a simulated hook hub and a scripted
 * operator. The GuardTest fixture owns the registry, hub and UI and installs the UI as the
 * operator UI. It runs Guard::Run on its own thread and polls the guard's phase and an end flag,
 * while the test thread posts or sends the registered stop message and ends boxes. Table cases
 * reset the store, hub faults, extra hook count and UI between runs, and release guard_ after each
 * Finish.
 */
#include "wedge/guard/guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "posframe/reginfo.h"
#include "tests/support/testenv.h"
#include "wedge/hook/sim_hub.h"

namespace wedge::guard {
namespace {

using std::chrono::milliseconds;
using wedge::hook::HubCall;

// The entries that Configure's "MSR" and "Keylock" values name ("Reader" and "Lock") sit at these
// paths under the OPOS service key.
const std::string kMsrEntry = std::string(kServiceOposKey) + "\\MSR\\Reader";
const std::string kLockEntry = std::string(kServiceOposKey) + "\\Keylock\\Lock";

// Box texts are compared exactly with what the scripted UI recorded, so the trailing newlines of
// the failure texts are part of them.
const std::string kRunning = "WedgeGuard.EXE has been running!\nSo exit.";
const std::string kNoDevice =
    "No device assigned to both MSR and Keylock.\nSet up WedgeGuard.EXE with PosConfig.";
const std::string kCantOpenMsr = "Can't open Hook driver to hook MSR data.";
const std::string kCantOpenLock = "Can't open Hook driver to hook Keylock data.";
const std::string kHeld =
    "There is an open OCX for the MSR or Keylock.\nThis application will close. Please close any "
    "other OCXs first.";
const std::string kBothFailed =
    "It failed to the start of Hook of MSR or Keylock.\nThis application will close.\n";
const std::string kMsrFailed =
    "It failed to the start of Hook of MSR.\nThis application will close.\n";
const std::string kLockFailed =
    "It failed to the start of Hook of Keylock.\nThis application will close.\n";
const std::string kNotMoved = "The key position has not changed.\nPlease continue.";
const std::string kQuestion =
    "There is an open OCX for the MSR or Keylock.\nPlease close any other OCXs first.\nContinue "
    "executing WedgeGuard.EXE ?";

// Checks `ready` before the clock, so a condition already true returns true at once. Otherwise it
// polls every 2 ms and returns false only after `timeout`, which lets callers ASSERT instead of
// hanging.
template <class F>
bool WaitUntil(F ready, milliseconds timeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

// Gives the text of every box shown, in order, so a whole sequence of boxes compares in one
// EXPECT_EQ.
std::vector<std::string> Texts(const plat::ScriptedUi& ui) {
    std::vector<std::string> texts;
    for (const auto& shown : ui.shown()) texts.push_back(shown.text);
    return texts;
}

// --- What the guard reads -----------------------------------------------------------

TEST(GuardConfig, CommandLine) {
    // Only "/n" or "-n", with whitespace around it, suppresses the prompt. Upper case, a trailing
    // character, a space inside, a doubled dash or a second word all leave the prompt on.
    const std::pair<std::string, bool> cases[] = {
        {"/n", true},  {" -n ", true}, {"-n", true},   {"\t/n\t", true},
        {"-N", false}, {"-nx", false}, {"", false},    {"/ n", false},
        {"n", false},  {"-", false},   {"--n", false}, {"-n x", false},
    };
    for (const auto& [line, suppressed] : cases) {
        EXPECT_EQ(SuppressesPrompt(line), suppressed) << '"' << line << '"';
    }
}

TEST(GuardConfig, ModelTables) {
    // Row lookups match the model name exactly and give kUnknownRow for anything else.
    EXPECT_EQ(MsrRow("QA-101"), 0);
    EXPECT_EQ(MsrRow("CX-41-A"), 7);
    EXPECT_EQ(MsrRow("CY-57"), 12);
    EXPECT_EQ(MsrRow("qa-101"), kUnknownRow);  // case counts
    EXPECT_EQ(MsrRow("QA-101 "), kUnknownRow);
    EXPECT_EQ(KeylockRow("TP-86"), 8);
    EXPECT_EQ(KeylockRow("CX-57"), kUnknownRow);
    // Rows 9 to 12 have no name; an empty name is "not configured" and matches none.
    EXPECT_EQ(KeylockRow(""), kUnknownRow);
    EXPECT_EQ(MsrRow(""), kUnknownRow);
    // FirstPositionName gives the name of a keylock row's first position. Rows 0, 9 and 13 give an
    // empty name, which the prompt later shows as "[]".
    const std::pair<int, std::string> names[] = {{0, ""},    {1, "LOCK"}, {2, "L2"}, {3, "L2"},
                                                 {5, "REG"}, {7, "0"},    {9, ""},   {13, ""}};
    for (const auto& [row, name] : names) EXPECT_EQ(FirstPositionName(row), name) << row;
}

TEST(GuardConfig, ProgramTitle) {
    // Only the directory and the last extension are removed. "a.b.c" keeps "a.b", and the dot in
    // "dir.d" is not taken for an extension.
    EXPECT_EQ(ProgramTitle("/usr/bin/kavro-wedgeguard"), "kavro-wedgeguard");
    EXPECT_EQ(ProgramTitle("C/WedgeGuard.exe"), "WedgeGuard");
    EXPECT_EQ(ProgramTitle("./dir.d/guard"), "guard");
    EXPECT_EQ(ProgramTitle("a.b.c"), "a.b");
}

TEST(GuardConfig, Settings) {
    testenv::Registry registry;
    EXPECT_EQ(ReadSettings().errDialog, 0u);  // no key: every value absent
    // The product sub-key follows PrimaryConfig.
    plat::reg::SetString(kProductKey, "PrimaryConfig", "Site2");
    // With PrimaryConfig "Site2" the settings live at kProductKey\Site2\HookDrv.
    EXPECT_EQ(SettingsKey(), std::string(kProductKey) + "\\Site2\\HookDrv");
    const std::string key = SettingsKey();
    // 300000 is kept while 300001 falls back to 0, which pins the upper edge of the accepted
    // range.
    plat::reg::SetDword(key, "ErrDialog", 300000);
    plat::reg::SetDword(key, "OpenDialog", 300001);  // out of range: default
    plat::reg::SetString(key, "DevMSR", "QA-101");
    plat::reg::SetString(key, "DevLock", "");  // empty: absent
    plat::reg::SetDword(key, "MSR", 1);        // not a string: absent
    plat::reg::SetString(key, "Keylock", "Lock");
    Settings s = ReadSettings();
    EXPECT_EQ(s.errDialog, 300000u);
    EXPECT_EQ(s.openDialog, 0u);
    EXPECT_EQ(s.devMsr, "QA-101");
    EXPECT_EQ(s.devLock, "");
    EXPECT_EQ(s.msr, "");
    EXPECT_EQ(s.keylock, "Lock");
    // The same number stored as four binary bytes is rejected by its type, so errDialog is back to
    // 0.
    plat::reg::SetBinary(key, "ErrDialog", std::string("\x01\x00\x00\x00", 4));  // not a DWORD
    EXPECT_EQ(ReadSettings().errDialog, 0u);
}

TEST(GuardConfig, DeviceEntry) {
    struct Case {
        const char* what;
        const char* name;
        std::string bytes;
        DWORD type;
        bool usable;
    };
    // Each binary table must have exactly its own size: 66 for CommHead, and SpecFoot fails at
    // 147. A table stored as a string and an MSRDevInfo stored as binary both make the entry
    // unusable. A gap stored as a string still leaves the entry usable.
    const Case cases[] = {
        {"a table of its size", "CommHead", std::string(66, '\0'), REG_BINARY, true},
        {"a table one byte short", "CommHead", std::string(65, '\0'), REG_BINARY, false},
        {"a table one byte long", "SpecFoot", std::string(147, '\0'), REG_BINARY, false},
        {"a table as a string", "SpecHead", "x", REG_SZ, false},
        {"MSRDevInfo as binary", "MSRDevInfo", std::string(4, '\0'), REG_BINARY, false},
        {"a gap as a string", "TimeCharToChar", "50", REG_SZ, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh registry for each case, so no value from an earlier case is read.
        testenv::Registry registry;
        // Written as a DWORD in every case, so each usable case can check that 70 is read
        // alongside the default TimeCharToChar.
        plat::reg::SetDword(kMsrEntry, "TimeCharToCharByMSR", 70);
        if (c.type == REG_SZ) {
            plat::reg::SetString(kMsrEntry, c.name, c.bytes);
        } else {
            plat::reg::SetBinary(kMsrEntry, c.name, c.bytes);
        }
        DeviceEntry entry;
        EXPECT_EQ(ReadDeviceEntry("MSR", "Reader", &entry), c.usable);
        if (c.usable) {
            // In the "gap as a string" case the string "50" is not used: TimeCharToChar keeps 100,
            // the same value as in the CommHead case where no gap is set.
            EXPECT_EQ(entry.timeInf.TimeCharToChar, 100u);
            EXPECT_EQ(entry.timeInf.TimeCharToCharByMSR, 70u);
        }
    }

    testenv::Registry registry;
    DeviceEntry entry;
    // With no entry key at all the read fails.
    EXPECT_FALSE(ReadDeviceEntry("MSR", "Reader", &entry));  // no entry
    std::string head(66, '\0');
    head[0] = 1;
    head[1] = 28;
    plat::reg::SetBinary(kMsrEntry, "CommFoot", head);
    // 0x12345 reaches the entry as 0x45.
    plat::reg::SetDword(kMsrEntry, "MSRDevInfo", 0x12345);
    ASSERT_TRUE(ReadDeviceEntry("MSR", "Reader", &entry));
    EXPECT_EQ(entry.devInfo, 0x45u);  // its low byte
    EXPECT_EQ(entry.devInf.CommFoot[1], 28);
    // CommFoot is copied byte for byte, while CommHead, never written, stays all zero.
    EXPECT_EQ(entry.devInf.CommHead[0], 0);
}

// --- The guard on a simulated hub and a scripted operator ---------------------------

// A hub backend that runs `afterOpen` when its Open succeeded: another client opening a
// hook just then.
class WatchedBackend : public wedge::hook::HookBackend {
  public:
    // Forwards every call to the hub's backend. After a successful Open it runs `afterOpen`, so a
    // case can change the hub between the guard opening a hook and its later check of the hook
    // count. A failed Open never runs it.
    WatchedBackend(std::unique_ptr<HookBackend> inner, std::function<void()> afterOpen)
        : inner_(std::move(inner)), afterOpen_(std::move(afterOpen)) {}
    bool Open(const wedge::hook::OpenArgs& args) override {
        const bool ok = inner_->Open(args);
        if (ok && afterOpen_) afterOpen_();
        return ok;
    }
    bool Start() override { return inner_->Start(); }
    bool Stop() override { return inner_->Stop(); }
    bool Close() override { return inner_->Close(); }
    bool ClearBuf() override { return inner_->ClearBuf(); }
    int32_t GetKeyPosition() override { return inner_->GetKeyPosition(); }
    uint32_t GetHookCnt() override { return inner_->GetHookCnt(); }
    int32_t GetErr() override { return inner_->GetErr(); }

  private:
    std::unique_ptr<HookBackend> inner_;
    std::function<void()> afterOpen_;
};

class GuardTest : public testing::Test {
  public:
    // The hub keeps its hooks under the test registry's directory, so each fixture starts with no
    // hooks.
    GuardTest() : hub_(wedge::hook::HubOptions{(registry_.dir() / "hooks").string(), false, {}}) {
        // Every box the guard shows goes to the scripted UI, where it is recorded and answered.
        // The destructor removes it only after the guard is gone.
        plat::SetOperatorUi(&ui_);
        // Registering the same name yields the same message id the guard's window answers to.
        stopMessage_ = RegisterWindowMessage(kStopMessage);
    }
    ~GuardTest() override {
        // Repeats RequestClose and ends whatever box is up with IDNO until Run returns. No also
        // answers the question by closing. The join comes before guard_.reset so the runner never
        // uses a destroyed Guard.
        if (runner_.joinable()) {
            // A test that failed early: end the guard whatever it shows.
            WaitUntil([&] {
                guard_->RequestClose();
                plat::EndCurrentDialog(IDNO);
                return ended_.load();
            });
            runner_.join();
        }
        guard_.reset();
        plat::SetOperatorUi(nullptr);
    }

    // Empties the store for the next case of a table.
    static void ResetStore() { plat::reg::DeleteKey("HKEY_LOCAL_MACHINE\\SOFTWARE"); }

    // DevMSR, DevLock (empty: not set) and ErrDialog; the entries "Reader" and "Lock".
    void Configure(const std::string& devMsr, const std::string& devLock, DWORD errDialog = 0) {
        // Reads SettingsKey after any ResetStore, so the key follows the store as it is now.
        const std::string key = SettingsKey();
        if (!devMsr.empty()) plat::reg::SetString(key, "DevMSR", devMsr);
        if (!devLock.empty()) plat::reg::SetString(key, "DevLock", devLock);
        // ErrDialog is always written, so 0 is an explicit value rather than an absent one.
        plat::reg::SetDword(key, "ErrDialog", errDialog);
        plat::reg::SetString(key, "MSR", "Reader");
        plat::reg::SetString(key, "Keylock", "Lock");
        // 0x105 reaches the hub as its low byte 0x05. TimeCharToChar 50 belongs to the MSR entry
        // and TimeCharToCharByMSR 70 to the keylock entry, as the hub's log shows.
        plat::reg::SetDword(kMsrEntry, "MSRDevInfo", 0x105);
        plat::reg::SetDword(kMsrEntry, "TimeCharToChar", 50);
        plat::reg::SetDword(kLockEntry, "TimeCharToCharByMSR", 70);
    }

    // The default "-n" suppresses the key prompt. The factory reads afterOpen_ each time it makes
    // a hook, so a case must set it before Start. The runner writes outcome_ before ended_, and
    // Finish joins before reading it.
    void Start(const std::string& commandLine = "-n") {
        guard_ = std::make_unique<Guard>(
            GuardOptions{commandLine, "WedgeGuard", [this] {
                             return std::make_unique<CHookDrv>(std::make_unique<WatchedBackend>(
                                 hub_.CreateBackend(), afterOpen_));
                         }});
        runner_ = std::thread([this] {
            outcome_ = guard_->Run();
            ended_.store(true);
        });
    }
    bool WaitRunning() {
        // kRunning comes only after start-up, including any prompt and key check, has finished.
        return WaitUntil([&] { return guard_->CurrentPhase() == Guard::Phase::kRunning; });
    }
    // How Run ended; kStartFailed with a failure when it did not end in time.
    Outcome Finish() {
        if (!WaitUntil([&] { return ended_.load(); })) {
            ADD_FAILURE() << "the guard did not end";
            return Outcome::kStartFailed;
        }
        runner_.join();
        return outcome_;
    }
    void Post(UINT msg, WPARAM wParam) {
        // Queues the message without waiting. The assertion fails once the guard's window no
        // longer exists.
        ASSERT_TRUE(PostMessage(guard_->Window(), msg, wParam, 0));
    }
    // Sends a message and returns once the guard's window has handled it.
    void Handled(UINT msg, WPARAM wParam) { SendMessage(guard_->Window(), msg, wParam, 0); }
    // The box up now is still up (ends it with `result`).
    bool EndBox(int result) { return plat::EndCurrentDialog(result); }

    testenv::Registry registry_;
    wedge::hook::SimHub hub_;
    plat::ScriptedUi ui_;
    UINT stopMessage_ = 0;
    std::function<void()> afterOpen_;  // run after each hook of the guard opened
    std::unique_ptr<Guard> guard_;
    std::thread runner_;
    // Atomic because the runner thread sets it while the test thread polls it. Each case must
    // store false before Start, or Finish would return at once.
    std::atomic<bool> ended_{false};
    Outcome outcome_ = Outcome::kClosed;
};

// Start-ups that end the program, with the boxes they show.
TEST_F(GuardTest, StartUpThatEnds) {
    // `opens` is the number of hub opens during this case alone. `boxes` lists every box text in
    // order.
    struct Case {
        const char* what;
        std::string devMsr, devLock;
        DWORD errDialog;
        std::function<void(GuardTest&)> arrange;
        Outcome outcome;
        std::vector<std::string> boxes;
        int opens;
    };
    const auto none = [](GuardTest&) {};
    // ErrDialog 1 adds only the "can't open" and "no device" boxes; the final failure box comes
    // either way. An unknown DevMSR or a 65-byte CommHead fails before any open. A lower-case
    // DevLock fails after the MSR hook opened. Hooks held elsewhere fail before any open. A hook
    // opened elsewhere during start-up is caught after both opens. An open fault logs one open and
    // names both devices.
    const Case cases[] = {
        {"both names empty, ErrDialog 1", "", "", 1, none, Outcome::kNoDevice, {kNoDevice}, 0},
        {"both names empty, ErrDialog 0", "", "", 0, none, Outcome::kNoDevice, {}, 0},
        {"an unknown DevMSR, ErrDialog 0",
         "QA-999",
         "",
         0,
         none,
         Outcome::kStartFailed,
         {kMsrFailed},
         0},
        {"an unknown DevMSR, ErrDialog 1",
         "QA-999",
         "",
         1,
         none,
         Outcome::kStartFailed,
         {kCantOpenMsr, kMsrFailed},
         0},
        {"a CommHead of 65 bytes, ErrDialog 0",
         "QA-101",
         "",
         0,
         [](GuardTest&) { plat::reg::SetBinary(kMsrEntry, "CommHead", std::string(65, '\0')); },
         Outcome::kStartFailed,
         {kMsrFailed},
         0},
        {"an unknown DevLock, ErrDialog 1",
         "QA-101",
         "qa-102",
         1,
         none,
         Outcome::kStartFailed,
         {kCantOpenLock, kLockFailed},
         1},
        {"no keylock entry, ErrDialog 0",
         "",
         "QA-102",
         0,
         [](GuardTest&) { plat::reg::DeleteKey(kLockEntry); },
         Outcome::kStartFailed,
         {kLockFailed},
         0},
        {"hooks held elsewhere, ErrDialog 0",
         "QA-101",
         "QA-102",
         0,
         [](GuardTest& t) { t.hub_.SetExtraHookCount(1); },
         Outcome::kStartFailed,
         {kHeld},
         0},
        {"a hook opened elsewhere while the guard opens its own",
         "QA-101",
         "QA-102",
         0,
         [](GuardTest& t) { t.afterOpen_ = [&t] { t.hub_.SetExtraHookCount(1); }; },
         Outcome::kStartFailed,
         {kHeld},
         2},
        {"both devices failing, ErrDialog 0",
         "QA-101",
         "QA-102",
         0,
         [](GuardTest& t) { t.hub_.SetFault(HubCall::kOpen, true); },
         Outcome::kStartFailed,
         {kBothFailed},
         1},
        {"both devices failing, ErrDialog 1",
         "QA-101",
         "QA-102",
         1,
         [](GuardTest& t) { t.hub_.SetFault(HubCall::kOpen, true); },
         Outcome::kStartFailed,
         {kCantOpenMsr, kBothFailed},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the store, the hub's faults, its extra hooks, afterOpen_ and the UI, so nothing
        // from the previous case carries over.
        ResetStore();
        hub_.SetExtraHookCount(0);
        hub_.SetFault(HubCall::kOpen, false);
        afterOpen_ = nullptr;
        ui_.Clear();
        // The hub's log accumulates over the whole test, so opens are counted from here.
        const int opensBefore = hub_.Log().opens;
        Configure(c.devMsr, c.devLock, c.errDialog);
        c.arrange(*this);
        ended_.store(false);
        Start();
        EXPECT_EQ(Finish(), c.outcome);
        EXPECT_EQ(Texts(ui_), c.boxes);
        EXPECT_EQ(hub_.Log().opens - opensBefore, c.opens);
        // Clearing the extra count first lets HookCount measure only the hooks the guard left.
        hub_.SetExtraHookCount(0);
        EXPECT_EQ(hub_.HookCount(), 0u);          // no hook of the guard is left open
        // FindWindow by the guard's title gives 0 once its window has been destroyed.
        EXPECT_EQ(FindWindow(kWindowTitle), 0u);  // the window is gone
        guard_.reset();
    }
}

TEST_F(GuardTest, SecondCopy) {
    Configure("QA-101", "QA-102");
    // An existing window whose title differs only in case still makes the guard end as a second
    // copy.
    const HWND first = CreateHiddenWindow([](HWND, UINT, WPARAM, LPARAM) { return LRESULT(0); },
                                          "wedgeGUARD");  // the title is found in any case
    for (DWORD errDialog : {0u, 1u}) {
        SCOPED_TRACE(errDialog);
        plat::reg::SetDword(SettingsKey(), "ErrDialog", errDialog);
        ui_.Clear();
        ended_.store(false);
        Start();
        EXPECT_EQ(Finish(), Outcome::kAlreadyRunning);
        EXPECT_EQ(Texts(ui_),
                  errDialog ? std::vector<std::string>{kRunning} : std::vector<std::string>{});
        guard_.reset();
    }
    // The guard ends before any hook backend is created.
    EXPECT_EQ(hub_.Log().creates, 0);
    DestroyWindow(first);
}

TEST_F(GuardTest, OpensBothHooksWithTheirEntriesWithoutDelivery) {
    Configure("QA-101", "QA-102");
    Start();
    ASSERT_TRUE(WaitRunning());
    EXPECT_TRUE(ui_.shown().empty());
    const auto log = hub_.Log();
    // The MSR hook is opened first, then the keylock hook.
    ASSERT_EQ(log.devClasses, (std::vector<int32_t>{DEV_CLASS_MSR, DEV_CLASS_KEYLOCK}));
    EXPECT_EQ(log.devInfos, (std::vector<uint32_t>{0x05, 0}));  // the low byte, MSR only
    EXPECT_EQ(log.timeInfs[0].TimeCharToChar, 50u);
    EXPECT_EQ(log.timeInfs[1].TimeCharToCharByMSR, 70u);
    // With "-n" there is no prompt, so neither hook is ever started.
    EXPECT_EQ(log.starts, 0);
    EXPECT_EQ(hub_.InjectKey(1).dropped, 1);  // the keylock's records are taken away, dropped
    Post(stopMessage_, 0);
    EXPECT_EQ(Finish(), Outcome::kClosed);
    // One close for each of the two hooks, and the hub holds none afterwards.
    EXPECT_EQ(hub_.Log().closes, 2);
    EXPECT_EQ(hub_.HookCount(), 0u);
}

TEST_F(GuardTest, EmptyDevLockOpensNoKeylockHook) {
    Configure("QA-101", "");  // "Keylock" names a usable entry all the same
    // An empty command line would allow the prompt, but without a keylock hook no prompt is shown.
    Start("");
    ASSERT_TRUE(WaitRunning());
    EXPECT_EQ(hub_.Log().devClasses, std::vector<int32_t>{DEV_CLASS_MSR});
    EXPECT_TRUE(ui_.shown().empty());  // no prompt, no box
    guard_->RequestClose();
    EXPECT_EQ(Finish(), Outcome::kClosed);
}

TEST_F(GuardTest, WhenThePromptIsShown) {
    struct Case {
        std::string commandLine;
        DWORD openDialog;
        bool prompt;
    };
    // The prompt appears unless the command line is an accepted switch or OpenDialog is nonzero.
    const Case cases[] = {
        {"", 0, true},    {"-N", 0, true},    {"-nx", 0, true}, {"/ n", 0, true},
        {"/n", 0, false}, {" -n ", 0, false}, {"", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine + " " + std::to_string(c.openDialog));
        ResetStore();
        Configure("QA-101", "QA-102");
        plat::reg::SetDword(SettingsKey(), "OpenDialog", c.openDialog);
        ui_.Clear();
        ended_.store(false);
        Start(c.commandLine);
        ASSERT_TRUE(WaitRunning());
        // The scripted operator cancels the prompt: the key check says the key did not move.
        const auto expected = c.prompt ? std::vector<std::string>{"Please change the key position "
                                                                  "to [LOCK].",
                                                                  kNotMoved}
                                       : std::vector<std::string>{};
        EXPECT_EQ(Texts(ui_), expected);
        guard_->RequestClose();
        EXPECT_EQ(Finish(), Outcome::kClosed);
        guard_.reset();
    }
}

TEST_F(GuardTest, KeyPromptTakesTheKeylockOnlyWhileUp) {
    Configure("QA-101", "QA-102");
    // The box stays up until the test or the guard ends it.
    ui_.Answer(plat::ScriptedUi::kUntilEnded);
    Start("");
    ASSERT_TRUE(ui_.WaitForShown(1, std::chrono::seconds(30)));
    const auto prompt = ui_.shown()[0];
    EXPECT_TRUE(prompt.dialog);
    EXPECT_EQ(prompt.caption, "WedgeGuard");
    EXPECT_EQ(prompt.buttons.size(), 1u);
    EXPECT_EQ(prompt.buttons[0].label, "Cancel");
    // The keylock hook is started only once the prompt is up, and is stopped when the prompt ends.
    EXPECT_EQ(hub_.Log().starts, 1);
    EXPECT_EQ(hub_.InjectKey(2).delivered, 1);  // another position: the prompt stays
    EXPECT_EQ(hub_.InjectKey(1).delivered, 1);  // position 1 ends it
    ASSERT_TRUE(WaitRunning());
    EXPECT_EQ(ui_.count(), 1u);  // the key check finds position 1: no box
    // One stop after the prompt ends. The next key is no longer delivered.
    EXPECT_EQ(hub_.Log().stops, 1);
    EXPECT_EQ(hub_.InjectKey(1).delivered, 0);  // stopped again
    guard_->RequestClose();
    EXPECT_EQ(Finish(), Outcome::kClosed);
}

TEST_F(GuardTest, KeyCheckTexts) {
    struct Case {
        std::string devLock;
        int key;  // moved to while the prompt is up (-1: not moved), then Cancel
        std::string prompt, check;
    };
    // The prompt names FirstPositionName of DevLock's row, so "QA-101" shows "[]" and "TP-85"
    // shows "[0]". An unmoved key gives kNotMoved. A key turned to another position gives the "not
    // turned" text, with its space before the period.
    const Case cases[] = {
        {"QA-102", -1, "Please change the key position to [LOCK].", kNotMoved},
        {"QA-102", 3, "Please change the key position to [LOCK].",
         "The key was not turned to [LOCK] .\nPlease continue."},
        {"QA-101", 2, "Please change the key position to [].",
         "The key was not turned to [] .\nPlease continue."},
        {"TP-85", 0, "Please change the key position to [0].",
         "The key was not turned to [0] .\nPlease continue."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devLock + " " + std::to_string(c.key));
        ResetStore();
        // A hub of its own: the key position it reports starts at -1.
        wedge::hook::SimHub hub(wedge::hook::HubOptions{
            (registry_.dir() / ("hooks-" + c.devLock)).string(), false, {}});
        Configure("", c.devLock);
        ui_.Clear();
        ui_.Answer(plat::ScriptedUi::kUntilEnded);
        ended_.store(false);
        // Built without WatchedBackend over the local hub, captured by reference. guard_ is
        // released at the end of each pass, before the hub goes out of scope.
        guard_ = std::make_unique<Guard>(GuardOptions{
            "", "WedgeGuard", [&] { return std::make_unique<CHookDrv>(hub.CreateBackend()); }});
        runner_ = std::thread([this] {
            outcome_ = guard_->Run();
            ended_.store(true);
        });
        ASSERT_TRUE(ui_.WaitForShown(1, std::chrono::seconds(30)));
        if (c.key >= 0) hub.InjectKey(c.key);
        EXPECT_TRUE(EndBox(IDCANCEL));  // the operator presses Cancel
        ASSERT_TRUE(WaitRunning());
        EXPECT_EQ(Texts(ui_), (std::vector<std::string>{c.prompt, c.check}));
        guard_->RequestClose();
        EXPECT_EQ(Finish(), Outcome::kClosed);
        guard_.reset();
    }
}

// The registered message in each state.
TEST_F(GuardTest, StopMessageDuringThePrompt) {
    Configure("QA-101", "QA-102");
    ui_.Answer(plat::ScriptedUi::kUntilEnded);
    Start("");
    ASSERT_TRUE(ui_.WaitForShown(1, std::chrono::seconds(30)));
    // Another wparam is ignored: the prompt is still up once it was handled.
    Handled(stopMessage_, 1);
    // The guard is still in its start-up phase, so the prompt was not ended.
    EXPECT_EQ(guard_->CurrentPhase(), Guard::Phase::kStarting);
    // wparam 0 ends the prompt and closes, without the key check.
    Post(stopMessage_, 0);
    EXPECT_EQ(Finish(), Outcome::kClosed);
    EXPECT_EQ(ui_.count(), 1u);
    // Both hooks are closed, and only the prompt was shown, with no key check box.
    EXPECT_EQ(hub_.Log().closes, 2);
}

TEST_F(GuardTest, StopMessageWithAnInformationBoxUp) {
    Configure("QA-101", "QA-102");
    // Answers are used in the order the boxes appear: Cancel ends the prompt, and the key check's
    // box stays up.
    ui_.Answer(IDCANCEL);                       // the prompt
    ui_.Answer(plat::ScriptedUi::kUntilEnded);  // the key check's box
    Start("");
    ASSERT_TRUE(ui_.WaitForShown(2, std::chrono::seconds(30)));
    Post(stopMessage_, 0);
    EXPECT_EQ(Finish(), Outcome::kClosed);
    EXPECT_EQ(Texts(ui_),
              (std::vector<std::string>{"Please change the key position to [LOCK].", kNotMoved}));
    EXPECT_EQ(hub_.Log().closes, 2);
}

TEST_F(GuardTest, StopMessageWithTheQuestionUp) {
    Configure("QA-101", "QA-102");
    Start();
    ASSERT_TRUE(WaitRunning());
    // With a hook held elsewhere, RequestClose asks the question instead of closing.
    hub_.SetExtraHookCount(1);
    ui_.Answer(plat::ScriptedUi::kUntilEnded);
    guard_->RequestClose();
    ASSERT_TRUE(ui_.WaitForShown(1, std::chrono::seconds(30)));
    EXPECT_EQ(Texts(ui_), std::vector<std::string>{kQuestion});
    // While the hooks are still held elsewhere the request waits for the operator.
    Handled(stopMessage_, 0);
    EXPECT_TRUE(EndBox(IDYES));  // still up; Yes keeps the guard running
    ASSERT_TRUE(WaitUntil([&] { return !guard_->BoxUp(); }));
    EXPECT_EQ(guard_->CurrentPhase(), Guard::Phase::kRunning);
    EXPECT_EQ(hub_.Log().closes, 0);

    ui_.Answer(plat::ScriptedUi::kUntilEnded);
    guard_->RequestClose();
    ASSERT_TRUE(ui_.WaitForShown(2, std::chrono::seconds(30)));
    // Once no other hook is held, the stop message ends the question and closes the guard.
    hub_.SetExtraHookCount(0);  // the other holder let go
    Post(stopMessage_, 0);      // the question goes, and the guard with it
    EXPECT_EQ(Finish(), Outcome::kClosed);
    EXPECT_EQ(ui_.count(), 2u);
    EXPECT_EQ(hub_.Log().closes, 2);
}

// Closing with hooks held elsewhere: the question comes when anyone else holds a hook
// (the guard's own hooks are counted too), Yes keeps the guard, No closes both hooks.
TEST_F(GuardTest, CloseWithHooksHeldElsewhere) {
    struct Case {
        std::string devMsr, devLock;
        int opened;
    };
    const Case cases[] = {{"QA-101", "", 1}, {"", "QA-102", 1}, {"QA-101", "QA-102", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devMsr + "/" + c.devLock);
        ResetStore();
        Configure(c.devMsr, c.devLock);
        ui_.Clear();
        const int closesBefore = hub_.Log().closes;
        ended_.store(false);
        Start();
        ASSERT_TRUE(WaitRunning());
        hub_.SetExtraHookCount(1);  // a control opens a hook of the driver
        // HookCount includes the guard's own hooks plus the one held elsewhere.
        ASSERT_EQ(hub_.HookCount(), static_cast<uint32_t>(c.opened) + 1);

        ui_.Answer(IDYES);
        guard_->RequestClose();
        ASSERT_TRUE(ui_.WaitForShown(1, std::chrono::seconds(30)));
        EXPECT_EQ(ui_.shown()[0].text, kQuestion);
        // The question is a Yes/No box.
        EXPECT_EQ(ui_.shown()[0].type & MB_TYPEMASK, MB_YESNO);
        ASSERT_TRUE(WaitUntil([&] { return !guard_->BoxUp(); }));
        EXPECT_EQ(guard_->CurrentPhase(), Guard::Phase::kRunning);
        ui_.Answer(IDNO);
        // After Yes the guard stays running and takes another close; No then closes it.
        guard_->RequestClose();  // the first close kept it: it still takes closes
        EXPECT_EQ(Finish(), Outcome::kClosed);
        EXPECT_EQ(ui_.count(), 2u);
        // Every hook the guard opened is closed, and no more than those.
        EXPECT_EQ(hub_.Log().closes - closesBefore, c.opened);  // every hook it opened
        hub_.SetExtraHookCount(0);
        EXPECT_EQ(hub_.HookCount(), 0u);

        // Nobody else: no question.
        ui_.Clear();
        ended_.store(false);
        guard_.reset();
        Start();
        ASSERT_TRUE(WaitRunning());
        guard_->RequestClose();
        EXPECT_EQ(Finish(), Outcome::kClosed);
        EXPECT_TRUE(ui_.shown().empty());
        guard_.reset();
    }
}

}  // namespace
}  // namespace wedge::guard
