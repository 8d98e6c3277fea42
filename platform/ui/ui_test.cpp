/*
 * Tests the operator UI hosts. NullUi must answer at once with each box type's dismiss result and
 * log one line per box. ScriptedUi must record boxes in order, hand each queued answer to exactly
 * one box even across threads, and keep a kUntilEnded box up until EndCurrentDialog or
 * DismissCurrent ends it. TerminalUi must read answers, field entries and mnemonics from one pipe
 * and write its screen to another. Tests that select a process-wide host with SetOperatorUi reset
 * it with nullptr before returning.
 */
#include "platform/ui/ui.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace plat {
namespace {

// A pipe whose read end collects what a host wrote.
class Pipe {
  public:
    Pipe() { EXPECT_EQ(::pipe2(fd_, O_CLOEXEC), 0); }
    ~Pipe() {
        CloseWrite();
        ::close(fd_[0]);
    }
    int readFd() const { return fd_[0]; }
    int writeFd() const { return fd_[1]; }
    void Write(const std::string& s) {
        ASSERT_EQ(::write(fd_[1], s.data(), s.size()), ssize_t(s.size()));
    }
    // Marks the write end closed with -1, so the destructor and ReadAll can both call this without
    // closing a descriptor twice.
    void CloseWrite() {
        if (fd_[1] >= 0) ::close(fd_[1]);
        fd_[1] = -1;
    }
    // Closing the write end first lets read return 0 once the host's output is drained; without it
    // the loop would block forever. Call it only after the host has finished writing.
    std::string ReadAll() {
        CloseWrite();
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        return out;
    }

  private:
    int fd_[2] = {-1, -1};
};

// Each case gets a fresh pipe and host, so the log holds exactly one line; only the button bits
// decide the answer, and the icon bits are ignored.
TEST(NullUiTest, AnswersAsAHeadlessProcessAndLogsTheText) {
    struct Case {
        UINT type;
        int result;
    };
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONSTOP, IDOK},
        {MB_OKCANCEL, IDCANCEL},
        {MB_OKCANCEL | MB_ICONQUESTION, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDNO},
        {MB_YESNO | MB_ICONEXCLAMATION, IDNO},
        {0x3, IDCANCEL},  // a button set this layer does not know
    };
    const std::string text =
        "Drive D: has been recognized.\n\nIf this drive is not a compact flash card";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Pipe log;
        NullUi ui(log.writeFd());
        EXPECT_EQ(ui.ShowMessage(text, "PosConfig", c.type), c.result);
        EXPECT_EQ(log.ReadAll(), "message box: PosConfig: " + text + "\n");
    }
}

// The dialog ends with its cancelId 1002, not IDCANCEL, and the field keeps the caller's text
// because no button was pressed.
TEST(NullUiTest, DialogIsDismissedAndItsFieldKept) {
    Pipe log;
    NullUi ui(log.writeFd());
    std::string field = "typed";
    // Aggregate order: title, lines, buttons, fieldLabel, field, fieldReadOnly, cancelId.
    DialogSpec spec{"MICR   Check Health Interactive",
                    {"Please insert a check."},
                    {{"&Read", 1001}, {"&Close", 1002}},
                    "RawData",
                    &field,
                    false,
                    1002};
    EXPECT_EQ(ui.ShowDialog(spec), 1002);
    EXPECT_EQ(field, "typed");
    EXPECT_EQ(log.ReadAll(), "dialog: MICR   Check Health Interactive: Please insert a check.\n");
}

// Answers are consumed in queue order: IDCANCEL goes to the first box, and 1001 with its field
// text goes to the dialog.
TEST(ScriptedUiTest, RecordsInOrderAndAnswersFromTheQueue) {
    ScriptedUi ui;
    ui.Answer(IDCANCEL);
    ui.Answer(1001, "0123456789abcdef");
    EXPECT_EQ(ui.ShowMessage("Please insert a slip.", "", MB_OKCANCEL), IDCANCEL);

    std::string field = "old";
    DialogSpec spec{"HardTotals CheckHealth Interactive",
                    {"line 1", "line 2"},
                    {{"&Start", 1001}, {"&Close", 1002}},
                    "&Write Data:",
                    &field};
    spec.cancelId = 1002;
    EXPECT_EQ(ui.ShowDialog(spec), 1001);
    EXPECT_EQ(field, "0123456789abcdef");

    // Queue empty: OK for a box, the dismiss result for a dialog.
    EXPECT_EQ(ui.ShowMessage("Error!", "", MB_YESNO | MB_ICONSTOP), IDOK);
    // The dialog with the queue empty gets its cancelId (1002), the dismiss result.
    EXPECT_EQ(ui.ShowDialog(spec), 1002);

    auto shown = ui.shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_FALSE(shown[0].dialog);
    EXPECT_EQ(shown[0].text, "Please insert a slip.");
    EXPECT_EQ(shown[0].type, MB_OKCANCEL);
    EXPECT_TRUE(shown[1].dialog);
    EXPECT_EQ(shown[1].caption, "HardTotals CheckHealth Interactive");
    EXPECT_EQ(shown[1].text, "line 1\nline 2");
    // A record keeps the field text as it was when shown ("old"), not the entry stored afterwards;
    // the fourth record sees that stored entry.
    EXPECT_EQ(shown[1].field, "old");
    EXPECT_EQ(shown[2].type, MB_YESNO | MB_ICONSTOP);
    EXPECT_EQ(shown[3].field, "0123456789abcdef");
}

