// possim: the simulated printer as a program. Control lines come from standard input
// (see docs/simulator.md) and, with --control, from a local socket; answers and what the
// printer sends go to standard output. With --tcp the printer is reached over the network;
// with --usb it is a USB device served on local sockets (--show-display prints its customer
// display's screen as it changes); with --render what it printed is written to a file at
// the end.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "sim/console.h"
#include "sim/control_socket.h"
#include "sim/device_layout.h"
#include "sim/net_front.h"
#include "sim/printer.h"
#include "sim/usb_front.h"

namespace {

// Printed to standard output for --help, and to standard error after any argument error, which
// exits with status 2.
constexpr const char* kUsage =
    "usage: possim [--log FILE] [--trace] [--tcp ADDRESS|auto | --usb PATH [--show-display]]\n"
    "              [--control PATH] [--render FILE] [--picture FOLDER] [--device NAME]\n"
    "  --log FILE      append every byte the printer receives to FILE (raw)\n"
    "  --trace         also show what the printer does with what it receives\n"
    "  --tcp ADDRESS   serve the network front on ADDRESS (print data on TCP 9100, status\n"
    "                  on UDP 3289); 'auto' picks a free loopback address\n"
    "  --usb PATH      serve a USB device: the printer pipe on the local socket PATH.qx,\n"
    "                  the display pipe on PATH.ld\n"
    "  --show-display  with --usb: print the customer display's screen whenever it changes\n"
    "  --control PATH  take control lines on the local socket PATH as well\n"
    "  --render FILE   write what the printer printed to FILE (as text) when possim ends\n"
    "  --picture FOLDER  write a picture of each station's paper to FOLDER/STATION.png when\n"
    "                  possim ends, and each piece cut off as FOLDER/STATION-N.png\n"
    "  --device NAME   print and answer as the model of the POSPrinter device entry NAME\n"
    "                  of the registry store (stations, line widths, code page, label)\n"
    "Control lines are read from standard input; 'help' lists them. With --tcp, --usb or\n"
    "--control the program runs until SIGINT, SIGTERM or a 'quit' line.\n";

// A wait that times out with nothing ready just starts the next loop pass; it never ends the
// program.
constexpr int kPollMs = 1000;  // bounds each wait; signals, quit and input wake it earlier

// Standard input, split into lines without blocking the rest of the program.
class StdinLines {
  public:
    // Reads what is there; false at the end of input (a last line without "\n" included).
    bool Read() {
        // Called only after poll reports standard input readable, so this single read returns
        // without waiting; n == 0 means end of input.
        char chunk[4096];
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<size_t>(n));
            return true;
        }
        // An interrupted or empty read is not the end; any other error ends input just as end of
        // file does.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        // A pending partial line gets its newline here so Next still yields it, e.g. a buffer
        // holding "quit" becomes "quit\n".
        if (!buffer_.empty()) buffer_ += '\n';
        return false;
    }
    // Gives one complete line without its "\n" and removes both from the buffer; with "a\nb"
    // buffered it yields "a" and keeps "b" until more input arrives.
    bool Next(std::string* line) {
        const size_t eol = buffer_.find('\n');
        if (eol == std::string::npos) return false;
        *line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        return true;
    }

  private:
    std::string buffer_;
};

