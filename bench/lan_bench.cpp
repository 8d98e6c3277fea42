// The network port driver against a plain socket doing the same work on the same kind of
// peer: block throughput (64 KiB and 4 KiB blocks, written in 4096-byte pieces through a
// 4096-byte send buffer) and the round trip of a 3-byte block answered with one byte.
//
// Peers (the "peer" argument):
//   0 sink       a TCP sink on the printer's data port that reads in large chunks and
//                throws the bytes away; the simulated printer's network front beside it
//                on the same address answers the status exchange only
//   1 simulator  the simulated printer's network front takes the data as well, and its
//                engine parses every byte
// Output counts as done once every byte was handed to the kernel: for the driver when
// OutputDataComplete arrives, for the plain socket when its last send returned.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/port_bench.h"
#include "platform/registry/registry.h"
#include "ports/lan/lan_port.h"
#include "posframe/reginfo.h"
#include "sim/net_front.h"
#include "sim/printer.h"

namespace {

constexpr DWORD kOutputBuf = 4096;
constexpr size_t kBatchBytes = 1 << 20;         // queued per iteration of the throughput runs
const std::string kRequest("\x10\x04\x01", 3);  // real-time status: the printer answers 1 byte

enum PeerKind { kSink = 0, kSimulator = 1 };

// A registry file and IPC prefix of the run's own, with the device entry "Lan" for the
// printer at `address` and the status exchange on any free local port.
class Env : public portbench::RunEnv {
  public:
    Env() : RunEnv("lanbench") {}
    void Entry(const std::string& address) {
        const std::string product =
            std::string(kProductKey) + "\\" + CRegistryInfo::PrimaryConfig();
        plat::reg::SetDword(product, "StatusLocalPort", 0);
        const std::string entry = std::string(kServiceOposKey) + "\\POSPrinter\\Lan";
        plat::reg::SetString(entry, "Port", "NET" + address);
        plat::reg::SetDword(entry, "OutputBuf", kOutputBuf);
    }
};

void CloseFd(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

sockaddr_in SocketAddress(const std::string& address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    return sa;
}

// A loopback address for attempt `n` of this process, away from 127.0.0.1.
std::string CandidateAddress(int n) {
    const uint32_t v = (static_cast<uint32_t>(getpid()) * 131u + static_cast<uint32_t>(n) + 7777u) %
                       (250u * 256u * 254u);
    return "127." + std::to_string(v / (256 * 254) + 1) + "." + std::to_string(v / 254 % 256) +
           "." + std::to_string(v % 254 + 1);
}

// Takes connections on address:port and reads everything into a 256 KiB buffer; with
// `answer`, sends one byte back for every three received on a connection.
class TcpSink {
  public:
    ~TcpSink() { Stop(); }

    bool Start(const std::string& address, uint16_t port, bool answer) {
        const int one = 1;
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (listen_ < 0 || wake_ < 0) return Fail();
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in sa = SocketAddress(address, port);
        if (::bind(listen_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(listen_, 8) != 0) {
            return Fail();
        }
        answer_ = answer;
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Stop() {
        if (thread_.joinable()) {
            stop_ = true;
            const uint64_t v = 1;
            [[maybe_unused]] ssize_t n = ::write(wake_, &v, sizeof v);
            thread_.join();
        }
        CloseFd(&listen_);
        CloseFd(&wake_);
    }

    uint64_t Received() const { return received_.load(); }

  private:
    struct Conn {
        int fd;
        uint64_t count;  // bytes received
    };

    bool Fail() {
        CloseFd(&listen_);
        CloseFd(&wake_);
        return false;
    }

    void Run() {
        std::vector<char> buf(256 << 10);
        std::vector<Conn> conns;
        std::vector<pollfd> fds;
        while (!stop_) {
            fds.clear();
            fds.push_back({wake_, POLLIN, 0});
            fds.push_back({listen_, POLLIN, 0});
            for (const Conn& c : conns) fds.push_back({c.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
            for (size_t i = 0; i < conns.size(); ++i) {
                if (!fds[i + 2].revents) continue;
                Conn& c = conns[i];
                const ssize_t n = ::recv(c.fd, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n > 0) {
                    received_ += static_cast<uint64_t>(n);
                    const uint64_t before = c.count / 3;
                    c.count += static_cast<uint64_t>(n);
                    if (answer_ && c.count / 3 > before) {
                        const std::string reply(c.count / 3 - before, '\x12');
                        ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    CloseFd(&c.fd);
                }
            }
            conns.erase(
                std::remove_if(conns.begin(), conns.end(), [](const Conn& c) { return c.fd < 0; }),
                conns.end());
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0) conns.push_back({fd, 0});
            }
        }
        for (Conn& c : conns) CloseFd(&c.fd);
    }

    int listen_ = -1, wake_ = -1;
    bool answer_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> received_{0};
    std::thread thread_;
};

// The printer at the other end, on a loopback address of its own, data on port 9100.
class Peer {
  public:
    Peer() : printer_(std::make_shared<sim::Printer>()), front_(printer_) {
        front_.onReceive = [this](const uint8_t*, size_t n) { frontReceived_ += n; };
    }

    // With `answer` the printer sends one byte for each 3-byte request.
    bool Start(PeerKind kind, bool answer, std::string* error) {
        kind_ = kind;
        if (kind == kSimulator) {
            printer_->Control(answer ? "mute off" : "mute on");
            return front_.Start(sim::NetOptions{}, error);
        }
        // The sink takes the data port; the front's own data port is a free one nobody uses.
        printer_->Control("mute on");
        for (int attempt = 0; attempt < 64; ++attempt) {
            const std::string address = CandidateAddress(attempt);
            if (!sink_.Start(address, CLanPort::kDataPort, answer)) continue;
            sim::NetOptions options;
            options.address = address;
            options.dataPort = 0;
            if (front_.Start(options, error)) return true;
            sink_.Stop();
        }
        *error = "no free loopback address for the sink";
        return false;
    }

    std::string Address() const { return front_.Address(); }
    uint16_t DataPort() const { return kind_ == kSink ? CLanPort::kDataPort : front_.DataPort(); }
    uint64_t Received() const { return kind_ == kSink ? sink_.Received() : frontReceived_.load(); }

  private:
    PeerKind kind_ = kSink;
    std::shared_ptr<sim::Printer> printer_;
    sim::NetFront front_;
    TcpSink sink_;
    std::atomic<uint64_t> frontReceived_{0};
};

// The driver on the device entry "Lan" with one registered service object.
class Driver {
  public:
    ~Driver() {
        if (open_) port.PortClose(svc.get());
    }
    bool Open(std::string* error) {
        PortOpenOptions options;
        options.readSize = 64;
        const LONG rc = port.PortOpen("Lan", svc.get(), options);
        open_ = rc == PD_OK;
        if (!open_ || port.Failed(svc.get()) || port.Stats().connection != 0) {
            *error = "PortOpen: " + std::to_string(rc) + (open_ ? " (printer not reached)" : "");
            return false;
        }
        return true;
    }

    plat::ComPtr<portbench::CountingSvc> svc =
        plat::ComPtr<portbench::CountingSvc>::Adopt(new portbench::CountingSvc);
    CLanPort port;

  private:
    bool open_ = false;
};

// A blocking plain socket to the peer with the driver's socket options.
int ConnectPlain(const Peer& peer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int sndbuf = kOutputBuf, on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const sockaddr_in sa = SocketAddress(peer.Address(), peer.DataPort());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Sets up the peer (and with `driver` the entry and the driver); false after SkipWithError.
bool Setup(benchmark::State& state, PeerKind kind, bool answer, Env& env, Peer& peer,
           Driver* driver) {
    std::string error;
    if (!peer.Start(kind, answer, &error)) {
        state.SkipWithError(("peer: " + error).c_str());
        return false;
    }
    if (!driver) return true;
    env.Entry(peer.Address());
    if (!driver->Open(&error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    return true;
}

// Throughput: 1 MiB of blocks of range(0) bytes queued at once, done when the last one
// completed.
void BM_DriverBlocks(benchmark::State& state) {
    Env env;
    Peer peer;
    Driver driver;
    if (!Setup(state, static_cast<PeerKind>(state.range(1)), false, env, peer, &driver)) return;
    const size_t size = static_cast<size_t>(state.range(0));
    const size_t blocks = kBatchBytes / size;
    const std::string block(size, '\0');
    uint64_t queued = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < blocks; ++i) {
            if (driver.port.PortOutputData(block, 1, driver.svc.get(), 0, 0, 1, 0) != PD_OK) {
                state.SkipWithError("PortOutputData refused a block");
                return;
            }
        }
        queued += blocks;
        if (!driver.svc->WaitCompletions(queued)) {
            state.SkipWithError("blocks did not complete");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(queued * size));
    if (!portbench::PeerGot(peer, queued * size))
        state.SkipWithError("the peer did not get every byte");
}

void BM_PlainBlocks(benchmark::State& state) {
    Env env;
    Peer peer;
    if (!Setup(state, static_cast<PeerKind>(state.range(1)), false, env, peer, nullptr)) return;
    const int fd = ConnectPlain(peer);
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0));
    const size_t blocks = kBatchBytes / size;
    const std::string block(size, '\0');
    uint64_t sent = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < blocks; ++i) {
            for (size_t off = 0; off < size; off += kOutputBuf) {
                if (!SendAll(fd, block.data() + off, std::min<size_t>(kOutputBuf, size - off))) {
                    state.SkipWithError("send failed");
                    ::close(fd);
                    return;
                }
            }
        }
        sent += blocks * size;
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent));
    if (!portbench::PeerGot(peer, sent)) state.SkipWithError("the peer did not get every byte");
    ::close(fd);
}

// Round trip: PortOutputData of a 3-byte block (awaitReply) until the DataUpdate of the
// printer's one-byte answer.
void BM_DriverRoundTrip(benchmark::State& state) {
    Env env;
    Peer peer;
    Driver driver;
    if (!Setup(state, static_cast<PeerKind>(state.range(0)), true, env, peer, &driver)) return;
    uint64_t answers = 0;
    for (auto _ : state) {
        if (driver.port.PortOutputData(kRequest, 1, driver.svc.get(), 0, 0, 1, 1) != PD_OK) {
            state.SkipWithError("PortOutputData refused a block");
            return;
        }
        if (!driver.svc->WaitData(++answers)) {
            state.SkipWithError("no answer");
            return;
        }
    }
}

void BM_PlainRoundTrip(benchmark::State& state) {
    Env env;
    Peer peer;
    if (!Setup(state, static_cast<PeerKind>(state.range(0)), true, env, peer, nullptr)) return;
    const int fd = ConnectPlain(peer);
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    char answer = 0;
    for (auto _ : state) {
        if (!SendAll(fd, kRequest.data(), kRequest.size()) || ::recv(fd, &answer, 1, 0) != 1) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    ::close(fd);
}

void BlockArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"block", "peer"});
    b->Args({65536, kSink})->Args({4096, kSink})->Args({65536, kSimulator});
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}
void RoundTripArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("peer")->Arg(kSink)->Arg(kSimulator);
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_DriverBlocks)->Apply(BlockArgs);
BENCHMARK(BM_PlainBlocks)->Apply(BlockArgs);
BENCHMARK(BM_DriverRoundTrip)->Apply(RoundTripArgs);
BENCHMARK(BM_PlainRoundTrip)->Apply(RoundTripArgs);

}  // namespace

BENCHMARK_MAIN();
