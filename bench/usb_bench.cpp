// The USB port driver against a plain local socket carrying the same bytes to the same
// printer engine: block throughput (64 KiB and 4 KiB blocks, 1 MiB queued per iteration).
//
//   Driver  CUsb on the device entry "Usb" (device number 1), whose device table entry
//           names the simulated device: queue, output thread, flow control (a status
//           request before each 1024-byte piece), the device protocol over a local socket
//           to the simulator's USB front, the printer engine parsing every byte. Done when
//           the last OutputDataComplete arrived.
//   Device  the same simulated device opened through the device seam, written in
//           1024-byte pieces from the benchmark's thread, with the same status request
//           before each piece: what the driver adds on top of the device protocol.
//   Plain   a Unix stream socket written in 1024-byte pieces; a reader thread hands what
//           it reads to a printer engine. Done when the last send returned.
//   Plain, answered
//           the same, but the reader answers each piece with one byte and the writer
//           waits for it: the exchange per piece that the device protocol has (a USB
//           write ends when the device took the data).
// Every run checks that the printer got every byte.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "bench/port_bench.h"
#include "platform/registry/registry.h"
#include "ports/usb/pipe_device.h"
#include "ports/usb/pipe_port.h"
#include "ports/usb/settings.h"
#include "ports/usb/usb.h"
#include "posframe/reginfo.h"
#include "sim/printer.h"
#include "sim/usb_front.h"

namespace {

constexpr size_t kBatchBytes = 1 << 20;  // queued per iteration
constexpr size_t kPiece = usb::PipePort::kPieceSize;

// A registry file, IPC prefix and folder of the run's own; the device entry "Usb" and the
// device table entry of device 1 naming the simulated device at Path().
class Env : public portbench::RunEnv {
  public:
    Env() : RunEnv("usbbench") {
        plat::reg::SetString(std::string(kServiceOposKey) + "\\POSPrinter\\Usb", "Port", "USB1");
        plat::reg::SetString(std::string(usb::kDeviceTableKey) + "\\QXUSB000", "PortName",
                             "sim:" + Path());
    }
    std::string Path() const { return (Dir() / "dev").string(); }
};

// The simulated printer behind its USB front, answering nothing (every byte is parsed).
class Device {
  public:
    Device() : printer_(std::make_shared<sim::Printer>()), front_(printer_) {
        printer_->Control("mute on");
    }
    bool Start(const std::string& path, std::string* error) { return front_.Start(path, error); }
    uint64_t Received() const { return front_.Stats(usb::kPrinterPipe).written; }

  private:
    std::shared_ptr<sim::Printer> printer_;
    sim::UsbFront front_;
};

// A Unix stream socket pair; the reader hands everything to a printer engine, and with
// `answer` sends one byte back for every kPiece bytes.
class PlainPeer {
  public:
    explicit PlainPeer(bool answer) : printer_(std::make_shared<sim::Printer>()) {
        printer_->Control("mute on");
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        writer_ = fds[0];
        reader_ = fds[1];
        thread_ = std::thread([this, answer] {
            std::string buf(64 << 10, '\0');
            for (;;) {
                const ssize_t n = ::recv(reader_, buf.data(), buf.size(), 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                printer_->Receive(std::string_view(buf.data(), static_cast<size_t>(n)));
                const uint64_t before = received_ / kPiece;
                received_ += static_cast<uint64_t>(n);
                if (answer) {
                    const std::string ack(received_ / kPiece - before, '\x06');
                    if (!ack.empty()) ::send(reader_, ack.data(), ack.size(), MSG_NOSIGNAL);
                }
            }
        });
    }
    ~PlainPeer() {
        if (writer_ >= 0) ::shutdown(writer_, SHUT_WR);
        if (thread_.joinable()) thread_.join();
        if (writer_ >= 0) ::close(writer_);
        if (reader_ >= 0) ::close(reader_);
    }
    int Fd() const { return writer_; }
    uint64_t Received() const { return received_; }

  private:
    std::shared_ptr<sim::Printer> printer_;
    int writer_ = -1, reader_ = -1;
    std::atomic<uint64_t> received_{0};
    std::thread thread_;
};

// Starts the simulated device at the run's path; false after SkipWithError.
bool Started(benchmark::State& state, const Env& env, Device& device) {
    std::string error;
    if (device.Start(env.Path(), &error)) return true;
    state.SkipWithError(("device: " + error).c_str());
    return false;
}

void BM_DriverBlocks(benchmark::State& state) {
    Env env;
    Device device;
    if (!Started(state, env, device)) return;
    CUsb driver;
    auto svc = plat::ComPtr<portbench::CountingSvc>::Adopt(new portbench::CountingSvc);
    PortOpenOptions options;
    if (driver.PortOpen("Usb", svc.get(), options) != PD_OK ||
        driver.PortPowerStatus(svc.get()) != PD_PS_ONLINE) {
        state.SkipWithError("PortOpen: the device was not reached");
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0));
    const size_t blocks = kBatchBytes / size;
    const std::string block(size, '\0');
    uint64_t queued = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < blocks; ++i) {
            if (driver.PortOutputData(block, 1, svc.get(), 0, 1, 1, 0) != PD_OK) {
                state.SkipWithError("PortOutputData refused a block");
                driver.PortClose(svc.get());
                return;
            }
        }
        queued += blocks;
        if (!svc->WaitCompletions(queued)) {
            state.SkipWithError("blocks did not complete");
            driver.PortClose(svc.get());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(queued * size));
    if (!portbench::PeerGot(device, queued * size))
        state.SkipWithError("the device did not get every byte");
    driver.PortClose(svc.get());
}