// Runtime failures exit with status 1, unlike argument errors, which exit with 2.
int Fail(const std::string& message) {
    std::cerr << "possim: " << message << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string logPath, tcpAddress, controlPath, renderPath, pictureFolder, deviceName, usbPath;
    bool tcp = false, showDisplay = false;
    sim::ConsoleOptions options;
    // A flag that needs a value but comes last has hasValue false, so it falls through to the
    // unknown-argument branch.
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--log") == 0 && hasValue) {
            logPath = argv[++i];
        } else if (std::strcmp(argv[i], "--trace") == 0) {
            options.trace = true;
        } else if (std::strcmp(argv[i], "--tcp") == 0 && hasValue) {
            tcp = true;
            tcpAddress = argv[++i];
            // An empty address leaves the choice of a free loopback address to the network front.
            if (tcpAddress == "auto") tcpAddress.clear();
        } else if (std::strcmp(argv[i], "--usb") == 0 && hasValue) {
            usbPath = argv[++i];
        } else if (std::strcmp(argv[i], "--show-display") == 0) {
            showDisplay = true;
        } else if (std::strcmp(argv[i], "--control") == 0 && hasValue) {
            controlPath = argv[++i];
        } else if (std::strcmp(argv[i], "--render") == 0 && hasValue) {
            renderPath = argv[++i];
        } else if (std::strcmp(argv[i], "--picture") == 0 && hasValue) {
            pictureFolder = argv[++i];
        } else if (std::strcmp(argv[i], "--device") == 0 && hasValue) {
            deviceName = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "possim: unknown argument '" << argv[i] << "'\n" << kUsage;
            return 2;
        }
    }
    if (tcp && !usbPath.empty()) {
        std::cerr << "possim: --tcp and --usb cannot be combined (the printer has one front)\n"
                  << kUsage;
        return 2;
    }
    if (showDisplay && usbPath.empty()) {
        std::cerr << "possim: --show-display needs --usb (the display is on its display pipe)\n"
                  << kUsage;
        return 2;
    }
    // Shared, because the USB and network fronts are each given the printer.
    auto printer = std::make_shared<sim::Printer>();
    std::string error;
    if (!logPath.empty() && !printer->OpenLog(logPath, &error)) return Fail(error);
    if (!deviceName.empty()) {
        sim::DeviceModel model;
        // SetLayout runs only when the device entry was read; either failure leaves its reason in
        // error.
        if (!sim::ModelFromDeviceEntry(deviceName, &model, &error) ||
            !printer->SetLayout(model.layout, &error)) {
            return Fail(error);
        }
        sim::Identity identity = printer->GetIdentity();
        if (!model.codePage.empty()) identity.codePage = model.codePage;
        // A model with label paper sets bit 2 (0x04) of the type ID the printer answers.
        if (model.label) identity.type |= 0x04;
        if (!printer->SetIdentity(identity, &error)) return Fail(error);
    }
    // The rendering at the end; a file that cannot be written fails the run.
    const auto finish = [&](int status) {
        if (!renderPath.empty() && !printer->WriteRendering(renderPath, &error)) {
            return Fail(error);
        }
        if (!pictureFolder.empty() && !printer->WritePictures(pictureFolder, &error)) {
            return Fail(error);
        }
        return status;
    };
    // Console-only mode: no signal descriptor and no sockets; the console runs on standard input
    // until it ends or quits.
    if (!tcp && usbPath.empty() && controlPath.empty()) {
        return finish(sim::RunConsole(*printer, std::cin, std::cout, options));
    }

    // The signals that end the program are taken through a descriptor, in every thread.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    // Blocking these signals before any front thread starts makes the threads inherit the mask, so
    // the signals arrive only through the signalfd. A signal then ends the loop normally, and the
    // sockets are still removed and the rendering still written.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC);
    // Written to by a quit line from the control socket, so that it wakes the main poll.
    const int quit = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signals < 0 || quit < 0) return Fail(std::string("signalfd: ") + std::strerror(errno));

    sim::ConsoleSink console(std::cout, options.trace);
    std::unique_ptr<sim::NetFront> front;
    // Only the front's thread, which feeds the display, touches it; it outlives the front.
    std::string shownScreen;
    std::unique_ptr<sim::UsbFront> usbFront;
    if (!usbPath.empty()) {
        usbFront = std::make_unique<sim::UsbFront>(printer);
        usbFront->monitor = &console;
        if (showDisplay) {
            // The screen once per write that changed it, as "= " lines.
            sim::Display& display = usbFront->Display();
            // The listener compares the framed text, cursor line included, with what it last
            // printed. A write that changes neither the screen nor the cursor prints nothing.
            display.SetListener([&display, &console, &shownScreen] {
                const sim::DisplayState s = display.State();
                std::string text = "= display cursor=" + std::to_string(s.cursorRow) + "," +
                                   std::to_string(s.cursorColumn);
                for (const std::string& row : display.FramedRows()) text += "\n= " + row;
                if (text == shownScreen) return;
                shownScreen = text;
                console.Line(text);
            });
        }
        if (!usbFront->Start(usbPath, &error)) return Fail(error);
    } else if (tcp) {
        front = std::make_unique<sim::NetFront>(printer);
        front->monitor = &console;
        sim::NetOptions net;
        net.address = tcpAddress;
        if (!front->Start(net, &error)) return Fail(error);
    } else if (!printer->Attach(&console)) {
        return Fail("the printer is connected elsewhere");
    }
    // Lines go to the running front when there is one, so it can answer them; otherwise they go
    // straight to the printer.
    const auto control = [&](const std::string& line) {
        if (usbFront) return usbFront->Control(line);
        return front ? front->Control(line) : printer->Control(line);
    };

    sim::ControlSocket socket([&](const std::string& line) -> std::string {
        if (sim::IsQuitLine(line)) {
            const uint64_t one = 1;
            // Adds 1 to the eventfd counter, which makes the main poll report it readable. The
            // reply "ok" is returned before the program ends.
            [[maybe_unused]] ssize_t n = ::write(quit, &one, sizeof one);
            return "ok";
        }
        return control(line);
    });
    // Fronts already started are stopped before exit, so the USB front's sockets are not left
    // behind.
    if (!controlPath.empty() && !socket.Start(controlPath, &error)) {
        if (front) front->Stop();
        if (usbFront) usbFront->Stop();
        return Fail(error);
    }

    // For example "possim: listening on ADDR:9100 (status 3289), control PATH"; the comma appears
    // only when a front part comes before the control part.
    std::string ready = "possim:";
    if (front) {
        ready += " listening on " + front->Address() + ":" + std::to_string(front->DataPort()) +
                 " (status " + std::to_string(front->StatusPort()) + ")";
    }
    if (usbFront) {
        ready += " usb device " + usbPath + " (printer pipe " +
                 usbFront->SocketPath(usb::kPrinterPipe) + ", display pipe " +
                 usbFront->SocketPath(usb::kDisplayPipe) + ")";
    }
    if (!controlPath.empty()) {
        ready += std::string(front || usbFront ? "," : "") + " control " + controlPath;
    }
    console.Line(ready);

    StdinLines input;
    bool stdinOpen = true;
    for (bool done = false; !done;) {
        // The array is rebuilt on each pass so revents start at zero. Once standard input has
        // ended, only the first two descriptors are polled, so a closed input such as /dev/null
        // does not end the run.
        pollfd fds[3] = {{signals, POLLIN, 0}, {quit, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, stdinOpen ? 3 : 2, kPollMs) < 0 && errno != EINTR) break;
        // A pending signal or quit event ends the loop; neither descriptor needs to be read, since
        // the program then exits.
        if ((fds[0].revents | fds[1].revents) & POLLIN) break;
        if (!stdinOpen || !fds[2].revents) continue;
        stdinOpen = input.Read();
        // Lines after a quit line in the same chunk are not run.
        for (std::string line; !done && input.Next(&line);) {
            // A line that TrimConsoleLine rejects is skipped and gets no answer.
            if (!sim::TrimConsoleLine(&line)) continue;
            done = sim::IsQuitLine(line);
            if (!done) console.Line(control(line));
        }
    }

    // The control socket stops first so no new lines arrive during teardown. The console is
    // detached only when it was attached directly.
    socket.Stop();
    if (usbFront) {
        usbFront->Stop();  // removes its sockets
    } else if (front) {
        front->Stop();
    } else {
        printer->Detach(&console);
    }
    // A signal or a quit both end with status 0 unless writing the rendering or pictures fails.
    return finish(0);
}