// The queued "changed" text is not stored because fieldReadOnly is true.
TEST(ScriptedUiTest, ReadOnlyFieldIsNotWritten) {
    ScriptedUi ui;
    ui.Answer(IDOK, "changed");
    std::string field = "Track1";
    DialogSpec spec{
        "MSR CheckHealth Interactive", {}, {{"&Close", IDOK}}, "Track1Data", &field, true};
    EXPECT_EQ(ui.ShowDialog(spec), IDOK);
    EXPECT_EQ(field, "Track1");
}

// Queues 400 distinct answers, 100 to 499, and shows 400 boxes from four threads through the
// global MessageBox. Sorted, the results must be exactly 100..499, so no answer is lost or handed
// out twice.
TEST(ScriptedUiTest, EachAnswerGoesToExactlyOneBoxAcrossThreads) {
    constexpr int kThreads = 4, kEach = 100;
    ScriptedUi ui;
    for (int i = 0; i < kThreads * kEach; ++i) ui.Answer(100 + i);
    std::vector<std::vector<int>> results(kThreads);
    SetOperatorUi(&ui);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) results[t].push_back(MessageBox(0, "x", "y", MB_OK));
        });
    EXPECT_TRUE(ui.WaitForShown(kThreads * kEach, std::chrono::seconds(30)));
    for (auto& th : threads) th.join();
    // Restores the default host so later tests do not reach this local ScriptedUi.
    SetOperatorUi(nullptr);

    std::vector<int> all;
    for (auto& r : results) all.insert(all.end(), r.begin(), r.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(kThreads * kEach));
    for (int i = 0; i < kThreads * kEach; ++i) EXPECT_EQ(all[size_t(i)], 100 + i);
}

// Boxes kept up until ended from another thread: the latest box up is the current one,
// an end without a box up reports false, a dismiss gives the box's dismiss result.
TEST(ScriptedUiTest, BoxUntilEndedFromElsewhere) {
    ScriptedUi ui;
    // No box is up yet, so there is nothing to end.
    EXPECT_FALSE(EndCurrentDialog(IDOK));
    ui.Answer(ScriptedUi::kUntilEnded);
    ui.Answer(ScriptedUi::kUntilEnded);
    int question = 0, dialog = 0;
    std::thread first([&] { question = ui.ShowMessage("Continue?", "", MB_YESNO); });
    // Waiting here makes the question current before the dialog is shown, so the dialog is the
    // latest box up.
    ASSERT_TRUE(ui.WaitForShown(1, std::chrono::seconds(10)));
    std::string field = "kept";
    DialogSpec spec{
        "Keys", {"Please change the key position."}, {{"Cancel", IDCANCEL}}, "Field", &field};
    std::thread second([&] { dialog = ui.ShowDialog(spec); });
    ASSERT_TRUE(ui.WaitForShown(2, std::chrono::seconds(10)));

    EXPECT_TRUE(EndCurrentDialog(100));  // the dialog, shown last
    second.join();
    EXPECT_EQ(dialog, 100);
    // Ending a box from elsewhere gives it a result but stores no field entry.
    EXPECT_EQ(field, "kept");
    EXPECT_TRUE(DismissCurrent());  // then the question, as if closed unanswered
    first.join();
    // IDNO is DismissResult(MB_YESNO).
    EXPECT_EQ(question, IDNO);
    EXPECT_FALSE(DismissCurrent());

    // An ordinary answer is not kept up: nothing to end afterwards.
    ui.Answer(IDYES);
    EXPECT_EQ(ui.ShowMessage("Continue?", "", MB_YESNO), IDYES);
    EXPECT_FALSE(EndCurrentDialog(IDOK));
}

