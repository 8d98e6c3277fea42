// The sheet's flow, and the terminal host running a sheet on a pseudo terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/sync/mutex.h"
#include "platform/ui/test_sheet.h"
#include "platform/ui/ui.h"
#include "tests/support/testenv.h"

namespace plat {
namespace {

using namespace testsheet;
constexpr char kKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\KAVRO\\UiTest";

DWORD Dword(const char* name) {
    DWORD v = 0xFFFFFFFF;
    reg::GetDword(kKey, name, &v);
    return v;
}

// Makes `ui` the process's host (the pages' boxes go through it) for a scope.
struct UseHost {
    explicit UseHost(IOperatorUi& host) { SetOperatorUi(&host); }
    ~UseHost() { SetOperatorUi(nullptr); }
};

std::string String(const char* name) {
    std::string v;
    reg::GetString(kKey, name, &v);
    return v;
}

TEST(PropertySheetTest, RefusesWhatTheControlCannotTake) {
    Log log;
    auto sheet = Make("", &log);
    struct Case {
        const char* what;
        bool accepted;
        bool (*act)(PropertySheet&);
    };
    const Case cases[] = {
        {"click a check box", true, [](PropertySheet& s) { return s.Click(kAssume); }},
        {"click a disabled one", false, [](PropertySheet& s) { return s.Click(kLocked); }},
        {"click an unknown id", false, [](PropertySheet& s) { return s.Click(999); }},
        {"select on a check box", false, [](PropertySheet& s) { return s.Select(kAssume, 0); }},
        {"edit a check box", false, [](PropertySheet& s) { return s.Edit(kAssume, "1"); }},
        {"a control of another page", false, [](PropertySheet& s) { return s.Click(kPattern); }},
        {"tab out of range", false, [](PropertySheet& s) { return s.SetActivePage(2); }},
        {"tab 2", true, [](PropertySheet& s) { return s.SetActivePage(1); }},
        {"select item 2", true, [](PropertySheet& s) { return s.Select(kPattern, 2); }},
        {"select past the end", false, [](PropertySheet& s) { return s.Select(kPattern, 3); }},
        {"select -1", false, [](PropertySheet& s) { return s.Select(kPattern, -1); }},
        {"digits", true, [](PropertySheet& s) { return s.Edit(kRepeat, "750"); }},
        {"not digits", false, [](PropertySheet& s) { return s.Edit(kRepeat, "7x"); }},
        {"click a list", false, [](PropertySheet& s) { return s.Click(kPattern); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.act(*sheet), c.accepted) << c.what;
    EXPECT_EQ(sheet->Page(1).Controls()[0].selection, 2);
    EXPECT_EQ(sheet->Page(1).Controls()[1].text, "750");
}

TEST(PropertySheetTest, ApplyOkAndCancel) {
    testenv::Registry registry;
    Log log;
    auto sheet = Make(kKey, &log);
    ASSERT_TRUE(sheet->Click(kAssume));
    sheet->Apply();  // only the page shown so far is confirmed
    EXPECT_EQ(Dword("Assume"), 1u);
    EXPECT_EQ(Dword("Repeat"), 0xFFFFFFFFu);
    EXPECT_FALSE(sheet->Ended());
    ASSERT_TRUE(sheet->SetActivePage(1));
    sheet->Ok();
    EXPECT_EQ(sheet->Result(), IDOK);
    EXPECT_EQ(Dword("Repeat"), 500u);
    EXPECT_EQ(log.confirms, 2);
    // An ended sheet takes nothing more and ends only once.
    EXPECT_FALSE(sheet->Click(kAssume));
    sheet->Cancel();
    EXPECT_EQ(sheet->Result(), IDOK);
    EXPECT_EQ(log.cancels, 0);

    auto cancelled = Make(kKey, &log);
    ASSERT_TRUE(cancelled->Click(kGreen));
    cancelled->Cancel();
    EXPECT_EQ(cancelled->Result(), IDCANCEL);
    EXPECT_EQ(String("Colour"), "Red");
    EXPECT_EQ(log.cancels, 1);
}

// A pseudo terminal: the host gets the terminal side, the test types on the other and
// collects what the host printed (drained all the time, so the host never blocks).
class Pty {
  public:
    Pty() {
        EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        termios t{};
        ::tcgetattr(slave_, &t);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // lines end in \n as printed
        ::tcsetattr(slave_, TCSANOW, &t);
        reader_ = std::thread([this] {
            char buf[1024];
            ssize_t n;
            while ((n = ::read(master_, buf, sizeof buf)) > 0) {
                plat::MutexLock lock(mu_);
                out_.append(buf, static_cast<size_t>(n));
                changed_.notify_all();
            }
        });
    }
    ~Pty() {
        if (slave_ >= 0) ::close(slave_);
        reader_.join();  // the read ends once the terminal side is closed
        ::close(master_);
    }
    int slave() const { return slave_; }
    void Type(const std::string& s) {
        ASSERT_EQ(::write(master_, s.data(), s.size()), ssize_t(s.size()));
    }
    // Waits until the host printed `text` `times` times in all.
    bool WaitFor(const std::string& text, int times = 1) {
        plat::UniqueLock lock(mu_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&]() REQUIRES(mu_) {
            int n = 0;
            for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1))
                ++n;
            return n >= times;
        });
    }
    std::string Output() {
        plat::MutexLock lock(mu_);
        return out_;
    }

