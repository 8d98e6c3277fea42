/*
 * Runs the daemon's single-threaded poll loop. Key events from an InputSource are fed into one
 * Framer, and its output goes either to the TypingSink as passed-through keys or to hook clients
 * connected over a SOCK_SEQPACKET Unix socket. Each client message is one request (open, clear,
 * start, count), and Serve answers it. A client's successful open gives it a Profile, and Rebuild
 * folds clients with the same entry into one framer profile, remembering the first such client in
 * profileOwner_. Handle maps each burst's profile index back to that owner's entry and sends it to
 * every opened client of that entry, while framer deadlines set the poll timeout on an injectable
 * clock.
 */
#include "wedge/hookd/server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wedge/hook/devinf.h"
#include "wedge/hook/wire.h"

namespace wedge::hookd {
namespace {

// Microseconds on CLOCK_MONOTONIC: 12 s and 345678 ns give 12000345. This is the clock used when
// the constructor gets none.
uint64_t MonotonicUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Two opens name the same entry when the class, the raw DevInf bytes and both gaps match. The key
// sequence is left out, so hooks that differ only in it share one framer profile, and Handle still
// gives each its own position code.
bool SameEntry(const hook::OpenArgs& a, const hook::OpenArgs& b) {
    return a.devClass == b.devClass && std::memcmp(&a.devInf, &b.devInf, sizeof a.devInf) == 0 &&
           a.timeInf.TimeCharToChar == b.timeInf.TimeCharToChar &&
           a.timeInf.TimeCharToCharByMSR == b.timeInf.TimeCharToCharByMSR;
}

}  // namespace

// Turns a keylock burst into a code. An empty burst gives -1. Up to nine digits are read as a
// number n: if 1 <= n <= sequence length, the code is the sequence byte at n-1, otherwise n
// itself. Anything else gives the first character's byte. With sequence {3, 2, 1}, "1" gives 3,
// "4" gives 4, "0" gives 0 and "1A" gives '1'.
int32_t PositionCode(const std::string& chars, const std::string& keySequence) {
    if (chars.empty()) return -1;
    // Nine digits keep stol's value below 10^9, inside int32. A tenth digit makes the burst fall
    // through to the first-character code, so "1234567890" gives '1'.
    if (chars.size() <= 9 &&
        std::all_of(chars.begin(), chars.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const long typed = std::stol(chars);
        if (typed >= 1 && static_cast<size_t>(typed) <= keySequence.size())
            return static_cast<uint8_t>(keySequence[static_cast<size_t>(typed - 1)]);
        return static_cast<int32_t>(typed);
    }
    return static_cast<uint8_t>(chars[0]);
}

namespace {}  // namespace

// One connection. opened is set only by a successful open, args keep the open as sent for
// SameEntry comparisons, and profileIndex is assigned by Rebuild.
struct HookServer::Client {
    plat::UniqueFd fd;
    bool opened = false;
    hook::OpenArgs args;
    Profile profile;
    size_t profileIndex = 0;
};

// One read() is parsed into events; a partial event stays in stream_ for the next read. True means
// the source is alive: either data came, or EAGAIN said nothing is there now. EOF or any other
// error gives false, which Run treats as the device being gone.
bool StreamSource::Read(std::vector<KeyEvent>* out) {
    uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd_.Get(), buf, sizeof buf);
        if (n > 0) {
            stream_.Add(buf, static_cast<size_t>(n), out);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

plat::UniqueFd ListenAt(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    // sun_path needs room for the terminating NUL, which the zeroed addr supplies, so the path
    // must be strictly shorter than the field.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        *error = "socket path \"" + path + "\" is empty or too long";
        return {};
    }
    plat::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) {
        *error = "socket: " + plat::ErrnoText(errno);
        return {};
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    struct stat st {};
    // Only a leftover socket is removed; any other file at the path stays, and bind fails on it.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    // With umask 0177 the socket file is created as 0600, so only this user can connect. The old
    // mask is put back right after bind.
    const mode_t old = ::umask(0177);
    const int rc = ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    // The backlog bounds pending connections only; Accept applies kMaxClients to accepted ones.
    if (rc != 0 || ::listen(fd.Get(), 16) != 0) {
        *error = path + ": " + plat::ErrnoText(errno);
        return {};
    }
    return fd;
}

// An empty nowUs falls back to MonotonicUs; the tests pass a clock that follows the recorded
// events' own times.
HookServer::HookServer(plat::UniqueFd listenFd, InputSource* input, TypingSink* typing,
                       std::function<uint64_t()> nowUs)
    : listenFd_(std::move(listenFd)),
      input_(input),
      typing_(typing),
      nowUs_(nowUs ? std::move(nowUs) : MonotonicUs) {}

HookServer::~HookServer() = default;

// Returns 0 when woken through wake_, and 1 on a poll error or when the input source ends. The
// pollfd list is rebuilt each turn with fixed slots: 0 wake, 1 input, 2 listener, 3+i client i.
int HookServer::Run() {
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({wake_.Fd(), POLLIN, 0});
        fds.push_back({input_->Fd(), POLLIN, 0});
        fds.push_back({listenFd_.Get(), POLLIN, 0});
        for (const auto& c : clients_) fds.push_back({c->fd.Get(), POLLIN, 0});
        int timeoutMs = -1;
        if (auto deadline = framer_.DeadlineUs()) {
            const uint64_t now = nowUs_();
            // Rounds down to milliseconds and adds one, so poll wakes after rather than just
            // before the deadline: 2500 µs ahead gives 2500/1000 + 1 = 3 ms. The wait is capped at
            // 60 s, and a deadline already passed polls with 0.
            timeoutMs =
                *deadline < now
                    ? 0
                    : static_cast<int>(std::min<uint64_t>((*deadline - now) / 1000 + 1, 60000));
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "kavro-hookd: poll: %s\n", plat::ErrnoText(errno).c_str());
            return 1;
        }
        if (fds[0].revents != 0) return 0;
        FrameOutput out;
        // Expiry runs on every wake, whichever fd woke the loop, so a wake from the timeout alone
        // still cuts a burst.
        framer_.Expire(nowUs_(), &out);
        Handle(out);
        if (fds[1].revents != 0) {
            std::vector<KeyEvent> events;
            const bool more = input_->Read(&events);
            for (const KeyEvent& e : events) {
                FrameOutput o;
                framer_.Feed(e, &o);
                Handle(o);
            }
            if (!more) {
                FrameOutput o;
                // Expiring at UINT64_MAX ends any burst under way, so it is reported and its keys
                // settled before the loop gives up.
                framer_.Expire(UINT64_MAX, &o);
                Handle(o);
                return 1;
            }
        }
        // Clients in the order polled; a connection that ended is dropped with its hook.
        bool changed = false;
        // The client slots are read before any erase or accept, so fds[3 + i] still matches
        // clients_[i]. A failed Serve closes that fd, which marks it for the erase below.
        for (size_t i = 0; i < clients_.size(); ++i) {
            if (fds[3 + i].revents == 0) continue;
            const bool wasOpen = clients_[i]->opened;
            if (!Serve(*clients_[i])) {
                // Losing an opened client, or a client becoming opened, changes the served entries
                // and needs a Rebuild.
                changed = changed || wasOpen;
                clients_[i]->fd.Reset();
            } else {
                changed = changed || clients_[i]->opened != wasOpen;
            }
        }
        clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                      [](const auto& c) { return !c->fd.Valid(); }),
                       clients_.end());
        if (changed) Rebuild();
        // Accept comes last, so new clients join the poll set on the next turn, after the slot
        // indices above are used up.
        if (fds[2].revents != 0) Accept();
    }
}