void BM_DeviceBlocks(benchmark::State& state) {
    Env env;
    Device device;
    if (!Started(state, env, device)) return;
    const std::string name = "sim:" + env.Path();
    usb::OpenError openError = usb::OpenError::kNone;
    std::unique_ptr<usb::PipeDevice> pipe = usb::Opener().Open(name, usb::kPrinterPipe, &openError);
    if (!pipe || !pipe->SetTimeouts(500, 500)) {
        state.SkipWithError("the device did not open");
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0));
    const size_t blocks = kBatchBytes / size;
    const std::string block(size, '\0');
    uint64_t sent = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < blocks; ++i) {
            for (size_t off = 0; off < size; off += kPiece) {
                uint16_t word = 0;
                if (!pipe->Status(&word) || (word & usb::kStatusBusy) ||
                    pipe->Write(block.data() + off, std::min(kPiece, size - off)) !=
                        usb::IoError::kNone) {
                    state.SkipWithError("the device refused a piece");
                    return;
                }
            }
        }
        sent += blocks * size;
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent));
    if (!portbench::PeerGot(device, sent)) state.SkipWithError("the device did not get every byte");
}

// range(1): 1 waits for the answer to each piece.
void BM_PlainBlocks(benchmark::State& state) {
    const bool answered = state.range(1) != 0;
    PlainPeer peer(answered);
    if (peer.Fd() < 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0));
    const size_t blocks = kBatchBytes / size;
    const std::string block(size, '\0');
    uint64_t sent = 0;
    char ack = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < blocks; ++i) {
            for (size_t off = 0; off < size; off += kPiece) {
                const size_t n = std::min(kPiece, size - off);
                if (::send(peer.Fd(), block.data() + off, n, MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(n) ||
                    (answered && ::recv(peer.Fd(), &ack, 1, 0) != 1)) {
                    state.SkipWithError("the exchange failed");
                    return;
                }
            }
        }
        sent += blocks * size;
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent));
    if (!portbench::PeerGot(peer, sent)) state.SkipWithError("the printer did not get every byte");
}

void BlockArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("block")->Arg(65536)->Arg(4096);
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}
void PlainArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"block", "answered"});
    b->Args({65536, 0})->Args({4096, 0})->Args({65536, 1})->Args({4096, 1});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DriverBlocks)->Apply(BlockArgs);
BENCHMARK(BM_DeviceBlocks)->Apply(BlockArgs);
BENCHMARK(BM_PlainBlocks)->Apply(PlainArgs);

}  // namespace

BENCHMARK_MAIN();