    // Runs the host's RunSheet on a thread of its own; should the test stop early, end of
    // input ends it.
    class Run {
      public:
        Run(Pty& pty, TerminalUi& ui, PropertySheet& sheet)
            : pty_(pty), thread_([&] { result_ = ui.RunSheet(sheet); }) {}
        ~Run() {
            if (thread_.joinable()) {
                pty_.Type("\x04\x04");
                thread_.join();
            }
        }
        int Wait() {
            thread_.join();
            return result_;
        }

      private:
        Pty& pty_;
        int result_ = 0;
        std::thread thread_;
    };

  private:
    int master_ = -1, slave_ = -1;
    std::thread reader_;
    plat::Mutex mu_;
    plat::CondVar changed_;
    std::string out_ GUARDED_BY(mu_);
};

TEST(TerminalSheetTest, ScriptedSession) {
    testenv::Registry registry;
    Log log;
    auto sheet = Make(kKey, &log);
    Pty pty;
    TerminalUi ui(pty.slave(), pty.slave());
    UseHost host(ui);
    Pty::Run run(pty, ui, *sheet);

    ASSERT_TRUE(pty.WaitFor("> "));
    std::string first = pty.Output();
    EXPECT_NE(first.find("== Test Printer Properties =="), std::string::npos);
    EXPECT_NE(first.find("[1 General]   2 Pattern"), std::string::npos);
    EXPECT_NE(first.find("[ ] 1 Assume print complete when data sent\n"), std::string::npos);
    EXPECT_NE(first.find("(*) 2 Red\n( ) 3 Green\n"), std::string::npos);
    EXPECT_NE(first.find("    4 <Test>\n[ ] 5 Locked option  (disabled)\n"), std::string::npos);

    const std::pair<std::string, std::string> session[] = {
        {"1", "[x] 1 Assume"},
        {"3", "( ) 2 Red\n(*) 3 Green"},
        {"5", "That control is disabled."},
        {"zz", "Unknown command"},
        {"4", "== Setup =="},  // the Test button's box, on the same terminal
        {"2", "[1] OK  [2] Cancel"},
        {"t", "[2 Pattern]"},
        {"1", "  ( ) 3 Blink\nSelect with: 1 ITEM"},
        {"1 3", "    1 Pattern: Blink"},
        {"1 4", "No such item."},
        {"e 2 12x", "Not accepted."},
        {"e 2 50", "2 Repeat Time: [100]"},  // clamped as the field is left
        {"a", "2 Repeat Time: [100]"},
        {"t 9", "No such tab."},
        {"?", "t [N]      next tab, or tab N"},
    };
    // Each step waits for its answer and the next prompt, as an operator would.
    int prompts = 1;
    for (const auto& [input, shows] : session) {
        SCOPED_TRACE(input);
        pty.Type(input + "\n");
        ASSERT_TRUE(pty.WaitFor(shows));
        ASSERT_TRUE(pty.WaitFor("> ", ++prompts));
    }
    EXPECT_EQ(log.confirms, 1);  // Apply
    EXPECT_EQ(log.boxResult, IDCANCEL);
    EXPECT_EQ(Dword("Pattern"), 2u);
    pty.Type("o\n");
    EXPECT_EQ(run.Wait(), IDOK);
    EXPECT_EQ(log.confirms, 2);
    EXPECT_EQ(Dword("Assume"), 1u);
    EXPECT_EQ(String("Colour"), "Green");
    EXPECT_EQ(Dword("Repeat"), 100u);
}

TEST(TerminalSheetTest, CancelEndOfInputAndIdleCommitNothing) {
    struct Case {
        const char* what;
        std::string input;  // typed after the first prompt
        std::chrono::milliseconds idle;
    };
    const Case cases[] = {
        {"cancel", "1\nc\n", std::chrono::seconds(30)},
        {"end of input", "1\n\x04", std::chrono::seconds(30)},
        {"idle", "1\n", std::chrono::milliseconds(200)},
        // Idle in a box the page raised ends the sheet too.
        {"idle in a box", "4\n", std::chrono::milliseconds(200)},
        {"end of input in a box", "4\n\x04", std::chrono::seconds(30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::Registry registry;
        Log log;
        auto sheet = Make(kKey, &log);
        Pty pty;
        TerminalUi ui(pty.slave(), pty.slave(), c.idle);
        UseHost host(ui);
        Pty::Run run(pty, ui, *sheet);
        ASSERT_TRUE(pty.WaitFor("> "));
        pty.Type(c.input);
        EXPECT_EQ(run.Wait(), IDCANCEL);
        EXPECT_EQ(log.confirms, 0);
        EXPECT_EQ(log.cancels, 1);
        EXPECT_EQ(Dword("Assume"), 0xFFFFFFFFu);
    }
}

TEST(TerminalSheetTest, EndedFromElsewhere) {
    for (int end : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(end);
        Log log;
        auto sheet = Make("", &log);
        Pty pty;
        TerminalUi ui(pty.slave(), pty.slave());
        UseHost host(ui);
        Pty::Run run(pty, ui, *sheet);
        ASSERT_TRUE(pty.WaitFor("> "));
        EXPECT_TRUE(EndCurrentDialog(end));
        EXPECT_EQ(run.Wait(), end);
        EXPECT_EQ(log.confirms, end == IDOK ? 1 : 0);
    }
}

// A box from another thread waits for the sheet; it does not interleave with it.
TEST(TerminalSheetTest, BoxFromAnotherThreadWaitsForTheSheet) {
    Log log;
    auto sheet = Make("", &log);
    Pty pty;
    TerminalUi ui(pty.slave(), pty.slave());
    UseHost host(ui);
    int boxResult = 0;
    Pty::Run run(pty, ui, *sheet);
    ASSERT_TRUE(pty.WaitFor("> "));
    std::thread box([&] { boxResult = ui.ShowMessage("Paper low.", "Printer", MB_OK); });
    pty.Type("o\n");
    ASSERT_TRUE(pty.WaitFor("== Printer =="));
    EXPECT_EQ(run.Wait(), IDOK);
    pty.Type("1\n");
    box.join();
    EXPECT_EQ(boxResult, IDOK);
}

}  // namespace
}  // namespace plat
