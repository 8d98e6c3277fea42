// The second process of the cross-process window tests and benchmark (peer_protocol.h).
#include <cstdlib>

#include "platform/window/peer_protocol.h"

int main(int argc, char** argv) {
    // Exactly three arguments are needed: the window title, the name of the registered message and
    // the report window handle; any other count exits with 2.
    if (argc != 4) return 2;
    const UINT registered = RegisterWindowMessage(argv[2]);
    // Base 0 accepts decimal, 0x-hex or octal text; text that is not a number parses to 0, which
    // turns off the ready report below.
    const HWND report = static_cast<HWND>(std::strtoul(argv[3], nullptr, 0));
    HWND self = CreateHiddenWindow(
        [registered](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
            // Tested before the switch, so the registered number is answered first; a failed
            // registration (0) never matches.
            if (registered != 0 && msg == registered) return kPeerRegisteredAnswer;
            switch (msg) {
                case kPeerEcho:
                    // Echo answers with the sum, e.g. wParam 2 and lParam 3 give 5.
                    return static_cast<LRESULT>(wParam) + lParam;
                case kPeerForward:
                    PostMessage(static_cast<HWND>(wParam), kPeerForwarded, 0, lParam);
                    return 0;
                case kPeerQueryRegistered:
                    return registered;
                case kPeerSendTo:
                    // Relays a send of message lParam to window wParam, bounded by 5000 ms, and
                    // answers with the resulting SendStatus.
                    return static_cast<LRESULT>(SendMessageEx(
                        static_cast<HWND>(wParam), static_cast<UINT>(lParam), 0, 0, nullptr, 5000));
                case kPeerCallBack:
                    // One is added to the reply, so the caller can tell that its answer passed
                    // through this process.
                    return SendMessage(static_cast<HWND>(wParam), kPeerCalledBack, 0, lParam) + 1;
                case WM_CLOSE:
                    PostQuitMessage(0);
                    return 0;
                default:
                    return 0;
            }
        },
        argv[1]);
    if (self == 0) return 3;
    // What the tests and the benchmark send from their process.
    for (UINT m :
         {kPeerEcho, kPeerForward, kPeerQueryRegistered, kPeerCallBack, kPeerSendTo, WM_CLOSE})
        ChangeWindowMessageFilterEx(self, m, MSGFLT_ALLOW);
    // Tells the report window this peer's handle and process id; a failed post exits with 4.
    if (report != 0 && !PostMessage(report, kPeerReady, self, GetCurrentProcessId())) return 4;
    int code = RunMessageLoop();
    DestroyWindow(self);
    return code;
}