// Nothing is ever written to the input pipe and it is never closed, so the host blocks waiting for
// the operator. A box becomes current only once ShowDialog has created its ModalScope, so the end
// is retried up to 2000 times at 5 ms intervals, about 10 s.
TEST(TerminalUiTest, EndedFromElsewhereWhileWaitingForTheOperator) {
    struct Case {
        bool field;    // ended while the field is being read
        bool dismiss;  // DismissCurrent instead of EndCurrentDialog(100)
        int result;
    };
    // A dismiss gives the dialog's cancelId 1002; an end gives 100 whether or not the field was
    // being read.
    const Case cases[] = {{false, false, 100}, {false, true, 1002}, {true, false, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << c.dismiss);
        Pipe in, out;  // nothing is ever typed
        std::string field = "start";
        DialogSpec spec;
        spec.title = "Keylock";
        spec.lines = {"Please turn the key."};
        spec.buttons = {{"&Close", 1002}};
        spec.cancelId = 1002;
        if (c.field) {
            spec.fieldLabel = "Data";
            spec.field = &field;
        }
        TerminalUi ui(in.readFd(), out.writeFd());
        int result = 0;
        std::thread shown([&] { result = ui.ShowDialog(spec); });
        bool ended = false;
        for (int i = 0; i < 2000 && !ended; ++i) {
            ended = c.dismiss ? DismissCurrent() : EndCurrentDialog(100);
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(ended);
        shown.join();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(field, "start");
        // The screen is read only after join, because ReadAll closes the write end the host writes
        // to.
        EXPECT_NE(out.ReadAll().find("Please turn the key."), std::string::npos);
    }
}

TEST(OperatorUiTest, SelectedHostReceivesMessageBoxes) {
    ScriptedUi ui;
    ui.Answer(IDYES);
    SetOperatorUi(&ui);
    EXPECT_EQ(&OperatorUi(), &ui);
    // The owner handle 7 is not used to choose the host; the box goes to the selected host.
    EXPECT_EQ(MessageBox(7, "Registry information is invalid.", "", MB_YESNO), IDYES);
    SetOperatorUi(nullptr);
    // nullptr selects the default host, which is a different object.
    EXPECT_NE(&OperatorUi(), &ui);
    EXPECT_EQ(ui.count(), 1u);
}

TEST(TerminalUiTest, ReadsTheAnswer) {
    struct Case {
        UINT type;
        std::string input;
        int result;
    };
    // "9\nmaybe\n0\nn\n": 9 and 0 name no button and "maybe" matches no label, so only "n", the
    // mnemonic of No, answers. The 10000-character line is not taken as an answer, so the
    // following "yes" decides.
    const Case cases[] = {
        {MB_OKCANCEL, "2\n", IDCANCEL},
        {MB_OKCANCEL, "\n", IDOK},  // Enter: the first button
        {MB_OKCANCEL, "  cancel \r\n", IDCANCEL},
        {MB_YESNO, "y\n", IDYES},
        {MB_YESNO, "NO\n", IDNO},
        {MB_YESNO, "9\nmaybe\n0\nn\n", IDNO},  // asks again until an answer fits
        {MB_YESNO, std::string(10000, 'y') + "\nyes\n", IDYES},
        {MB_OK, "", IDOK},  // end of input dismisses
        {MB_OKCANCEL, "", IDCANCEL},
        {MB_YESNO, "x", IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20));
        Pipe in, out;
        // The input is written and the write end is closed before the host reads, so end of input
        // follows the typed lines.
        in.Write(c.input);
        in.CloseWrite();
        TerminalUi ui(in.readFd(), out.writeFd());
        EXPECT_EQ(ui.ShowMessage("Communication Error.\nCheck printer status.", "Setup", c.type),
                  c.result);
        std::string screen = out.ReadAll();
        EXPECT_NE(screen.find("Setup"), std::string::npos);
        EXPECT_NE(screen.find("Communication Error.\nCheck printer status.\n"), std::string::npos);
        // The buttons are offered as a numbered row, for example "[1] Yes  [2] No".
        EXPECT_NE(screen.find(c.type == MB_YESNO ? "[1] Yes  [2] No" : "[1] OK"),
                  std::string::npos);
    }
}

// The first input line answers the field, where an empty line keeps it, and the next lines choose
// a button. "new" followed by end of input dismisses the dialog with IDCANCEL (2), and the typed
// entry is not stored because no button was pressed.
TEST(TerminalUiTest, DialogFieldAndMnemonics) {
    struct Case {
        std::string input;
        int result;
        std::string field;
    };
    const Case cases[] = {
        {"hello world\ns\n", 1001, "hello world"},
        {"\nS&lip\nl\n", 1003, "start"},  // Enter keeps the field; "S&lip" is no label
        {"new\n", 2, "start"},            // end of input: dismissed, field unchanged
        {"", 2, "start"},
        {"x\n3\n", 1003, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Pipe in, out;
        in.Write(c.input);
        in.CloseWrite();
        std::string field = "start";
        DialogSpec spec{"POS Printer   Check Health Interactive",
                        {"Please Push the [Start] button to start the CheckHealth method."},
                        {{"&Start", 1001}, {"&Close", 1002}, {"S&lip", 1003}},
                        "Data",
                        &field};
        TerminalUi ui(in.readFd(), out.writeFd());
        EXPECT_EQ(ui.ShowDialog(spec), c.result);
        EXPECT_EQ(field, c.field);
        std::string screen = out.ReadAll();
        EXPECT_NE(screen.find("== POS Printer   Check Health Interactive ==\nPlease Push"),
                  std::string::npos);
        if (!c.input.empty()) {  // the field was answered, so the buttons were offered
            EXPECT_NE(screen.find("[1] Start  [2] Close  [3] Slip"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace plat
