#include "wedge/hook/input_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/section/section.h"
#include "wedge/hook/gate.h"
#include "wedge/hook/wire.h"

namespace wedge::hook {
namespace {

constexpr uint64_t kReplyMs = 2000;
constexpr uint8_t kPoison = 0xDD;

plat::UniqueFd Connect(const std::string& path) {
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) return {};
    plat::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

// One packet within the reply time; its size, or -1.
ssize_t RecvReply(int fd, std::vector<uint8_t>* buf, int cancelFd = -1) {
    if (plat::WaitFd(fd, POLLIN, cancelFd, plat::SteadyNowMs() + kReplyMs) !=
        plat::WaitResult::kReady)
        return -1;
    return ::recv(fd, buf->data(), buf->size(), MSG_DONTWAIT);
}

}  // namespace

std::string HookdSocketPath() {
    const char* env = std::getenv(kHookdSocketEnv);
    if (env != nullptr && env[0] != '\0') return env;
    std::string folder, error;
    if (!plat::EnsureIpcFolder(&folder, &error)) return {};
    return folder + "/hookd.sock";
}

struct InputClient::Conn {
    plat::UniqueFd fd;
    plat::WakeFd wake;
    DeliveryGate gate;
    OpenArgs args;
    std::atomic<int32_t> keyPosition{-1};
    std::atomic<int32_t> err{kErrNone};
    std::atomic<bool> closing{false};
    std::thread reader;

