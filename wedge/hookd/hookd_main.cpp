// kavro-hookd: owns a keyboard that a wedge reader or keylock types into and serves its
// bursts to the keyboard hooks of this user's processes (docs/wedge.md).
//
//   kavro-hookd --device /dev/input/by-id/...-event-kbd [--socket PATH]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wedge/hook/input_client.h"
#include "wedge/hookd/evdev_io.h"
#include "wedge/hookd/server.h"

namespace {

// Set only while server.Run executes, so a signal before or after that does nothing.
wedge::hookd::HookServer* g_server = nullptr;

void OnSignal(int) {
    if (g_server != nullptr) g_server->Stop();
}

// Exit code 2 is for bad usage, apart from the 1 of a failed start or a lost device.
int Usage() {
    std::fprintf(stderr,
                 "usage: kavro-hookd --device PATH [--socket PATH]\n"
                 "  --device  the keyboard input device (KAVRO_HOOKD_DEVICE)\n"
                 "  --socket  where hooks connect (KAVRO_HOOKD_SOCKET, else hookd.sock in the\n"
                 "            user's private IPC folder)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The environment gives the defaults, which --device and --socket override. An unknown
    // argument, or an option without a following value, prints usage.
    const char* envDevice = std::getenv("KAVRO_HOOKD_DEVICE");
    std::string device = envDevice != nullptr ? envDevice : "";
    std::string socket = wedge::hook::HookdSocketPath();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--device" || arg == "--socket") && i + 1 < argc) {
            (arg == "--device" ? device : socket) = argv[++i];
        } else {
            return Usage();
        }
    }
    if (device.empty()) return Usage();

    std::string error;
    auto input = wedge::hookd::EvdevSource::Open(device, &error);
    if (input == nullptr) {
        std::fprintf(stderr, "kavro-hookd: %s\n", error.c_str());
        return 1;
    }
    // Built from the opened input device, so the device has to open first.
    auto typing = wedge::hookd::UinputSink::Create(input->Device(), &error);
    if (typing == nullptr) {
        std::fprintf(stderr, "kavro-hookd: the virtual keyboard for typing: %s\n", error.c_str());
        return 1;
    }
    plat::UniqueFd listenFd = wedge::hookd::ListenAt(socket, &error);
    if (!listenFd.Valid()) {
        std::fprintf(stderr, "kavro-hookd: %s\n", error.c_str());
        return 1;
    }
    wedge::hookd::HookServer server(std::move(listenFd), input.get(), typing.get());
    g_server = &server;
    // SIGINT and SIGTERM make Run return 0. SIGPIPE is ignored so a write to a vanished peer
    // returns an error instead of ending the daemon.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    std::fprintf(stderr, "kavro-hookd: %s grabbed, hooks at %s\n", device.c_str(), socket.c_str());
    const int rc = server.Run();
    // Cleared before server leaves scope, so a late signal no longer reaches it; the socket file
    // is removed afterwards.
    g_server = nullptr;
    ::unlink(socket.c_str());
    // Run returns non-zero on a poll failure or when the device stops delivering events.
    if (rc != 0) std::fprintf(stderr, "kavro-hookd: %s is gone\n", device.c_str());
    return rc;
}