// Takes every pending connection until accept4 fails; the listener is non-blocking, so EAGAIN ends
// the loop. Past kMaxClients, the new fd goes out of scope at once and is closed.
void HookServer::Accept() {
    for (;;) {
        plat::UniqueFd fd(
            ::accept4(listenFd_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.Valid()) return;
        if (clients_.size() >= kMaxClients) continue;  // closed at once
        auto c = std::make_unique<Client>();
        c->fd = std::move(fd);
        clients_.push_back(std::move(c));
    }
}

bool HookServer::Serve(Client& c) {
    // Sized for the largest open, with its key sequence.
    uint8_t buf[hook::kWireOpenSize + 2 + hook::kMaxKeySequence];
    const ssize_t n = ::recv(c.fd.Get(), buf, sizeof buf, MSG_DONTWAIT);
    // False drops the connection: a receive error other than EAGAIN/EINTR, the peer closing, an
    // unknown type, or a malformed start or count.
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    std::string reply;
    switch (buf[0]) {
        case hook::kWireOpen: {
            hook::OpenArgs args;
            hook::KeyTables tables;
            // A second open on the same connection is refused. A failed open still gets an Opened
            // reply with status 1, and the connection stays, not opened.
            const bool ok = !c.opened && hook::DecodeOpen(buf, static_cast<size_t>(n), &args) &&
                            hook::ParseDevInf(args.devInf, &tables);
            reply.push_back(static_cast<char>(hook::kWireOpened));
            hook::PutI32(&reply, ok ? 0 : 1);
            // Carries the position code of the last keylock burst under this open's own key
            // sequence, or -1 if none has come yet.
            hook::PutI32(&reply, PositionCode(keyChars_, args.keySequence));
            if (ok) {
                c.opened = true;
                c.args = args;
                c.profile.tables = std::move(tables);
                // 0 is no usable gap: the entry's default.
                c.profile.keyGapMs = args.timeInf.TimeCharToChar != 0 ? args.timeInf.TimeCharToChar
                                                                      : kDefaultTimeCharToChar;
                c.profile.dataGapMs = args.timeInf.TimeCharToCharByMSR != 0
                                          ? args.timeInf.TimeCharToCharByMSR
                                          : kDefaultTimeCharToChar;
            }
            break;
        }
        // Clears the one shared framer, whichever hook asked, and sends no reply. A malformed or
        // unopened clear is ignored rather than ending the connection.
        case hook::kWireClearBuf:
            if (n == 1 && c.opened) {
                FrameOutput out;
                framer_.Clear(&out);
                Handle(out);
            }
            return true;
        // Echoes the 4 bytes of payload back; the daemon itself keeps no started state.
        case hook::kWireStart:
            if (n != 5 || !c.opened) return false;
            reply.push_back(static_cast<char>(hook::kWireStarted));
            reply.append(reinterpret_cast<const char*>(buf + 1), 4);
            break;
        // The count includes the asking client if it is opened.
        case hook::kWireCount:
            if (n != 1) return false;
            reply.push_back(static_cast<char>(hook::kWireCountIs));
            hook::PutI32(&reply, static_cast<int32_t>(std::count_if(
                                     clients_.begin(), clients_.end(),
                                     [](const auto& x) { return x->fd.Valid() && x->opened; })));
            break;
        default:
            return false;  // a peer that speaks something else is let go
    }
    Send(c, reply);
    return true;
}

// Gives each opened client the index of the first client with the same entry, so the order of
// clients_ decides which client owns a profile. profileOwner_ is rebuilt even when the framer is
// kept, because an old owner may just have been erased and Handle dereferences these pointers.
void HookServer::Rebuild() {
    std::vector<Profile> profiles;
    profileOwner_.clear();
    for (const auto& c : clients_) {
        if (!c->opened || !c->fd.Valid()) continue;
        auto same = std::find_if(profileOwner_.begin(), profileOwner_.end(),
                                 [&](Client* o) { return SameEntry(o->args, c->args); });
        if (same != profileOwner_.end()) {
            c->profileIndex = static_cast<size_t>(same - profileOwner_.begin());
            continue;
        }
        c->profileIndex = profiles.size();
        profiles.push_back(c->profile);
        profileOwner_.push_back(c.get());
    }
    // The same entries as before keep the framer as it is: a hook opened or closed with
    // an entry already served must not cut off a swipe under way.
    std::vector<hook::OpenArgs> entries;
    for (Client* o : profileOwner_) entries.push_back(o->args);
    // Entries are compared in order; a change in count or content hands the framer new profiles.
    const bool same = entries.size() == entries_.size() &&
                      std::equal(entries.begin(), entries.end(), entries_.begin(), SameEntry);
    entries_ = std::move(entries);
    if (same) return;
    FrameOutput out;
    // Whatever SetProfiles puts into out is delivered at once.
    framer_.SetProfiles(std::move(profiles), &out);
    Handle(out);
}

// Typing goes out first, then each burst; a burst whose profile index has no owner is skipped. out
// is cleared at the end so callers can reuse it.
void HookServer::Handle(FrameOutput& out) {
    if (!out.pass.empty()) typing_->Emit(out.pass);
    for (const Burst& b : out.bursts) {
        if (b.profile >= profileOwner_.size()) continue;
        const hook::OpenArgs& entry = profileOwner_[b.profile]->args;
        std::string packet;
        const bool keylock = entry.devClass == DEV_CLASS_KEYLOCK;
        if (keylock) {
            // Keylock bursts that were cut off or are empty send nothing. A complete one is kept
            // in keyChars_ to answer later opens.
            if (!b.complete || b.chars.empty()) continue;
            keyChars_ = b.chars;
        } else {
            packet.push_back(static_cast<char>(hook::kWireRecord));
            // The MSR record is encoded once, and the same packet goes to every hook of the entry.
            hook::EncodeRecord(BurstRecord(b), &packet);
        }
        for (const auto& c : clients_) {
            if (!c->opened || !c->fd.Valid() || !SameEntry(c->args, entry)) continue;
            if (keylock) {  // each hook's own key sequence names the code
                packet.assign(1, static_cast<char>(hook::kWireKey));
                hook::PutI32(&packet, PositionCode(b.chars, c->args.keySequence));
            }
            Send(*c, packet);
        }
    }
    out = FrameOutput{};
}

// A failed send other than EAGAIN is only logged; the connection stays until Serve's next recv
// ends it.
void HookServer::Send(Client& c, const std::string& packet) {
    // Never blocks: a client that does not read loses records, typing goes on.
    if (::send(c.fd.Get(), packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
        errno != EAGAIN)
        std::fprintf(stderr, "kavro-hookd: a hook client: %s\n", plat::ErrnoText(errno).c_str());
}

}  // namespace wedge::hookd
