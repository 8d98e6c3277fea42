// The hook daemon's loop: key events from an input source through the framer, typing out
// to a sink, records to the hook clients on a local SOCK_SEQPACKET socket.
//
// Each connection that opens a hook (wedge/hook/wire.h) adds its device entry's profile
// to the framer (identical entries share one); a burst goes to the hooks whose entry
// framed it: an MSR hook gets the track record, a keylock hook the position code (see
// PositionCode: the number typed, through the hook's key sequence). Whether a hook delivers
// is the client's business (Start/Stop); the daemon takes the burst away from typing as
// long as any hook is open. With no hook open every key passes at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/posix.h"
#include "wedge/hook/backend.h"
#include "wedge/hookd/framing.h"

namespace wedge::hookd {

class InputSource {
  public:
    virtual ~InputSource() = default;
    virtual int Fd() const = 0;
    // Reads what is ready; false once the source has ended.
    virtual bool Read(std::vector<KeyEvent>* out) = 0;
};

class TypingSink {
  public:
    virtual ~TypingSink() = default;
    virtual void Emit(const std::vector<KeyEvent>& events) = 0;
};

// Raw struct input_event records from a descriptor (a pipe, a recording).
class StreamSource : public InputSource {
  public:
    explicit StreamSource(plat::UniqueFd fd) : fd_(std::move(fd)) {}
    int Fd() const override { return fd_.Get(); }
    bool Read(std::vector<KeyEvent>* out) override;

  private:
    plat::UniqueFd fd_;
    EventStream stream_;
};

// A bound, listening SOCK_SEQPACKET socket at `path` (0600; a stale file is replaced).
plat::UniqueFd ListenAt(const std::string& path, std::string* error);

inline constexpr size_t kMaxClients = 64;

class HookServer {
  public:
    // `nowUs`: the clock the events' times are on (default CLOCK_MONOTONIC).
    HookServer(plat::UniqueFd listenFd, InputSource* input, TypingSink* typing,
               std::function<uint64_t()> nowUs = {});
    ~HookServer();

    // Serves until Stop (0) or until the input ends (1).
    int Run();
    // Ends Run; safe from a signal handler and from any thread.
    void Stop() const { wake_.Signal(); }

  private:
    struct Client;
    void Accept();
    bool Serve(Client& c);  // false: the connection ended
    void Rebuild();
    void Handle(FrameOutput& out);
    void Send(Client& c, const std::string& packet);

    plat::UniqueFd listenFd_;
    InputSource* const input_;
    TypingSink* const typing_;
    std::function<uint64_t()> nowUs_;
    plat::WakeFd wake_;
    Framer framer_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<Client*> profileOwner_;    // the first open hook of each profile
    std::vector<hook::OpenArgs> entries_;  // the entries the framer's profiles came from
    std::string keyChars_;                 // the last keylock burst's characters
};

// The position code of a keylock burst for a hook with `keySequence`: a number typed,
// n, is the sequence's byte n (1-based) when the sequence has one, else n itself; any
// other burst is its first character's code; nothing typed is -1.
int32_t PositionCode(const std::string& chars, const std::string& keySequence);

}  // namespace wedge::hookd
