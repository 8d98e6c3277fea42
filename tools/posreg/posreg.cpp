/*
 * Runs the registry command-line tool on an argument list that does not include the program name.
 * Run matches the command word and its argument count, then either calls the plat::reg store
 * functions or loads a shared library and calls its register or unregister entry point. Normal
 * output goes to out and diagnostics go to err. The return value is the exit status: 0 on success,
 * 1 when an operation fails, and 2 for bad usage, which also prints the usage text. Small helpers
 * parse dword and hex-byte data for set and format stored values for get.
 */
#include "tools/posreg/posreg.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/automation/classes.h"
#include "platform/registry/regfile.h"
#include "platform/registry/registry.h"

namespace posreg {
namespace {

// KAVRO_BIN_TO_MODULES is pasted in as an adjacent string literal, so it must be a string-literal
// macro.
constexpr const char* kUsage =
    "usage: posreg import FILE.reg\n"
    "       posreg export [KEY]\n"
    "       posreg get KEY [VALUE]\n"
    "       posreg set KEY VALUE sz|dword|binary DATA\n"
    "       posreg delete KEY [VALUE]\n"
    "       posreg register LIBRARY.so\n"
    "       posreg unregister LIBRARY.so\n"
    "       posreg register-all [LIST]\n"
    "       posreg unregister-all [LIST]\n"
    "KEY: HKEY_LOCAL_MACHINE\\..., HKEY_CLASSES_ROOT\\..., HKEY_CURRENT_USER\\...\n"
    "     (or HKLM\\..., HKCR\\..., HKCU\\...). VALUE @ is the key's default value.\n"
    "dword DATA: decimal or 0x hex. binary DATA: hex bytes, \"01,02\" or \"0102\".\n"
    "The store is $KAVRO_REGISTRY, else $XDG_CONFIG_HOME/kavro-opos/registry.reg,\n"
    "else ~/.config/kavro-opos/registry.reg.\n"
    "LIST: the package's library list (one path per line, relative to the list's folder);\n"
    "      by default " KAVRO_BIN_TO_MODULES " beside posreg's own folder.\n";

// An empty problem prints only the usage text. Every usage error returns 2, which keeps it apart
// from the 1 of a failed operation.
int Usage(std::ostream& err, const std::string& problem) {
    if (!problem.empty()) err << "posreg: " << problem << "\n";
    err << kUsage;
    return 2;
}

// Assumes RegLastErrorText describes the call that just returned rc, so it is called straight
// after that call.
int Failed(std::ostream& err, LONG rc) {
    err << "posreg: " << RegLastErrorText() << " (error " << rc << ")\n";
    return 1;
}

// Turns a registry status into an exit code, printing the message only when the status is not
// ERROR_SUCCESS.
int Done(std::ostream& err, LONG rc) {
    return rc == ERROR_SUCCESS ? 0 : Failed(err, rc);
}

// The command-line name @ stands for the key's default value, which the registry API addresses
// with an empty name.
std::string ValueName(const std::string& arg) {
    return arg == "@" ? std::string() : arg;
}

// Returns -1 for any non-hex character, which callers test for before using the digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal, or hex after 0x; at most 0xFFFFFFFF.
bool ParseDword(const std::string& s, DWORD* out) {
    // Hex needs at least one digit after the prefix. So "0x" alone falls back to decimal and fails
    // on the x.
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    size_t start = hex ? 2 : 0;
    if (s.size() <= start) return false;
    // The running value is 64-bit and checked after each digit, so overflow is caught before it
    // could wrap. For example, 4294967296 fails on its last digit. A sign is never accepted, so -1
    // fails on the '-'.
    uint64_t n = 0;
    for (size_t i = start; i < s.size(); ++i) {
        int d = hex ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0) return false;
        n = n * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        if (n > 0xFFFFFFFFu) return false;
    }
    *out = static_cast<DWORD>(n);
    return true;
}

// "01,02,ff" (one or two digits per byte) or "0102ff"; "" is no bytes.
bool ParseBinary(const std::string& s, std::string* out) {
    out->clear();
    // The comma form takes one or two hex digits per item, so "1,ff" gives 01 ff. An empty item
    // fails, whether it comes from 01,,02 or from a trailing comma.
    if (s.find(',') != std::string::npos) {
        size_t start = 0;
        while (true) {
            size_t end = s.find(',', start);
            std::string item = s.substr(start, end == std::string::npos ? end : end - start);
            if (item.empty() || item.size() > 2) return false;
            int byte = 0;
            for (char c : item) {
                if (HexDigit(c) < 0) return false;
                byte = byte * 16 + HexDigit(c);
            }
            out->push_back(static_cast<char>(byte));
            if (end == std::string::npos) return true;
            start = end + 1;
        }
    }
    // Without commas the digits pair up, so an odd length such as 012 fails, and "" yields no
    // bytes.
    if (s.size() % 2 != 0) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        if (HexDigit(s[i]) < 0 || HexDigit(s[i + 1]) < 0) return false;
        out->push_back(static_cast<char>(HexDigit(s[i]) * 16 + HexDigit(s[i + 1])));
    }
    return true;
}

