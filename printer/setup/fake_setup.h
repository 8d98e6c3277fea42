// Test doubles of what the settings sheet needs: a device entry in memory, a printer
// service that records its calls, a program starter that records its command lines.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "printer/setup/device_entry.h"

namespace printer::setup {

class MemoryDeviceEntry : public DeviceEntry {
  public:
    std::map<std::string, std::string> strings;
    std::map<std::string, DWORD> dwords;
    std::vector<std::string> writes;  // "name=text" or "name=number", in order

    std::optional<std::string> String(const std::string& name) const override {
        auto it = strings.find(name);
        if (it == strings.end()) return std::nullopt;
        return it->second;
    }
    std::optional<DWORD> Dword(const std::string& name) const override {
        auto it = dwords.find(name);
        if (it == dwords.end()) return std::nullopt;
        return it->second;
    }
    bool WriteString(const std::string& name, const std::string& value) override {
        writes.push_back(name + "=" + value);
        strings[name] = value;
        return true;
    }
    bool WriteDword(const std::string& name, DWORD value) override {
        writes.push_back(name + "=" + std::to_string(value));
        dwords[name] = value;
        return true;
    }
};

// Claims succeed unless claimResult says otherwise; `appClaimed` is a claim the
// application holds, which only the application may give up.
class FakePrinterOps : public PrinterOps {
  public:
    bool appClaimed = false;
    bool sheetClaimed = false;
    LONG claimResult = 0;
    int compatibleAnswer = 0;
    DWORD settings = 0;
    LONG paperWidth = 80;
    LONG paperWidthResult = 0;
    LONG writeResult = 0;
    std::vector<std::string> calls;  // "Claim 1000", "Release", "PaperWidth", "Write 58", ...

    bool Claimed() override { return appClaimed || sheetClaimed; }
    LONG Claim(LONG timeoutMs) override {
        calls.push_back("Claim " + std::to_string(timeoutMs));
        if (claimResult == 0) sheetClaimed = true;
        return claimResult;
    }
    void Release() override {
        calls.push_back("Release");
        sheetClaimed = false;
        appClaimed = false;  // a Release gives up any claim: the sheet must not call it then
    }
    int CompatibleAnswer() override { return compatibleAnswer; }
    DWORD SettingsWord() override { return settings; }
    void SetSettingsWord(DWORD s) override {
        calls.push_back("Settings " + std::to_string(s));
        settings = s;
    }
    LONG PaperWidth(LONG* mm) override {
        calls.push_back(Claimed() ? "PaperWidth" : "PaperWidth unclaimed");
        *mm = paperWidth;
        return paperWidthResult;
    }
    LONG WritePaperWidth(LONG mm) override {
        calls.push_back((Claimed() ? "Write " : "Write unclaimed ") + std::to_string(mm));
        if (writeResult == 0) paperWidth = mm;
        return writeResult;
    }
};

class FakeSpawner : public Spawner {
  public:
    int result = 0;
    std::vector<std::vector<std::string>> started;
    int Spawn(const std::vector<std::string>& argv) override {
        started.push_back(argv);
        return result;
    }
};

}  // namespace printer::setup
