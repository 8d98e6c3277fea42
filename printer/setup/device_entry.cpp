// The registry device entry, the claim scope and the program starter.
#include "printer/setup/device_entry.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "posframe/reginfo.h"

// The current environment, handed on unchanged to each spawned program.
extern char** environ;

namespace printer::setup {

RegistryDeviceEntry::RegistryDeviceEntry(std::string deviceName, std::string deviceClass)
    : deviceName_(std::move(deviceName)), deviceClass_(std::move(deviceClass)) {}

std::optional<std::string> RegistryDeviceEntry::String(const std::string& name) const {
    // A fresh lookup on every call, so a value written through another entry object is seen at
    // once, and an entry removed since reads as missing. Not finding the entry and a value of
    // another type both give nullopt.
    CRegistryInfo reg(deviceName_, 0, FALSE);
    std::string value;
    if (!reg.GetDeviceInfo(deviceName_, CRegistryInfo::ConvKey(deviceClass_)) ||
        !reg.GetString(name, &value))
        return std::nullopt;
    return value;
}

std::optional<DWORD> RegistryDeviceEntry::Dword(const std::string& name) const {
    CRegistryInfo reg(deviceName_, 0, FALSE);
    DWORD value = 0;
    if (!reg.GetDeviceInfo(deviceName_, CRegistryInfo::ConvKey(deviceClass_)) ||
        !reg.GetDWORD(name, &value))
        return std::nullopt;
    return value;
}

bool RegistryDeviceEntry::WriteString(const std::string& name, const std::string& value) {
    // The writes pass TRUE where the reads pass FALSE; if either the lookup or the set fails, the
    // write returns false.
    CRegistryInfo reg(deviceName_, 0, TRUE);
    return reg.GetDeviceInfo(deviceName_, CRegistryInfo::ConvKey(deviceClass_)) &&
           reg.SetString(name, value);
}

bool RegistryDeviceEntry::WriteDword(const std::string& name, DWORD value) {
    CRegistryInfo reg(deviceName_, 0, TRUE);
    return reg.GetDeviceInfo(deviceName_, CRegistryInfo::ConvKey(deviceClass_)) &&
           reg.SetDWORD(name, value);
}

ClaimScope::ClaimScope(PrinterOps& ops, LONG timeoutMs) : ops_(ops) {
    // An existing claim is left alone: there is no Claim call, Result() stays 0 and taken_ stays
    // false, so the destructor cannot release the application's claim. A failed Claim leaves its
    // code in result_ and likewise nothing to release.
    if (ops_.Claimed()) return;
    result_ = ops_.Claim(timeoutMs);
    taken_ = result_ == 0;
}

ClaimScope::~ClaimScope() {
    if (taken_) ops_.Release();
}

int PosixSpawner::Spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) return ENOENT;
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which outlive the posix_spawnp call; the list ends
    // with the null the call requires.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns its error number instead of setting errno, and Spawn hands it back as
    // is.
    const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) return rc;
    // The reaper only waits for its own child; the program may run long after the sheet.
    try {
        std::thread([pid] {
            // Retries while interrupted by a signal; any other outcome ends the thread.
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the program still started; it is collected now if it is
        // already gone, else it stays unreaped until this process ends.
        waitpid(pid, nullptr, WNOHANG);
    }
    return 0;
}

std::string SpawnErrorText(int error) {
    switch (error) {
        case ENOMEM:
        case EAGAIN:
            return "The system is out of memory or resources.";
        case ENOENT:
            return "The specified file was not found. ";
        case ENOTDIR:
            return "The specified path was not found.";
        case ENOEXEC:
        case EACCES:
            return "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image).";
    }
    // Unlisted errors, and 0 for success, give no text, so the caller shows no box.
    return {};
}

std::string FlashLogoProgram() {
    CRegistryInfo product("", 0, FALSE);
    std::string program;
    if (product.Open(std::string(kProductKey) + "\\" + CRegistryInfo::PrimaryConfig())) {
        product.GetString("FlashLogoProgram", &program, CRegistryInfo::kOpenedKey);
        product.Close();
    }
    // A key that cannot be opened and an empty value both fall back to the name looked up on PATH.
    return program.empty() ? "FlashLogo" : program;
}

}  // namespace printer::setup
