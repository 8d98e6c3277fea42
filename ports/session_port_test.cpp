// The session frame: a block queued by another thread of a service object while it
// closes never outlives the close.
#include "ports/session_port.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "ports/conformance/fake_svc.h"

namespace {

using portconf::FakeSvc;
using portconf::Svc;

// A session without threads whose OutputAllowed holds the caller until the test lets it
// go, so that a close can come between the driver's registration check and the queueing.
class HeldSession : public ports::PortSession {
  public:
    void Stop() override { queue.Stop(); }
    LONG OutputAllowed(const char*, size_t) override {
        std::unique_lock<std::mutex> lk(lock);
        held = true;
        cv.notify_all();
        cv.wait(lk, [&] { return released; });
        return PD_OK;
    }
    void AwaitHeld() {
        std::unique_lock<std::mutex> lk(lock);
        cv.wait(lk, [&] { return held; });
    }
    void Release() {
        std::lock_guard<std::mutex> g(lock);
        released = true;
        cv.notify_all();
    }

    std::mutex lock;
    std::condition_variable cv;
    bool held = false, released = false;
};

class HeldPort : public ports::SessionPort {
  public:
    ~HeldPort() override { Shutdown(); }
    std::shared_ptr<HeldSession> session = std::make_shared<HeldSession>();

  protected:
    LONG OpenSession(const char*, CSvcBase*, const PortOpenOptions&,
                     std::shared_ptr<ports::PortSession>* s) override {
        *s = session;
        return PD_OK;
    }
};

TEST(SessionPort, ABlockQueuedWhileItsOwnerClosesIsRefusedAndNotLeftQueued) {
    HeldPort port;
    Svc closing = Svc::Adopt(new FakeSvc), other = Svc::Adopt(new FakeSvc);
    ASSERT_EQ(port.PortOpen("dev", other.get(), {}), PD_OK);
    ASSERT_EQ(port.PortOpen("dev", closing.get(), {}), PD_OK);
    auto write = std::async(std::launch::async, [&] {
        return port.PortOutputData("late", {.owner = closing.get(), .completionTag = 1});
    });
    port.session->AwaitHeld();  // past the registration check
    ASSERT_EQ(port.PortClose(closing.get()), PD_OK);
    port.session->Release();
    EXPECT_EQ(write.get(), PD_E_NOTOPEN);
    EXPECT_FALSE(port.session->queue.Owns(closing.get(), true))
        << "a block of a closed service object would be written after its close";
    EXPECT_EQ(port.PortClose(other.get()), PD_OK);
}

}  // namespace
