// The daemon on a real input device: a virtual keyboard plays the wedge reader, the
// daemon grabs it, frames its burst for a hook and types the rest through its own
// virtual keyboard. Needs a writable /dev/uinput and the device nodes udev makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "wedge/hook/devinf.h"
#include "wedge/hook/hook.h"
#include "wedge/hook/input_client.h"
#include "wedge/hookd/evdev_io.h"
#include "wedge/hookd/event_script.h"

namespace wedge::hookd {
namespace {

using namespace std::chrono_literals;

struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> track1;
};

void OnSwipe(void* ctx, void* record) {
    auto* seen = static_cast<Seen*>(ctx);
    auto* r = static_cast<MsrRecord*>(record);
    std::lock_guard<std::mutex> lock(seen->mu);
    seen->track1.emplace_back(reinterpret_cast<const char*>(r->data[0]),
                              r->len[0] > 0 ? r->len[0] : 0);
    seen->cv.notify_all();
}

// The next key event on an evdev node, or code 0 at the deadline.
input_event NextKey(int fd, uint64_t deadlineMs) {
    for (;;) {
        if (plat::WaitFd(fd, POLLIN, -1, deadlineMs) != plat::WaitResult::kReady) return {};
        input_event ev{};
        if (::read(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev) && ev.type == EV_KEY)
            return ev;
    }
}

TEST(HookDaemonDevice, GrabsTheKeyboardFramesTheBurstAndTypesTheRest) {
    if (::access("/dev/uinput", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/uinput on this machine: the grab and the virtual "
                        "keyboard are tested only where it exists";
    std::string error;
    auto reader = UinputSink::Create(nullptr, &error);
    ASSERT_NE(reader, nullptr) << error;
    if (reader->DevNode().empty())
        GTEST_SKIP() << "the kernel gave the virtual keyboard no /dev/input node here";
    auto source = EvdevSource::Open(reader->DevNode(), &error);
    ASSERT_NE(source, nullptr) << error;
    std::string second;
    EXPECT_EQ(EvdevSource::Open(reader->DevNode(), &second), nullptr) << "the grab is exclusive";
    auto typing = UinputSink::Create(source->Device(), &error);
    ASSERT_NE(typing, nullptr) << error;
    ASSERT_FALSE(typing->DevNode().empty());
    plat::UniqueFd typed(::open(typing->DevNode().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(typed.Valid());

    char tmpl[] = "/tmp/kavro-hookd-dev-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    plat::UniqueFd listen = ListenAt(dir + "/hookd.sock", &error);
    ASSERT_TRUE(listen.Valid()) << error;
    HookServer server(std::move(listen), source.get(), typing.get());
    std::thread loop([&] { server.Run(); });

    Seen seen;
    CHookDrv hook(std::make_unique<hook::InputClient>(dir + "/hookd.sock"));
    DevInf entry{};
    hook::PutKeyTable(entry.CommHead, sizeof entry.CommHead, {{KEY_F11, 0}});
    hook::PutKeyTable(entry.CommFoot, sizeof entry.CommFoot, {{KEY_ENTER, 0}});
    ASSERT_NE(
        hook.Open(DEV_CLASS_MSR, &entry, TimeInf{500, 500}, 0, OnSwipe, &seen, OnSwipe, &seen), 0);
    ASSERT_NE(hook.Start(), 0);

    testing::Script burst(0);
    burst.Key(KEY_F11).Text("%B1^A^2?").Key(KEY_ENTER);
    reader->Emit(burst.Events());
    reader->Emit({{0, KEY_A, 1}, {0, KEY_A, 0}});
    {
        std::unique_lock<std::mutex> lock(seen.mu);
        EXPECT_TRUE(seen.cv.wait_for(lock, 10s, [&] { return !seen.track1.empty(); }));
        EXPECT_EQ(seen.track1, (std::vector<std::string>{"%B1^A^2?"}));
    }
    const uint64_t deadline = plat::SteadyNowMs() + 10000;
    const input_event down = NextKey(typed.Get(), deadline);
    EXPECT_EQ(down.code, KEY_A) << "the first key typed is the one after the burst";
    EXPECT_EQ(down.value, 1);

    server.Stop();
    loop.join();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace wedge::hookd
