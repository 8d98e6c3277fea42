// kavro-wedgeguard: keeps the hooks of the configured keyboard-wedge MSR and keylock open
// while it runs (docs/wedge.md, "The wedge guard").
//
//   kavro-wedgeguard [-n]          run the guard (-n or /n: no key prompt at start)
//   kavro-wedgeguard --stop        ask the running guard to end (the registered message)
//   kavro-wedgeguard --message N   send the registered message with wparam N
//   kavro-wedgeguard --about       the About box
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/ui/ui.h"
#include "wedge/guard/guard.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: kavro-wedgeguard [-n | /n]\n"
                 "       kavro-wedgeguard --stop | --message WPARAM | --about\n");
    return 64;
}

int Send(WPARAM wParam) {
    if (!wedge::guard::SendToGuard(wParam)) {
        std::fprintf(stderr, "kavro-wedgeguard: no guard is running\n");
        return 1;
    }
    return 0;
}

int Exit(wedge::guard::Outcome outcome) {
    switch (outcome) {
        case wedge::guard::Outcome::kClosed:
            return 0;
        case wedge::guard::Outcome::kAlreadyRunning:
            return 1;
        case wedge::guard::Outcome::kNoDevice:
            return 2;
        case wedge::guard::Outcome::kStartFailed:
            return 3;
    }
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--stop" && argc == 2) return Send(0);
    if (first == "--message" && argc == 3) {
        char* end = nullptr;
        const unsigned long long wParam = std::strtoull(argv[2], &end, 0);
        if (end == argv[2] || *end != '\0') return Usage();
        return Send(static_cast<WPARAM>(wParam));
    }
    if (first == "--about" && argc == 2) {
        plat::DialogSpec about;
        about.title = "About WedgeGuard";
        about.lines = {wedge::guard::kVersionText, "Copyright (C) Kavro. All rights reserved."};
        about.buttons = {{"OK", IDOK}};
        about.cancelId = IDOK;
        plat::OperatorUi().ShowDialog(about);
        return 0;
    }
    if (first == "--help" || first == "-h") return Usage();

    // The arguments as one command line, as the prompt rule reads it.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);

    // SIGINT and SIGTERM close the guard as the operator would close its window: a thread
    // of its own takes them, so every other thread has them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    wedge::guard::Guard guard({commandLine, wedge::guard::ProgramTitle(argv[0]), {}});
    std::atomic<bool> ending{false};
    std::thread signalThread([&] {
        for (;;) {
            int sig = 0;
            if (sigwait(&signals, &sig) != 0) continue;
            if (ending.load()) return;
            guard.RequestClose();
        }
    });
    const wedge::guard::Outcome outcome = guard.Run();
    ending.store(true);
    pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();
    return Exit(outcome);
}
