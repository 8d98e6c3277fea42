// Registrations, output order, the priority rule and ClearOutputBuffer.
#include "ports/conformance/conformance.h"

#include <thread>

namespace portconf {

// The adapter's name becomes the suffix of each instantiated test's name.
std::string ParamName(const ::testing::TestParamInfo<DriverParam>& info) {
    return info.param.name;
}

// Concatenates the bytes of every write the peer recorded, in order.
std::string AllWritten(PeerDevice& peer) {
    std::string all;
    for (const auto& w : peer.Writes()) all += w.bytes;
    return all;
}

void PortConformance::SetUp() {
    // The device entries go into the test registry before the driver is created.
    adapter_ = GetParam().make();
    reg_.Import(adapter_->Entries());
    driver_ = adapter_->CreateDriver();
}

// Registrations still open are closed first. The driver is then destroyed before svcs_ is cleared,
// so every service object outlives it.
void PortConformance::TearDown() {
    for (Svc& s : svcs_) {
        // Service objects already marked closed (by Close or from inside a callback) are skipped.
        if (!s->Closed()) Close(s.get());
    }
    driver_.reset();
    adapter_.reset();
    svcs_.clear();
}

Svc PortConformance::NewSvc() {
    Svc s = Svc::Adopt(new FakeSvc(adapter_->DeviceClass()));
    // Kept in svcs_ so TearDown can close it and it stays alive until the driver is gone.
    svcs_.push_back(s);
    return s;
}

LONG PortConformance::Open(FakeSvc* svc, LONG readSize) {
    return driver_->PortOpen(adapter_->DeviceName().c_str(), svc, adapter_->Options(readSize));
}

Svc PortConformance::Opened(LONG readSize) {
    Svc s = NewSvc();
    // EXPECT rather than ASSERT: the service object is returned even when the open failed.
    EXPECT_EQ(Open(s.get(), readSize), PD_OK);
    return s;
}

LONG PortConformance::Close(FakeSvc* svc) {
    // Starting at PD_E_BUSY makes the loop run at least once. It tries up to 200 times with a 10
    // ms pause between tries, about 2 s in all.
    LONG rc = PD_E_BUSY;
    for (int i = 0; i < 200 && rc == PD_E_BUSY; ++i) {
        if (i > 0) {
            // Before each retry, the service object's queued output is dropped with purge set, so
            // the block being written stops holding the close.
            driver_->ClearOutputBuffer(svc, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        rc = driver_->PortClose(svc);
    }
    // PD_E_NOTOPEN counts as closed too, for example after a close made from inside a callback.
    // Any other code leaves the object unmarked, so TearDown tries again.
    if (rc == PD_OK || rc == PD_E_NOTOPEN) svc->MarkClosed();
    return rc;
}

LONG PortConformance::Write(FakeSvc* svc, const std::string& bytes, LONG completionTag,
                            int priority, int awaitReply) {
    // The third argument is the error tag, so every block from Write reports PortError with tag 1.
    // The completion tag, priority and awaitReply come from the caller.
    return driver_->PortOutputData(bytes.data(), bytes.size(), 1, svc, priority, 1, completionTag,
                                   awaitReply);
}

namespace {

bool HasCompletions(const Svc& s, size_t n) {
    // Waits until the service object has had at least n completion callbacks.
    return Eventually([&] { return s->Completions().size() >= n; });
}

}  // namespace

TEST_P(PortConformance, RegistrationsShareOnePortAndItsThreadsUntilTheLastCloses) {
    Svc first = Opened();
    Peer().Inject("a");
    ASSERT_TRUE(Eventually([&] { return first->Data() == "a"; }));
    // The second registration must see the same reader and writer threads the first one saw.
    const auto threads = first->Threads();

    Svc second = Opened(5);
    EXPECT_EQ(Peer().Connections(), 1) << "a second registration must not reopen the port";
    Peer().Inject("b");
    ASSERT_TRUE(Eventually([&] { return first->Data() == "ab" && second->Data() == "b"; }));
    EXPECT_EQ(first->Threads(), threads) << "the threads were restarted";
    EXPECT_EQ(second->Threads(), threads);

    // The output and input that follow check that the second registration keeps working once the
    // first is closed.
    EXPECT_EQ(Close(first.get()), PD_OK);
    EXPECT_TRUE(Peer().Connected()) << "closing the first must keep the port for the second";
    ASSERT_EQ(Write(second.get(), "xy", 7), PD_OK);
    ASSERT_TRUE(HasCompletions(second, 1));
    Peer().Inject("c");
    ASSERT_TRUE(Eventually([&] { return second->Data() == "bc"; }));

    EXPECT_EQ(Close(second.get()), PD_OK);
    ASSERT_TRUE(Eventually([&] { return !Peer().Connected(); }));

    Svc again = Opened();
    // Only after the last close does a new open connect again, making the second connection.
    EXPECT_EQ(Peer().Connections(), 2);
    ASSERT_EQ(Write(again.get(), "z", 8), PD_OK);
    ASSERT_TRUE(HasCompletions(again, 1));
    // The peer receives output from both connections in order: "xy" from the first and "z" from
    // the second.
    EXPECT_EQ(AllWritten(Peer()), "xyz");
}

TEST_P(PortConformance, AServiceObjectThatIsNotRegisteredIsNotOpen) {
    FakeSvc* stranger = NewSvc().get();
    const char byte = 'q';
    // Runs the three entry points that need an open registration, in a fixed order, and returns
    // their codes.
    auto calls = [&](CSvcBase* svc) {
        return std::vector<LONG>{driver_->PortOutputData(&byte, 1, 1, svc, 0, 1, 1, 0),
                                 driver_->ClearOutputBuffer(svc, 0), driver_->PortClose(svc)};
    };
    const std::vector<LONG> notOpen(3, PD_E_NOTOPEN);
    EXPECT_EQ(calls(stranger), notOpen) << "driver never opened";
    // An anonymous block (null owner, error tag -1) is refused as well while the port is closed.
    EXPECT_EQ(driver_->PortOutputData(&byte, 1, 1, nullptr, 0, 1, -1, 0), PD_E_NOTOPEN)
        << "an anonymous block while the port is closed";

    Svc member = Opened();
    EXPECT_EQ(calls(stranger), notOpen) << "port open for another service object";
    EXPECT_EQ(Close(member.get()), PD_OK);
    EXPECT_EQ(calls(member.get()), notOpen) << "after its close";
    EXPECT_EQ(AllWritten(Peer()), "");
    // No callback ever reached the unregistered service object.
    EXPECT_EQ(stranger->Calls(), 0u);
}

TEST_P(PortConformance, ASecondOpenOfARegisteredServiceObjectChangesNothing) {
    Svc a = Opened();
    // A null device name or a null service object is rejected with PD_E_PARAM before anything
    // else.
    EXPECT_EQ(driver_->PortOpen(nullptr, a.get(), adapter_->Options(31)), PD_E_PARAM);
    EXPECT_EQ(driver_->PortOpen(adapter_->DeviceName().c_str(), nullptr, adapter_->Options(31)),
              PD_E_PARAM);
    // Opening a registered service object again returns PD_OK but adds neither a registration nor
    // a connection.
    EXPECT_EQ(Open(a.get()), PD_OK) << "already registered";
    EXPECT_EQ(Peer().Connections(), 1) << "the port was opened again";
    ASSERT_EQ(Write(a.get(), "x", 1), PD_OK);
    ASSERT_TRUE(HasCompletions(a, 1));
    Peer().Inject("i");
    ASSERT_TRUE(Eventually([&] { return a->Data() == "i"; }));
    EXPECT_EQ(driver_->PortClose(a.get()), PD_OK);
    // The raw PortClose above bypasses Close, so the fake service is marked closed here by hand.
    a->MarkClosed();
    EXPECT_EQ(driver_->PortClose(a.get()), PD_E_NOTOPEN) << "registered once, closed once";
    ASSERT_TRUE(Eventually([&] { return !Peer().Connected(); }));
    // Opened twice, but its one block completed once.
    EXPECT_EQ(a->Completions(), std::vector<LONG>{1}) << "one registration, one callback";
}

TEST_P(PortConformance, BlocksAreWrittenInQueueOrderAndCompleteWithTheirTags) {
    Svc a = Opened(), b = Opened();
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        // Every third block belongs to b: i = 0, 3, ..., 18 gives b 7 blocks and a the other 13.
        FakeSvc* owner = i % 3 == 0 ? b.get() : a.get();
        // Each block is a letter followed by its index, for example i = 12 gives "M12".
        std::string bytes = std::string(1, static_cast<char>('A' + i)) + std::to_string(i);
        ASSERT_EQ(Write(owner, bytes, 100 + i), PD_OK);
        expected += bytes;
    }
    ASSERT_TRUE(HasCompletions(a, 13));
    ASSERT_TRUE(HasCompletions(b, 7));
    EXPECT_EQ(AllWritten(Peer()), expected);
    std::vector<LONG> tagsA, tagsB;
    for (int i = 0; i < 20; ++i) (i % 3 == 0 ? tagsB : tagsA).push_back(100 + i);
    EXPECT_EQ(a->Completions(), tagsA);
    EXPECT_EQ(b->Completions(), tagsB);
    EXPECT_TRUE(a->Errors().empty());
}

TEST_P(PortConformance, ZeroLengthAndAnonymousBlocks) {
    Svc a = Opened(), b = Opened();
    ASSERT_EQ(Write(a.get(), "one", 1), PD_OK);
    ASSERT_EQ(driver_->PortOutputData(nullptr, 0, 1, a.get(), 0, 1, 2, 0), PD_OK);
    // An anonymous block with error tag -1 and null owner: its bytes are written, but no callback
    // follows.
    ASSERT_EQ(driver_->PortOutputData("anon", 4, -1, nullptr, 0, 0, 99, 0), PD_OK);
    ASSERT_EQ(driver_->PortOutputData("", 0, 1, a.get(), 0, 1, 3, 0), PD_OK);
    ASSERT_EQ(Write(a.get(), "two", 4), PD_OK);
    ASSERT_TRUE(HasCompletions(a, 4));
    EXPECT_EQ(a->Completions(), (std::vector<LONG>{1, 2, 3, 4}));
    EXPECT_EQ(AllWritten(Peer()), "oneanontwo");
    for (const auto& w : Peer().Writes()) EXPECT_FALSE(w.bytes.empty()) << "an empty write";
    EXPECT_EQ(b->Calls(), 0u) << "an anonymous block makes no callbacks";
}

TEST_P(PortConformance, TheStringOverloadQueuesEveryByteOfTheString) {
    Svc a = Opened();
    // The explicit length keeps the embedded zero bytes, so the overload must queue all 10 bytes
    // and not stop at the first zero.
    const std::string text("\x1b@\0\0A\0B\x1d\0Z", 10);
    ASSERT_EQ(driver_->PortOutputData(text, 1, a.get(), 0, 1, 5, 0), PD_OK);
    ASSERT_TRUE(HasCompletions(a, 1));
    EXPECT_EQ(AllWritten(Peer()), text);
}

// A block the device keeps refusing is tried again until it gets through: its owner gets
// one PortError with the block's error tag, then its completion; the block is written
// once, and the next one goes on as usual.
TEST_P(PortConformance, ABlockThatKeepsFailingReportsOneErrorAndGoesOnOnceTaken) {
    Svc a = Opened(), b = Opened();
    ASSERT_EQ(Write(a.get(), "first", 1), PD_OK);
    ASSERT_TRUE(HasCompletions(a, 1));
    // FailWrites returns false when the device cannot refuse a write, and the test is skipped.
    if (!Peer().FailWrites(true)) GTEST_SKIP() << "the device never refuses a write";
    // Error tag 42 is the value the single PortError must carry.
    ASSERT_EQ(driver_->PortOutputData("stuck", 5, 42, a.get(), 0, 1, 2, 0), PD_OK);
    ASSERT_EQ(Write(b.get(), "behind", 3), PD_OK);
    ASSERT_TRUE(Eventually([&] { return !a->Errors().empty(); }));
    // b's block is queued behind the refused one, so it must not have completed yet.
    EXPECT_TRUE(b->Completions().empty()) << "a block went ahead of the stuck one";
    Peer().FailWrites(false);
    ASSERT_TRUE(HasCompletions(a, 2));
    ASSERT_TRUE(HasCompletions(b, 1));
    EXPECT_EQ(a->Errors(), std::vector<LONG>{42}) << "one error for the block";
    EXPECT_TRUE(b->Errors().empty());
    // "stuck" appears once: the failed tries wrote nothing, and the retry that got through wrote
    // it whole.
    EXPECT_EQ(AllWritten(Peer()), "firststuckbehind");
}

TEST_P(PortConformance, APriorityBlockGoesNextButNeverAheadOfTheBlockBeingWritten) {
    Svc a = Opened(), b = Opened();
    // The stall keeps O1 as the block being written while the others queue behind it.
    Peer().StallWrites(true);
    ASSERT_EQ(Write(a.get(), "O1", 1), PD_OK);
    ASSERT_TRUE(Eventually([&] { return Peer().WriteStalled(); }));
    ASSERT_EQ(Write(a.get(), "O2", 2), PD_OK);
    ASSERT_EQ(Write(b.get(), "P1", 3, 1), PD_OK);
    ASSERT_EQ(Write(a.get(), "O3", 4), PD_OK);
    ASSERT_EQ(driver_->PortOutputData("P2", 2, -1, nullptr, 1, 0, -1, 0), PD_OK);
    ASSERT_EQ(Write(b.get(), "P3", 5, 1), PD_OK);
    Peer().StallWrites(false);
    ASSERT_TRUE(HasCompletions(a, 3));
    ASSERT_TRUE(HasCompletions(b, 2));
    // O1 was already being written, so it goes first. Then the priority blocks P1, P2, P3 go in
    // arrival order, then the plain blocks O2 and O3.
    EXPECT_EQ(AllWritten(Peer()), "O1P1P2P3O2O3");
    EXPECT_EQ(a->Completions(), (std::vector<LONG>{1, 2, 4}));
    EXPECT_EQ(b->Completions(), (std::vector<LONG>{3, 5}));
}

TEST_P(PortConformance, ClearOutputBufferDropsQueuedBlocksAndPurgeAbandonsTheCurrentOne) {
    // Both purge modes run in one test. peerBefore marks where this round's output starts in the
    // peer's record.
    for (int purge : {0, 1}) {
        SCOPED_TRACE(purge ? "with purge" : "without purge");
        auto peerBefore = AllWritten(Peer()).size();
        Svc a = Opened(), b = Opened();
        // A long block, so a purge can abandon it part way.
        const std::string current(2000, 'c');
        Peer().StallWrites(true);
        ASSERT_EQ(Write(a.get(), current, 1), PD_OK);
        ASSERT_TRUE(Eventually([&] { return Peer().WriteStalled(); }));
        ASSERT_EQ(Write(a.get(), "a2", 2), PD_OK);
        ASSERT_EQ(Write(b.get(), "b1", 10), PD_OK);
        // a3 is a priority block; it is still dropped with a's other queued blocks.
        ASSERT_EQ(Write(a.get(), "a3", 3, 1), PD_OK);
        // Clearing for a drops a2 and a3 but leaves b's b1 queued.
        EXPECT_EQ(driver_->ClearOutputBuffer(a.get(), purge), PD_OK);
        Peer().StallWrites(false);
        ASSERT_TRUE(HasCompletions(b, 1));
        const std::string written = AllWritten(Peer()).substr(peerBefore);
        if (purge) {
            EXPECT_TRUE(a->Completions().empty()) << "an abandoned block completed";
            ASSERT_GE(written.size(), 2u);
            EXPECT_EQ(written.substr(written.size() - 2), "b1");
            // With purge, some prefix of the 2000 'c' bytes may have gone out, then b1. The first
            // byte that is not 'c' must be the 'b' of b1.
            EXPECT_EQ(written.find_first_not_of('c'), written.size() - 2);
        } else {
            // Without purge, the current block finishes whole and completes with tag 1.
            EXPECT_EQ(a->Completions(), (std::vector<LONG>{1}));
            EXPECT_EQ(written, current + "b1");
        }
        // The queue goes on for the service object that cleared.
        ASSERT_EQ(Write(a.get(), "a4", 4), PD_OK);
        ASSERT_TRUE(
            Eventually([&] { return !a->Completions().empty() && a->Completions().back() == 4; }));
        EXPECT_EQ(Close(a.get()), PD_OK);
        EXPECT_EQ(Close(b.get()), PD_OK);
    }
}

}  // namespace portconf
