// Any bytes as a request to the web host: no crash; a complete request's body is within
// its bound and is what follows the head; its form parses.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ui/http_request.h"

using namespace plat::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string buf(reinterpret_cast<const char*>(data), size);
    Request req;
    const Parsed p = ParseRequest(buf, &req);
    if (p == Parsed::kComplete) {
        if (req.body.size() > kMaxBody) abort();
        const size_t head = buf.find("\r\n\r\n");
        if (head == std::string::npos || head > kMaxHead) abort();
        if (buf.compare(head + 4, req.body.size(), req.body) != 0) abort();
        if (req.path.find('?') != std::string::npos) abort();
        ParseForm(req.body);
    }
    ParseForm(buf);
    if (std::optional<int> n = DecimalInt(buf); n && buf.size() > 9) abort();
    return 0;
}