// Writes lower-case two-digit bytes joined by commas. The buffer of 4 fits ",xx" plus the NUL.
std::string HexBytes(const std::string& data) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < data.size(); ++i) {
        snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", static_cast<unsigned char>(data[i]));
        out += buf;
    }
    return out;
}

// Text safe to show on a terminal: a byte outside 0x20..0x7E as \xNN and a backslash as
// \\, so that a stored value can never drive the terminal and the shown text is never
// ambiguous.
std::string Printable(const std::string& text) {
    std::string out;
    char buf[8];
    for (unsigned char c : text) {
        // Doubling the backslash keeps literal text apart from escapes: the text C:\x41 shows as
        // C:\\x41, while the byte 0xC3 shows as \xc3.
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c > 0x7E) {
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// A value's data: text (escaped as Printable does), decimal dword, hex bytes for the rest.
void ShowData(const plat::reg::Value& v, std::ostream& out) {
    // A dword whose data is not exactly 4 bytes falls through to the hex-byte form.
    if (v.type == REG_SZ) {
        out << Printable(v.data) << "\n";
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD n = 0;
        // Assembles the dword from little-endian bytes: 0a 00 00 00 gives 10.
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[i]);
        out << n << "\n";
    } else {
        out << HexBytes(v.data) << "\n";
    }
}

// Every value of a key, one .reg line each.
int ShowKey(const std::string& keyPath, std::ostream& out, std::ostream& err) {
    // Parses the path itself only to open the key and list its value names. Each value is then
    // read again through GetValue with the original path.
    plat::reg::detail::KeyPath path;
    std::string why;
    if (!plat::reg::detail::ParseKeyPath(keyPath, &path, &why)) {
        err << "posreg: bad registry key \"" << keyPath << "\": " << why << "\n";
        return 1;
    }
    // Any root other than classes root or current user is treated as local machine.
    HKEY root = path.root == plat::reg::detail::Root::kClassesRoot   ? HKEY_CLASSES_ROOT
                : path.root == plat::reg::detail::Root::kCurrentUser ? HKEY_CURRENT_USER
                                                                     : HKEY_LOCAL_MACHINE;
    std::string sub;
    for (const auto& part : path.parts) sub += (sub.empty() ? "" : "\\") + part;
    HKEY key = 0;
    if (LONG rc = RegOpenKeyEx(root, sub.c_str(), 0, KEY_READ, &key); rc != ERROR_SUCCESS) {
        return Failed(err, rc);
    }
    std::string lines;
    LONG rc = ERROR_SUCCESS;
    std::string name;
    // ERROR_NO_MORE_ITEMS is the normal end of the loop. Any other status, from the enumeration or
    // from GetValue, is reported, and the collected lines are then not printed.
    for (DWORD i = 0; (rc = RegEnumValue(key, i, &name)) == ERROR_SUCCESS; ++i) {
        plat::reg::Value v;
        if ((rc = plat::reg::GetValue(keyPath, name, &v)) != ERROR_SUCCESS) break;
        lines += plat::reg::detail::FormatValueLine({name, v.type, v.data}) + "\n";
    }
    RegCloseKey(key);
    if (rc != ERROR_NO_MORE_ITEMS) return Failed(err, rc);
    out << lines;
    return 0;
}

// Maps the two loader statuses to their own messages. Any other failed HRESULT is printed as 0x
// plus eight upper-case hex digits.
int Register(const std::string& library, bool unregister, std::ostream& out, std::ostream& err) {
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    // A bare name means the file in the current folder, not a library search.
    std::string path = library.find('/') == std::string::npos ? "./" + library : library;
    HRESULT hr = plat::RegisterServerLibrary(path, unregister);
    if (hr == CO_E_DLLNOTFOUND) {
        err << "posreg: cannot load " << library << ": " << plat::DlErrorText() << "\n";
        return 1;
    }
    if (hr == CO_E_ERRORINDLL) {
        err << "posreg: " << library << " has no " << entry << "\n";
        return 1;
    }
    char code[16];
    snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    // FAILED tests only the severity bit, so success codes other than S_OK still count as success.
    if (FAILED(hr)) {
        err << "posreg: " << entry << " in " << library << " failed: " << code << "\n";
        return 1;
    }
    out << entry << " in " << library << " succeeded.\n";
    return 0;
}

// The package's library list beside this program: the one `cmake --install` put there,
// or the build tree's own.
std::string DefaultModuleList() {
    // readlink does not add a terminator, so the string is built from the returned length n. On
    // failure the result is empty, and RegisterAll then reports that it cannot read the list.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string dir(self, static_cast<size_t>(n));
    // Cuts the program's file name, leaving its folder, to which the relative list path is
    // appended.
    dir.erase(dir.rfind('/'));
    return dir + "/" KAVRO_BIN_TO_MODULES;
}

// Registers (or unregisters) every library of the list, in its order; one failure does
// not stop the others.
int RegisterAll(std::string list, bool unregister, std::ostream& out, std::ostream& err) {
    // An empty list argument means the package's default list.
    if (list.empty()) list = DefaultModuleList();
    std::ifstream in(list);
    if (!in) {
        err << "posreg: cannot read the library list " << list << "\n";
        return 1;
    }
    // Relative entries resolve against the list's folder, or against "." when the list path has no
    // slash.
    std::string base = list.find('/') == std::string::npos ? "." : list.substr(0, list.rfind('/'));
    int rc = 0, count = 0;
    for (std::string line; std::getline(in, line);) {
        // Strips a trailing CR, so lists with CRLF line ends work.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines and lines starting with # are skipped and do not count as libraries.
        if (line.empty() || line[0] == '#') continue;
        ++count;
        // After joining, the path always contains a slash, so Register does not add "./".
        // lexically_normal folds .. steps, so /t/../lib/a.so becomes /lib/a.so.
        std::string path = line[0] == '/' ? line : base + "/" + line;
        path = std::filesystem::path(path).lexically_normal().string();
        if (Register(path, unregister, out, err) != 0) rc = 1;
    }
    // A list that is readable but has no entries is still a failure.
    if (count == 0) {
        err << "posreg: the library list " << list << " names no library\n";
        return 1;
    }
    return rc;
}

int Set(const std::vector<std::string>& a, std::ostream& err) {
    // The & applies to each declarator separately, so name is a const string holding ValueName's
    // temporary result, while key, type and data are references into a.
    const std::string &key = a[1], name = ValueName(a[2]), &type = a[3], &data = a[4];
    // Data that fails to parse is a usage error (2), reported before anything is written to the
    // store.
    if (type == "sz") return Done(err, plat::reg::SetString(key, name, data));
    if (type == "dword") {
        DWORD n = 0;
        if (!ParseDword(data, &n)) return Usage(err, "bad dword \"" + data + "\"");
        return Done(err, plat::reg::SetDword(key, name, n));
    }
    if (type == "binary") {
        std::string bytes;
        if (!ParseBinary(data, &bytes)) return Usage(err, "bad hex bytes \"" + data + "\"");
        return Done(err, plat::reg::SetBinary(key, name, bytes));
    }
    return Usage(err, "unknown type \"" + type + "\"");
}

}  // namespace

