// Loading a model from its device entry. One table of values (name, decoder, field) drives
// the loader; the station values are one table run once per prefix ("Jrn", "Rec", "Slp",
// "RevSlp"), for present stations only.
//
// A missing value reads as 0 (a string as empty) and switches its feature off. A value
// that is there but cannot be used is refused with KAVRO_E_REGVALUE (10020) and the model
// is not used: a number stored as another type or size, a string stored as anything but
// a string, a packed field out of its range (A above 999, "SyncType" above 3), and a zero
// dot density on a present station (it divides every conversion of that station).
#pragma once

#include <string>

#include "printer/model/model_data.h"

class CRegistryInfo;

namespace printer {

// Where the values come from.
class ModelSource {
  public:
    enum class Read { kMissing, kOk, kBad };  // kBad: there, of another type or size
    virtual ~ModelSource() = default;
    virtual Read Dword(const std::string& name, DWORD* out) = 0;
    virtual Read String(const std::string& name, std::string* out) = 0;
};

// The device entry that `reg` found (GetDeviceInfo).
class RegistryModelSource : public ModelSource {
  public:
    explicit RegistryModelSource(CRegistryInfo& reg) : reg_(reg) {}
    Read Dword(const std::string& name, DWORD* out) override;
    Read String(const std::string& name, std::string* out) override;

  private:
    CRegistryInfo& reg_;
};

// Fills *out from `source`. 0, or KAVRO_E_REGVALUE with *problem naming the value and why.
LONG LoadModelData(ModelSource& source, ModelData* out, std::string* problem = nullptr);

}  // namespace printer
