// Round trips of SendMessage: to a window of another thread, and of another process
// (window_peer, found beside this program).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/section/own_prefix.h"
#include "platform/window/peer_protocol.h"

extern char** environ;

namespace {

// Runs during static initialisation, before main, so this process's own IPC prefix, built from its
// pid, is set before any benchmark makes a window.
const bool g_prefix = [] {
    plat::UseOwnIpcPrefix("kwb-" + std::to_string(getpid()));
    return true;
}();

void SendCrossThread(benchmark::State& state) {
    // The promise carries the handle made on the owner thread back here; the lambda holds its own
    // copy of the shared pointer.
    auto made = std::make_shared<std::promise<HWND>>();
    std::thread owner([made] {
        HWND h = CreateHiddenWindow([](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == WM_CLOSE) PostQuitMessage(0);
            // Echoes wParam + lParam, so each SendMessage(h, WM_USER, 1, 2) returns 3.
            return static_cast<LRESULT>(w) + l;
        });
        made->set_value(h);
        RunMessageLoop();
        DestroyWindow(h);
    });
    // Waits until the window exists, so nothing is sent to a handle not yet made.
    HWND h = made->get_future().get();
    for (auto _ : state) benchmark::DoNotOptimize(SendMessage(h, WM_USER, 1, 2));
    // WM_CLOSE makes the procedure post quit, ending RunMessageLoop so join can return.
    PostMessage(h, WM_CLOSE, 0, 0);
    owner.join();
}
BENCHMARK(SendCrossThread)->UseRealTime();

void SendCrossProcess(benchmark::State& state) {
    HWND peer = 0;
    HWND self = CreateHiddenWindow([&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
        // The peer announces its window in wParam of kPeerReady; PumpUntil below waits for it.
        if (m == kPeerReady) peer = static_cast<HWND>(w);
        return 0;
    });
    char exe[4096];
    // readlink writes no terminator, so n sizes the string; the peer is looked for in this
    // executable's directory.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    path = path.substr(0, path.rfind('/') + 1) + "window_peer";
    std::string title = "Kavro Bench Peer", name = "Kavro.Bench", report = std::to_string(self);
    char* argv[] = {path.data(), title.data(), name.data(), report.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0 ||
        !PumpUntil([&] { return peer != 0; }, 10000)) {
        state.SkipWithError("window_peer did not start");
        // A started peer is killed on failure; waitpid below reaps it on either path.
        if (pid > 0) kill(pid, SIGKILL);
    } else {
        for (auto _ : state) benchmark::DoNotOptimize(SendMessage(peer, kPeerEcho, 1, 2));
        PostMessage(peer, WM_CLOSE, 0, 0);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
    DestroyWindow(self);
}
BENCHMARK(SendCrossProcess)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
