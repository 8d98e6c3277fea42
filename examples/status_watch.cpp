// Watches a POS printer's status and prints every StatusUpdateEvent with its name:
//   status_watch PRINTER [UNTIL]
// It ends when the status UNTIL arrives (a number), else runs until interrupted. The
// printer lives on a kavro::EventLoop: this program has no message loop of its own, so
// the loop's thread owns the device and its events arrive there, while the main thread
// only waits.
#include <include/opos.h>
#include <kavro/pos.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: status_watch PRINTER [UNTIL]\n");
        return 2;
    }
    const std::string name = argv[1];
    const bool bounded = argc == 3;
    const long until = bounded ? std::strtol(argv[2], nullptr, 10) : 0;

    std::mutex mu;
    std::condition_variable cv;
    bool done = false;

    kavro::EventLoop loop;
    kavro::POSPrinter printer;
    // Runs on the loop's thread.
    printer.OnStatusUpdateEvent([&](const kavro::StatusUpdateEvent& e) {
        const std::string shown = e.StatusName.empty() ? "?" : std::string(e.StatusName);
        std::printf("StatusUpdateEvent %d %s\n", e.Status, shown.c_str());
        std::fflush(stdout);
        if (bounded && e.Status == until) {
            std::lock_guard<std::mutex> lock(mu);
            done = true;
            cv.notify_all();
        }
    });

    // Every call of the device goes to the loop's thread.
    const kavro::Result ready = loop.Call([&] {
        kavro::Result r = printer.Open(name);
        if (r) r = printer.ClaimDevice(5000);
        if (r) r = printer.SetPowerNotify(OPOS_PN_ENABLED);
        if (r) r = printer.SetDeviceEnabled(true);
        return r;
    });
    if (!ready) {
        std::fprintf(stderr, "status_watch: %s: %s\n", name.c_str(), ready.ToString().c_str());
        loop.Call([&] { printer.Close(); });
        return 1;
    }
    std::printf("watching %s\n", name.c_str());
    std::fflush(stdout);

    {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return done; });
    }
    loop.Call([&] { printer.Close(); });
    return 0;
}
