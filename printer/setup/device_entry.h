// What the device settings sheet needs of its surroundings: the printer's device entry,
// the printer service's operations, and a way to start an outside program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace printer::setup {

// Values of one device entry. A read of a missing value (or one of another type) is
// nullopt; a write reports whether it reached the store.
class DeviceEntry {
  public:
    virtual ~DeviceEntry() = default;
    virtual std::optional<std::string> String(const std::string& name) const = 0;
    virtual std::optional<DWORD> Dword(const std::string& name) const = 0;
    virtual bool WriteString(const std::string& name, const std::string& value) = 0;
    virtual bool WriteDword(const std::string& name, DWORD value) = 0;
};

// The entry `deviceName` under ServiceOPOS\<deviceClass> in the registry store, looked up
// afresh for every read and write (an entry that is gone reads as missing values and
// refuses writes).
class RegistryDeviceEntry : public DeviceEntry {
  public:
    explicit RegistryDeviceEntry(std::string deviceName, std::string deviceClass = "POSPrinter");
    std::optional<std::string> String(const std::string& name) const override;
    std::optional<DWORD> Dword(const std::string& name) const override;
    bool WriteString(const std::string& name, const std::string& value) override;
    bool WriteDword(const std::string& name, DWORD value) override;

  private:
    std::string deviceName_, deviceClass_;
};

// The printer service as the sheet uses it. The sheet claims only when the application
// holds no claim (Claimed() false) and then releases what it took; a claim the
// application holds is never released by the sheet.
class PrinterOps {
  public:
    virtual ~PrinterOps() = default;
    virtual bool Claimed() = 0;               // the service is claimed (by anyone in this object)
    virtual LONG Claim(LONG timeoutMs) = 0;   // the service's Claim: 0 or its result code
    virtual void Release() = 0;               // the service's Release
    virtual int CompatibleAnswer() = 0;       // of the latest Claim: 0 not asked, 1 on, 2 off
    virtual DWORD SettingsWord() = 0;         // the "Settings" word in force
    virtual void SetSettingsWord(DWORD) = 0;  // used by the open service from now on
    // Receipt paper width in mm from the printer; called while claimed. 0 or a result code.
    virtual LONG PaperWidth(LONG* mm) = 0;
    // Memory switch 8 for 58 or 80 mm, written only when the width changes; called while
    // claimed. 0 or a result code.
    virtual LONG WritePaperWidth(LONG mm) = 0;
};

// A claim for the length of a scope, taken only when the service is not claimed already.
class ClaimScope {
  public:
    ClaimScope(PrinterOps& ops, LONG timeoutMs);
    ~ClaimScope();
    ClaimScope(const ClaimScope&) = delete;
    ClaimScope& operator=(const ClaimScope&) = delete;
    LONG Result() const { return result_; }  // 0 when the service is claimed now

  private:
    PrinterOps& ops_;
    LONG result_ = 0;
    bool taken_ = false;
};

// Starts programs without waiting for them.
class Spawner {
  public:
    virtual ~Spawner() = default;
    // argv[0] is the program (looked up on PATH when it has no '/'); no shell. 0 when it
    // started, else an errno value.
    virtual int Spawn(const std::vector<std::string>& argv) = 0;
};

// posix_spawnp; each child is reaped by a detached thread of its own when it ends, so
// none is left a zombie and the caller never waits.
class PosixSpawner : public Spawner {
  public:
    int Spawn(const std::vector<std::string>& argv) override;
};

// The message box text for a start failure (errno), or empty when none is shown.
std::string SpawnErrorText(int error);

// The program the bitmap page starts: the product configuration's string value
// "FlashLogoProgram" (HKLM\SOFTWARE\OLEforRetail\ServiceInfo\KAVRO OPOS KIT\<PrimaryConfig>)
// when present and not empty, else "FlashLogo" looked up on PATH.
std::string FlashLogoProgram();

}  // namespace printer::setup