    // The reader thread: records to the callbacks until the connection ends or Close.
    void Read() {
        std::vector<uint8_t> buf(1 + kMaxRecordBytes + 1);
        MsrRecord msr{};
        std::array<std::vector<uint8_t>, kMsrFields> fields;
        KeyRecord key = 0;
        while (!closing.load()) {
            pollfd fds[2] = {{fd.Get(), POLLIN, 0}, {wake.Fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents != 0) break;
            const ssize_t n = ::recv(fd.Get(), buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                if (!closing.load()) err.store(kErrLost);
                break;
            }
            const size_t len = static_cast<size_t>(n);
            if (buf[0] == kWireStarted && len == 5) {
                // Records before this answer were framed before the Start.
                gate.StartArmed(static_cast<uint32_t>(GetI32(buf.data() + 1)));
            } else if (buf[0] == kWireKey && len == 5) {
                key = GetI32(buf.data() + 1);
                keyPosition.store(key);
                if (args.devClass != DEV_CLASS_KEYLOCK) continue;
                const int32_t code = key;
                gate.Deliver([&] {
                    key = code;
                    args.cb1(args.ctx1, &key);
                    std::memset(&key, kPoison, sizeof key);
                });
            } else if (buf[0] == kWireRecord && args.devClass == DEV_CLASS_MSR) {
                TrackRecord r;
                if (!DecodeRecord(buf.data() + 1, len - 1, &r)) continue;
                HookCallback cb = r.Failed() ? args.cb2 : args.cb1;
                void* ctx = r.Failed() ? args.ctx2 : args.ctx1;
                if (cb == nullptr) continue;
                gate.Deliver([&] {
                    for (int i = 0; i < kMsrFields; ++i) {
                        fields[i].assign(r.data[i].begin(), r.data[i].end());
                        msr.len[i] = r.failCode[i] != 0 ? MsrFailedLen(r.failCode[i])
                                                        : static_cast<int32_t>(fields[i].size());
                        msr.data[i] = fields[i].data();
                    }
                    cb(ctx, &msr);
                    std::memset(&msr, kPoison, sizeof msr);
                    for (auto& f : fields) std::fill(f.begin(), f.end(), kPoison);
                });
            }
        }
    }
};

InputClient::InputClient(std::string socketPath)
    : socketPath_(socketPath.empty() ? HookdSocketPath() : std::move(socketPath)) {}

InputClient::~InputClient() {
    if (Current() != nullptr) Close();
}

bool InputClient::Fail(HookError e) {
    plat::MutexLock lock(mu_);
    err_ = e;
    return false;
}

std::shared_ptr<InputClient::Conn> InputClient::Current() {
    plat::MutexLock lock(mu_);
    return conn_;
}

bool InputClient::Open(const OpenArgs& args) {
    if (Current() != nullptr) return Fail(kErrState);
    if (!ValidOpenArgs(args)) return Fail(kErrBadArgument);
    auto conn = std::make_shared<Conn>();
    conn->args = args;
    conn->fd = Connect(socketPath_);
    if (!conn->fd.Valid()) return Fail(kErrConnect);
    const std::string hello = EncodeOpen(args);
    if (::send(conn->fd.Get(), hello.data(), hello.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(hello.size()))
        return Fail(kErrConnect);
    std::vector<uint8_t> buf(16);
    const ssize_t n = RecvReply(conn->fd.Get(), &buf);
    if (n != 9 || buf[0] != kWireOpened) return Fail(kErrConnect);
    if (GetI32(buf.data() + 1) != 0) return Fail(kErrRefused);
    conn->keyPosition.store(GetI32(buf.data() + 5));
    if (!conn->wake.Valid()) return Fail(kErrSystem);
    plat::MutexLock lock(mu_);
    if (conn_ != nullptr) {
        err_ = kErrState;
        return false;
    }
    // The thread keeps its connection alive: a callback may close and destroy the hook.
    conn->reader = std::thread([c = conn] { c->Read(); });
    conn_ = conn;
    last_ = conn;
    err_ = kErrNone;
    return true;
}

bool InputClient::Start() {
    auto conn = Current();
    if (conn == nullptr) return Fail(kErrState);
    // Delivery begins once the daemon answered, so no record framed before comes.
    const uint64_t arm = conn->gate.Arm();
    std::string packet(1, static_cast<char>(kWireStart));
    PutI32(&packet, static_cast<int32_t>(static_cast<uint32_t>(arm)));
    if (::send(conn->fd.Get(), packet.data(), packet.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(packet.size()))
        return Fail(kErrLost);
    // From a callback the answer comes after it returns.
    if (std::this_thread::get_id() == conn->reader.get_id()) return true;
    if (!conn->gate.WaitStarted(
            arm, std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyMs)))
        return Fail(conn->err.load() != kErrNone ? static_cast<HookError>(conn->err.load())
                                                 : kErrLost);
    return true;
}

bool InputClient::Stop() {
    auto conn = Current();
    if (conn == nullptr) return Fail(kErrState);
    conn->gate.Stop();
    return true;
}

bool InputClient::Close() {
    std::shared_ptr<Conn> conn;
    {
        plat::MutexLock lock(mu_);
        conn = std::move(conn_);
        conn_ = nullptr;
    }
    if (conn == nullptr) return Fail(kErrState);
    conn->gate.Stop();
    conn->closing.store(true);
    conn->wake.Signal();
    if (std::this_thread::get_id() == conn->reader.get_id())
        conn->reader.detach();  // inside a callback: the thread ends when it returns
    else
        conn->reader.join();
    ::shutdown(conn->fd.Get(), SHUT_RDWR);
    return true;
}

bool InputClient::ClearBuf() {
    auto conn = Current();
    if (conn == nullptr) return Fail(kErrState);
    const uint8_t op = kWireClearBuf;
    if (::send(conn->fd.Get(), &op, 1, MSG_NOSIGNAL) != 1) return Fail(kErrLost);
    return true;
}

int32_t InputClient::GetKeyPosition() {
    plat::MutexLock lock(mu_);
    return last_ != nullptr ? last_->keyPosition.load() : -1;
}

uint32_t InputClient::GetHookCnt() {
    // A connection of its own, which opens no hook: the reader thread keeps the other.
    plat::UniqueFd fd = Connect(socketPath_);
    if (!fd.Valid()) {
        Fail(kErrConnect);
        return 0;
    }
    const uint8_t op = kWireCount;
    std::vector<uint8_t> buf(16);
    if (::send(fd.Get(), &op, 1, MSG_NOSIGNAL) != 1 || RecvReply(fd.Get(), &buf) != 5 ||
        buf[0] != kWireCountIs) {
        Fail(kErrConnect);
        return 0;
    }
    return static_cast<uint32_t>(GetI32(buf.data() + 1));
}

int32_t InputClient::GetErr() {
    plat::MutexLock lock(mu_);
    if (last_ != nullptr && last_->err.load() != kErrNone) return last_->err.load();
    return err_;
}

}  // namespace wedge::hook
