// The local web host of the operator UI: boxes, dialogs and property sheets in a browser.
//
// It listens on 127.0.0.1 on a port the system picks, under a path with a random token
// (128 bits, made when the host is made): http://127.0.0.1:PORT/TOKEN/. The page is one
// self-contained HTML document; each operator action is one POST that answers with the
// new state. A box or dialog raised while a sheet is up shows over the sheet in the same
// page. Requests without the token, or whose Host is not this address, are refused.
//
// Requests are served only while a box, dialog or sheet is up, by the thread that shows
// it; a browser that comes between them waits until the next one. One box or sheet at a
// time per host, as in the terminal host.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/ui.h"

namespace plat {

class WebUi : public IOperatorUi {
  public:
    // `idle`: how long a sheet (or a box its page raised) waits for a request before it
    // is cancelled. `logFd`: where the address is announced when something is shown.
    explicit WebUi(std::chrono::milliseconds idle = kOperatorIdle, int logFd = 2);
    ~WebUi() override;
    WebUi(const WebUi&) = delete;
    WebUi& operator=(const WebUi&) = delete;

    // False when it could not listen (every box then answers as NullUi does).
    bool Listening() const;
    uint16_t Port() const;
    // "http://127.0.0.1:PORT/TOKEN/", or empty when not listening.
    std::string Url() const;

    int ShowMessage(const std::string& text, const std::string& caption, UINT type) override;
    int ShowDialog(const DialogSpec& spec) override;
    int RunSheet(PropertySheet& sheet) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat
