// The posctl program run as a user runs it, against the stand-in control registered in a
// registry file of the test's own: printed lines, event lines and exit status.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/automation/classes.h"
#include "platform/registry/registry.h"
#include "platform/section/section.h"

// The process environment, which Posctl copies into each child's environment apart from the
// variables it sets itself.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Directory holding the built files: KAVRO_TEST_BIN when set, else the current directory. Both the
// control library (lib/) and the posctl program (bin/) are looked up under it.
std::string BuildDir() {
    const char* b = std::getenv("KAVRO_TEST_BIN");
    return b ? b : ".";
}

std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// What one posctl run left behind. The status stays -1 when the spawn failed; a child killed by a
// signal is given 128 plus the signal number, so SIGKILL (9) gives 137.
struct Outcome {
    std::string out, err;
    int status = -1;
};

class PosctlTest : public ::testing::Test {
  protected:
    // Builds one directory per test process, named by the pid so that parallel runs do not share
    // files. It then registers the control library's classes into that directory's registry file.
    // An ASSERT here only returns from this function, so a failed load stops registration without
    // stopping the suite.
    static void SetUpTestSuite() {
        dir_ =
            new fs::path(fs::temp_directory_path() / ("posctl-test-" + std::to_string(getpid())));
        fs::create_directories(*dir_);
        // Must come before DllRegisterServer so that the registration is written to this file,
        // which the child later reads through KAVRO_REGISTRY.
        plat::reg::SetStorePath((*dir_ / "registry.reg").string());
        std::string lib = BuildDir() + "/lib/libposctl_fake.so";
        // RTLD_NOW resolves every symbol at load time, so a library with missing symbols fails
        // here with dlerror's text instead of later.
        void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << dlerror();
        auto reg = reinterpret_cast<plat::DllRegisterServerFn>(dlsym(h, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    // Undoes SetUpTestSuite. The error_code overload of remove_all does not throw, so a directory
    // that cannot be removed does not fail the suite. The IPC prefix matches the KAVRO_IPC_PREFIX
    // each child was given.
    static void TearDownTestSuite() {
        plat::reg::SetStorePath("");
        std::error_code ec;
        fs::remove_all(*dir_, ec);
        delete dir_;
        plat::RemoveIpcFiles("posctl-test-" + std::to_string(getpid()));
    }

    // Runs posctl with `args`, standard input from `input`, and the stand-in control as
    // the control of the POSPrinter and Keylock classes and of a class "Scale" that the
    // package does not know.
    static Outcome Posctl(const std::vector<std::string>& args, const std::string& input = "") {
        // Fixed names inside dir_, so each run overwrites the files of the run before it. This
        // works only because runs are sequential: waitpid returns before the files are read.
        fs::path in = *dir_ / "stdin", out = *dir_ / "stdout", err = *dir_ / "stderr";
        // The temporary ofstream is flushed and closed at the end of this statement, so the input
        // file is complete before the child opens it.
        std::ofstream(in, std::ios::binary) << input;
        // The test's own variables come first. Inherited variables with any of the three prefixes
        // are dropped below, so a caller's environment cannot send the child to another registry,
        // IPC prefix or control.
        std::vector<std::string> env = {
            "KAVRO_REGISTRY=" + (*dir_ / "registry.reg").string(),
            "KAVRO_IPC_PREFIX=posctl-test-" + std::to_string(getpid()),
            "POSCTL_CONTROL_POSPRINTER=PosctlTest.Control",
            "POSCTL_CONTROL_KEYLOCK=PosctlTest.Control",
            "POSCTL_CONTROL_SCALE=PosctlTest.Control",
        };
        // rfind(prefix, 0) is 0, which is false, only when s starts with prefix. The whole
        // condition therefore holds only for variables that start with none of the three: PATH=...
        // is kept, POSCTL_CONTROL_MSR=x is dropped.
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            if (s.rfind("KAVRO_REGISTRY=", 0) && s.rfind("KAVRO_IPC_PREFIX=", 0) &&
                s.rfind("POSCTL_CONTROL_", 0))
                env.push_back(s);
        }
        std::string program = BuildDir() + "/bin/posctl";
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        // av and ev point into the buffers of the strings in argv and env. Those vectors must stay
        // alive and unchanged until posix_spawn has returned.
        std::vector<char*> av, ev;
        for (auto& a : argv) av.push_back(a.data());
        av.push_back(nullptr);
        for (auto& e : env) ev.push_back(e.data());
        ev.push_back(nullptr);

        // In the child, descriptors 0, 1 and 2 are reopened on the three files. O_TRUNC clears
        // output left by an earlier run.
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        Outcome r;
        // posix_spawn does no PATH search, so program must be a path to the binary; it is also
        // argv[0].
        int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&fa);
        // EXPECT rather than ASSERT, because ASSERT cannot return an Outcome. On failure the
        // caller gets status -1 and empty output.
        EXPECT_EQ(rc, 0) << program;
        if (rc != 0) return r;
        int status = 0;
        waitpid(pid, &status, 0);
        // Normal exit gives the exit code (0, 1 or 2 in these tests); death by a signal gives 128
        // plus the signal number.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = ReadAll(out);
        r.err = ReadAll(err);
        return r;
    }

    // Writes the script to a fixed file and runs posctl with the caller's options first, then
    // --script FILE. options is taken by value, so adding to it leaves the caller's vector
    // unchanged.
    static Outcome Script(const std::string& text, std::vector<std::string> options = {}) {
        fs::path file = *dir_ / "script.pos";
        std::ofstream(file, std::ios::binary) << text;
        options.insert(options.end(), {"--script", file.string()});
        return Posctl(options);
    }

    static inline fs::path* dir_ = nullptr;
};

// One session run twice: once with constant names beside the codes, once with --numbers. After
// each result code comes the extended result (for DirectIO, the command 7). The by-reference
// arguments are printed indented below, after DirectIO doubled 21 and appended "!".
TEST_F(PosctlTest, RunsCommandsAndPrintsResults) {
    const char* script = R"(# a session on the stand-in control
open POSPrinter P1
get DeviceName
set DeviceEnabled 1
claim 1000
set DeviceEnabled 1
get DeviceEnabled
set Text "a\x00b\x1b\xff\"\\"
get Text
expect Text "a\x00b\x1b\xff\"\\"
call DirectIO 7 &21 &"io\x00"
release
close
open POSPrinter Missing as m
get ResultCode
)";
    // Codes with the names of their constants, and with --numbers as numbers only.
    Outcome r = Script(script);
    // The first DeviceEnabled set fails with 103 because nothing is claimed yet; after claim the
    // same set succeeds. The failed open of Missing still leaves exit status 0, because a failing
    // result code is reported, not treated as a script error.
    EXPECT_EQ(r.out, R"(open P1: 0 (OPOS_SUCCESS)
DeviceName = "P1"
DeviceEnabled <- 1: 103 (OPOS_E_NOTCLAIMED) 0
claim: 0 (OPOS_SUCCESS) 0
DeviceEnabled <- 1: 0 (OPOS_SUCCESS) 0
DeviceEnabled = 1
Text <- "a\x00b\x1b\xff\"\\": 0 (OPOS_SUCCESS) 0
Text = "a\x00b\x1b\xff\"\\"
DirectIO: 0 (OPOS_SUCCESS) 7
  ARG2 = 42
  ARG3 = "io\x00!"
release: 0 (OPOS_SUCCESS) 0
close: 0 (OPOS_SUCCESS)
open Missing: 109 (OPOS_E_NOEXIST)
ResultCode = 109 (OPOS_E_NOEXIST)
)");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // With --numbers the same lines appear with every parenthesised name dropped.
    r = Script(script, {"--numbers"});
    EXPECT_EQ(r.out, R"(open P1: 0
DeviceName = "P1"
DeviceEnabled <- 1: 103 0
claim: 0 0
DeviceEnabled <- 1: 0 0
DeviceEnabled = 1
Text <- "a\x00b\x1b\xff\"\\": 0 0
Text = "a\x00b\x1b\xff\"\\"
DirectIO: 0 7
  ARG2 = 42
  ARG3 = "io\x00!"
release: 0 0
close: 0
open Missing: 109
ResultCode = 109
)");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Trace: the first DirectIO turns &21 into 42 and "io" into "io!". The second passes $ARG2 (42) as
// the command and by reference, giving 84 and "io!!". Each FireTest 1 N prints DataEvent N before
// its own result, because the event arrives during the call.
TEST_F(PosctlTest, PassesWhatTheLastCallReturnedByReference) {
    // DirectIO doubles ARG2 and appends "!" to ARG3; its extended result is the command.
    Outcome r = Script(R"(open POSPrinter P
call DirectIO 7 &21 &"io"
call DirectIO $ARG2 &$ARG2 &$ARG3
call FireTest 1 $ARG2
call FireTest 1 $ARG2
call FireTest 1 $ARG1
)");
    EXPECT_EQ(r.out, R"(open P: 0 (OPOS_SUCCESS)
DirectIO: 0 (OPOS_SUCCESS) 7
  ARG2 = 42
  ARG3 = "io!"
DirectIO: 0 (OPOS_SUCCESS) 42
  ARG2 = 84
  ARG3 = "io!!"
event DataEvent 84
FireTest: 0 (OPOS_SUCCESS) 0
event DataEvent 84
FireTest: 0 (OPOS_SUCCESS) 0
)");
    // A call without by-reference arguments keeps what the one before left; its
    // argument 1 was passed by value.
    EXPECT_EQ(r.err, "posctl: line 6: call FireTest: no by-reference ARG1 from an earlier call\n");
    EXPECT_EQ(r.status, 2);
}

// Events fired during a call (FireTest) print before the call's result line; events posted for
// later (PostTest) print at wait or pump. One script is run with names and with --numbers.
TEST_F(PosctlTest, PrintsEventsWhenTheyArrive) {
    const char* script = R"(open POSPrinter P
call FireTest 1 5
wait DataEvent 100
call PostTest 5 2001
wait StatusUpdateEvent
call PostTest 2 9
wait DirectIOEvent
respond 12
call FireTest 3 111
get LastResponse
call FireTest 3 112
get LastResponse
freeze on
call PostTest 4 3
pump 50
echo thawing
freeze off
wait OutputCompleteEvent
close
)";
    Outcome r = Script(script);
    // respond 12 is the answer to the next ErrorEvent only: LastResponse reads 12, and the
    // following ErrorEvent shows the default 11. While frozen, the event posted by PostTest 4 3
    // does not print during pump 50; it prints after freeze off, at the wait.
    EXPECT_EQ(r.out, R"(open P: 0 (OPOS_SUCCESS)
event DataEvent 5
FireTest: 0 (OPOS_SUCCESS) 0
PostTest: 0 (OPOS_SUCCESS) 0
event StatusUpdateEvent 2001 (OPOS_SUE_POWER_ONLINE)
PostTest: 0 (OPOS_SUCCESS) 0
event DirectIOEvent 9 18 "io\x00\x1b"
event ErrorEvent 111 (OPOS_E_FAILURE) 0 2 (OPOS_EL_INPUT) 12 (OPOS_ER_CLEAR)
FireTest: 0 (OPOS_SUCCESS) 0
LastResponse = 12
event ErrorEvent 112 (OPOS_E_TIMEOUT) 0 2 (OPOS_EL_INPUT) 11 (OPOS_ER_RETRY)
FireTest: 0 (OPOS_SUCCESS) 0
LastResponse = 11
PostTest: 0 (OPOS_SUCCESS) 0
thawing
event OutputCompleteEvent 3
close: 0 (OPOS_SUCCESS)
)");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    r = Script(script, {"--numbers"});
    EXPECT_EQ(r.out, R"(open P: 0
event DataEvent 5
FireTest: 0 0
PostTest: 0 0
event StatusUpdateEvent 2001
PostTest: 0 0
event DirectIOEvent 9 18 "io\x00\x1b"
event ErrorEvent 111 0 2 12
FireTest: 0 0
LastResponse = 12
event ErrorEvent 112 0 2 11
FireTest: 0 0
LastResponse = 11
PostTest: 0 0
thawing
event OutputCompleteEvent 3
close: 0
)");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// A number is named in its context: the class of the device that answered or fired, and
// for an extended code the result beside it.
TEST_F(PosctlTest, NamesNumbersByTheDevicesClass) {
    Outcome r = Script(R"(open POSPrinter P
open Keylock K
open Scale S
use P
call FailTest 114 201
get ResultCodeExtended
expect ResultCode 0
set ErrorExtended 201
call FireTest 3 114
call PostTest 5 1
use K
call PostTest 5 1
call FailTest 114 201
call FailTest 106 50002
pump 50
use S
call FailTest 106 10007
call FailTest 106 50002
set ErrorExtended 10016
call FireTest 3 111
call FireTest 5 2004
call FailTest 0 10007
)");
    // 201 is named on the printer but not on the keylock; 50002 is named on the keylock but not on
    // S. P's posted StatusUpdateEvent 1 prints at K's pump without a name, while K's own is named
    // LOCK_KP_LOCK. S gets only names that do not depend on a class, and 10007 beside OPOS_SUCCESS
    // gets none.
    EXPECT_EQ(r.out, R"(open P: 0 (OPOS_SUCCESS)
open K: 0 (OPOS_SUCCESS)
open S: 0 (OPOS_SUCCESS)
FailTest: 114 (OPOS_E_EXTENDED) 201 (OPOS_EPTR_COVER_OPEN)
ResultCodeExtended = 201 (OPOS_EPTR_COVER_OPEN)
expect ResultCode: got 114 (OPOS_E_EXTENDED), expected 0 (OPOS_SUCCESS)
ErrorExtended <- 201: 0 (OPOS_SUCCESS) 0
event ErrorEvent 114 (OPOS_E_EXTENDED) 201 (OPOS_EPTR_COVER_OPEN) 2 (OPOS_EL_INPUT) 11 (OPOS_ER_RETRY)
FireTest: 0 (OPOS_SUCCESS) 0
PostTest: 0 (OPOS_SUCCESS) 0
PostTest: 0 (OPOS_SUCCESS) 0
FailTest: 114 (OPOS_E_EXTENDED) 201
FailTest: 106 (OPOS_E_ILLEGAL) 50002 (KAVRO_ELOCK_HOOK)
event StatusUpdateEvent 1
event StatusUpdateEvent 1 (LOCK_KP_LOCK)
FailTest: 106 (OPOS_E_ILLEGAL) 10007 (KAVRO_E_NOANSWER)
FailTest: 106 (OPOS_E_ILLEGAL) 50002
ErrorExtended <- 10016: 0 (OPOS_SUCCESS) 0
event ErrorEvent 111 (OPOS_E_FAILURE) 10016 (KAVRO_E_INUSE) 2 (OPOS_EL_INPUT) 11 (OPOS_ER_RETRY)
FireTest: 0 (OPOS_SUCCESS) 0
event StatusUpdateEvent 2004 (OPOS_SUE_POWER_OFF_OFFLINE)
FireTest: 0 (OPOS_SUCCESS) 0
FailTest: 0 (OPOS_SUCCESS) 10007
)");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);  // the expect
}

// `codes` explains a number without a device, on the command line and in a script.
TEST_F(PosctlTest, ExplainsCodes) {
    // Without a device, a class argument in any case picks that class's table.
    Outcome r = Posctl({"codes", "201", "posprinter"});
    EXPECT_EQ(r.out,
              "201 OPOS_EPTR_COVER_OPEN (ResultCodeExtended with OPOS_E_EXTENDED, POSPrinter): "
              "the printer's cover is open\n");
    EXPECT_EQ(r.status, 0);

    // Hex input 0x2712 (10002). With no class, every table that has a name for the number is
    // listed, one line each.
    r = Posctl({"codes", "0x2712"});
    EXPECT_EQ(r.out,
              "10002 KAVRO_E_NOPORT (ResultCodeExtended): no port or shared-port object\n"
              "10002 PD_E_NOPORT (port driver result): the port does not exist or its settings "
              "are out of range\n");
    EXPECT_EQ(r.status, 0);

    // Each -e is one script line. codes 201 without a class must list the names 201 has in several
    // classes. codes 11 CashDrawer gives the class-independent ErrorResponse name but not a
    // printer-only one.
    r = Posctl({"-e", "codes 201", "-e", "codes 11 CashDrawer"});
    EXPECT_EQ(r.out.rfind("201 OPOS_EPTR_COVER_OPEN (", 0), 0u) << r.out;
    for (const char* name : {"OPOS_EMICR_NOCHECK", "OPOS_EMSR_START", "OPOS_EHT_NOROOM"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name << " missing from " << r.out;
    EXPECT_NE(r.out.find("\n11 OPOS_ER_RETRY (ErrorResponse): "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PTR_SUE_COVER_OPEN"), std::string::npos) << "not a drawer's status";
    EXPECT_EQ(r.status, 0);

    // An unnamed number is not an error: exit status 0.
    r = Posctl({"codes", "123456"});
    EXPECT_EQ(r.out, "123456: no name\n");
    EXPECT_EQ(r.status, 0);

    const struct {
        std::vector<std::string> args;
        const char* err;
    } refused[] = {
        {{"codes"}, "posctl: usage: posctl codes N [CLASS]\n"},
        {{"codes", "1", "Scale"}, "posctl: unknown device class 'Scale'\n"},
        {{"codes", "ten"}, "posctl: bad number 'ten'\n"},
    };
    // A refused codes command prints nothing on stdout and exits with 2. rfind(c.err, 0) == 0
    // checks that stderr starts with the message.
    for (const auto& c : refused) {
        r = Posctl(c.args);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 2);
    }
}

// A failed expect and a timed-out wait (20 ms) are reported on stdout and the script continues.
// They make the final status 1, not 2.
TEST_F(PosctlTest, FailedChecksReportAndGoOn) {
    Outcome r = Posctl({"-e", "open POSPrinter P", "-e", "expect DeviceName \"Q\"", "-e",
                        "wait DataEvent 20", "-e", "expect Claimed 0", "-e", "echo still here"});
    EXPECT_EQ(r.out, R"(open P: 0 (OPOS_SUCCESS)
expect DeviceName: got "P", expected "Q"
wait DataEvent: timed out
still here
)");
    EXPECT_EQ(r.status, 1);
}

// Errors end the run with status 2. A syntax error in -e lines or a script is found before
// anything runs, so "echo first" prints nothing in the first case. A runtime error stops only
// after the lines before it have run.
TEST_F(PosctlTest, StopsAtTheFirstError) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* input;
        const char* out;
        const char* err;
    } cases[] = {
        {"syntax error: nothing runs",
         {"-e", "echo first", "-e", "frobnicate"},
         "",
         "",
         "posctl: line 2: unknown command 'frobnicate'\n"},
        {"no device chosen",
         {"-e", "echo first", "-e", "get DeviceName", "-e", "echo never"},
         "",
         "first\n",
         "posctl: line 2: no device chosen (open one, or choose one with 'use ALIAS')\n"},
        {"class not registered",
         {"-e", "open CashDrawer D"},
         "",
         "",
         "posctl: line 1: open D: cannot create OPOS.CashDrawer: 0x80040154 (class not "
         "registered)\n"},
        {"unknown method",
         {"-e", "open POSPrinter P", "-e", "call Nope 1"},
         "",
         "open P: 0 (OPOS_SUCCESS)\n",
         "posctl: line 2: call Nope: 0x80020006 (unknown name)\n"},
        {"wrong argument type",
         {"-e", "open POSPrinter P", "-e", "call DirectIO 1 2 &\"\""},
         "",
         "open P: 0 (OPOS_SUCCESS)\n",
         "posctl: line 2: call DirectIO: 0x80020005 (type mismatch) in argument 2\n"},
        {"read-only property",
         {"-e", "open POSPrinter P", "-e", "set Claimed 1"},
         "",
         "open P: 0 (OPOS_SUCCESS)\n",
         "posctl: line 2: set Claimed: 0x800A017C (property is read-only)\n"},
        {"alias in use",
         {"-e", "open POSPrinter P", "-e", "open POSPrinter P"},
         "",
         "open P: 0 (OPOS_SUCCESS)\n",
         "posctl: line 2: 'P' is open already (close it, or open with 'as ALIAS')\n"},
        {"standard input, line by line",
         {},
         "echo one\nopen POSPrinter P\nget Claimed\nbogus\necho never\n",
         "one\nopen P: 0 (OPOS_SUCCESS)\nClaimed = 0\n",
         "posctl: line 4: unknown command 'bogus'\n"},
    };
    // SCOPED_TRACE names the failing case in every EXPECT message below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = Posctl(c.args, c.input);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 2);
    }
}

// Each open makes the new device the current one, so the first get reads Q. close acts on the
// device chosen by use.
TEST_F(PosctlTest, ChoosesDevicesByAlias) {
    Outcome r = Script(R"(open POSPrinter P as a
open POSPrinter Q as b
get DeviceName
use a
get DeviceName
close
use b
claim 0
expect Claimed 1
close
)");
    EXPECT_EQ(r.out, R"(open P: 0 (OPOS_SUCCESS)
open Q: 0 (OPOS_SUCCESS)
DeviceName = "Q"
DeviceName = "P"
close: 0 (OPOS_SUCCESS)
claim: 0 (OPOS_SUCCESS) 0
close: 0 (OPOS_SUCCESS)
)");
    EXPECT_EQ(r.status, 0);
}

TEST_F(PosctlTest, RefusesOverlongLines) {
    // A comment: harmless if it were read whole, so only the bound can refuse it.
    const std::string text = "# fine\n# " + std::string(size_t{2} << 20, 'x') + "\nclose\n";
    for (bool fromScript : {false, true}) {
        SCOPED_TRACE(fromScript ? "--script" : "standard input");
        Outcome r = fromScript ? Script(text) : Posctl({}, text);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("posctl: line 2: line longer than 1 MiB"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("close"), std::string::npos) << "ran past the refused line";
    }
}

// An unknown option, and a --script file that does not exist, each give status 2 and a message on
// stderr.
TEST_F(PosctlTest, RejectsBadUsage) {
    Outcome r = Posctl({"--frob"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("posctl: unknown option '--frob'"), std::string::npos) << r.err;
    r = Posctl({"--script", (*dir_ / "no-such-file").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

}  // namespace