// args[0] is the command and n counts the words after it. Each command is accepted only with its
// exact count, and a call with the wrong count falls through to the known-command check at the
// end.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) return Usage(err, "");
    const std::string& cmd = args[0];
    size_t n = args.size() - 1;
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        out << kUsage;
        return 0;
    }
    if (cmd == "import" && n == 1) return Done(err, plat::reg::ImportFile(args[1]));
    if (cmd == "export" && n <= 1) {
        std::string text;
        // When no key is given, an empty key is passed to ExportText.
        LONG rc = plat::reg::ExportText(n ? args[1] : std::string(), &text);
        if (rc != ERROR_SUCCESS) return Failed(err, rc);
        out << text;
        return 0;
    }
    if (cmd == "get" && n == 1) return ShowKey(args[1], out, err);
    if (cmd == "get" && n == 2) {
        plat::reg::Value v;
        LONG rc = plat::reg::GetValue(args[1], ValueName(args[2]), &v);
        if (rc != ERROR_SUCCESS) return Failed(err, rc);
        ShowData(v, out);
        return 0;
    }
    if (cmd == "set" && n == 4) return Set(args, err);
    if (cmd == "delete" && n == 1) return Done(err, plat::reg::DeleteKey(args[1]));
    if (cmd == "delete" && n == 2) {
        return Done(err, plat::reg::DeleteValue(args[1], ValueName(args[2])));
    }
    if ((cmd == "register" || cmd == "unregister") && n == 1) {
        return Register(args[1], cmd == "unregister", out, err);
    }
    if ((cmd == "register-all" || cmd == "unregister-all") && n <= 1) {
        return RegisterAll(n ? args[1] : std::string(), cmd == "unregister-all", out, err);
    }
    // Separates a known command used with the wrong count from an unknown word, so the message
    // names the right problem.
    bool known = cmd == "register-all" || cmd == "unregister-all" || cmd == "import" ||
                 cmd == "export" || cmd == "get" || cmd == "set" || cmd == "delete" ||
                 cmd == "register" || cmd == "unregister";
    return Usage(
        err, known ? "wrong number of arguments for " + cmd : "unknown command \"" + cmd + "\"");
}

}  // namespace posreg
