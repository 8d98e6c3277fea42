// Port indexes of device entries: the entries that name one port share one index, an
// index never stands for two ports, and every process of the machine gives the same ones.
#include "posframe/reginfo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testenv.h"

namespace {

const std::string kClassKey = std::string(kServiceOposKey) + "\\POSPrinter\\";

// Printers A..D: A and D name one address, D written another way; B and C have no
// "PortIndex"; E claims A's explicit number for another address.
constexpr char kEntries[] = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\A]
"Port"="NET192.0.2.1"
"PortIndex"=dword:00000001
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\B]
"Port"="NET192.0.2.2"
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\C]
"Port"="NET192.0.2.3"
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\D]
"Port"=" net192.0.2.1 "
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\E]
"Port"="NET192.0.2.9"
"PortIndex"=dword:00000001
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\High]
"Port"="NET192.0.2.8"
"PortIndex"=dword:000003e8
)";

LONG Assign(const std::string& name) {
    return AssignPortIndex(kClassKey + name);
}

// The child process of TwoProcessesAgree: assigns the entries named in
// KAVRO_PORTINDEX_CHILD (in that order) and writes their indexes to standard output.
TEST(PortIndexChild, Assign) {
    const char* names = std::getenv("KAVRO_PORTINDEX_CHILD");
    if (!names) GTEST_SKIP() << "run by TwoProcessesOpeningInOppositeOrdersAgree";
    std::istringstream in(names);
    std::string name, out;
    while (in >> name) out += name + "=" + std::to_string(Assign(name)) + " ";
    std::printf("INDEXES %s\n", out.c_str());
}

class PortIndex : public ::testing::Test {
  protected:
    void SetUp() override { reg.Import(kEntries); }
    void TearDown() override {
        for (LONG i : held) ReleasePortIndex(i);
    }
    LONG Held(const std::string& name) {
        const LONG i = Assign(name);
        if (i > 0) held.push_back(i);
        return i;
    }

    testenv::Registry reg;
    std::vector<LONG> held;
};

TEST_F(PortIndex, EntriesOfOnePortShareAnIndexAndAnIndexNamesOnePort) {
    const LONG a = Held("A");
    EXPECT_EQ(a, 1);
    const LONG b = Held("B"), c = Held("C");
    EXPECT_GE(b, 1);
    EXPECT_LE(b, kMaxPortIndex);
    EXPECT_NE(b, a) << "an automatic index never takes an explicit one in use";
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(Held("B"), b) << "asked again";
    EXPECT_EQ(Held("D"), a) << "the same address written another way";
    EXPECT_EQ(Assign("E"), kPortIndexTaken) << "another port's number in use";
    // Once the process no longer uses A's number, it may stand for E's port.
    for (LONG i : held)
        if (i == a) ReleasePortIndex(i);
    std::erase(held, a);
    EXPECT_EQ(Held("E"), 1);
    EXPECT_EQ(Assign("A"), kPortIndexTaken);
}

TEST_F(PortIndex, AnAutomaticIndexTakenFirstIsNotSharedByAnExplicitOne) {
    // B comes first and gets the highest free number; an entry that gives itself that
    // number for another port is refused instead of sharing B's port.
    const LONG b = Held("B");
    EXPECT_EQ(b, kMaxPortIndex);
    EXPECT_EQ(Assign("High"), kPortIndexTaken);
    EXPECT_NE(Held("C"), b);
}

// A number nobody uses any more goes back to its port text, and another port gets a
// number never given while there is one.
TEST_F(PortIndex, AFreedNumberComesBackToItsPort) {
    const LONG b = Assign("B");
    ReleasePortIndex(b);
    const LONG c = Held("C");
    EXPECT_NE(c, b);
    EXPECT_EQ(Held("B"), b);
}

// Port texts longer than the table holds stay apart.
TEST_F(PortIndex, LongPortTextsStayApart) {
    const std::string longHost(300, 'h');
    reg.Import(std::string("Windows Registry Editor Version 5.00\n\n") +
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\L1]\n"
               "\"Port\"=\"NET" +
               longHost +
               "1\"\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\L2]\n"
               "\"Port\"=\"NET" +
               longHost +
               "2\"\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\L3]\n"
               "\"Port\"=\"net" +
               longHost + "1\"\n");
    const LONG l1 = Held("L1"), l2 = Held("L2");
    EXPECT_GT(l1, 0);
    EXPECT_GT(l2, 0);
    EXPECT_NE(l1, l2);
    EXPECT_EQ(Held("L3"), l1);
}

// Two processes opening the same entries in opposite orders, both holding them: every
// entry has the same index in both, and the indexes of different ports differ.
TEST_F(PortIndex, TwoProcessesOpeningInOppositeOrdersAgree) {
    std::string mine;
    for (const char* name : {"A", "B", "C", "D"})
        mine += std::string(name) + "=" + std::to_string(Held(name)) + " ";

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string store = (reg.dir() / "registry.reg").string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::setenv("KAVRO_PORTINDEX_CHILD", "D C B A", 1);
        ::setenv("KAVRO_REGISTRY", store.c_str(), 1);
        ::execl("/proc/self/exe", "reginfo_test", "--gtest_filter=PortIndexChild.Assign", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    ::close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    const size_t at = text.find("INDEXES ");
    ASSERT_NE(at, std::string::npos) << text;
    std::istringstream theirs(text.substr(at + 8, text.find('\n', at) - at - 8));
    std::string pair;
    int seen = 0;
    while (theirs >> pair) {
        EXPECT_NE(mine.find(pair + " "), std::string::npos) << pair << " here: " << mine;
        ++seen;
    }
    EXPECT_EQ(seen, 4);
}

}  // namespace
