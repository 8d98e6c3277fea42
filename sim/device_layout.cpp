#include "sim/device_layout.h"

#include <algorithm>

#include "posframe/reginfo.h"
#include "sim/answers.h"
#include "printer/model/model_load.h"

namespace sim {

bool ModelFromDeviceEntry(const std::string& deviceName, DeviceModel* out, std::string* error) {
    CRegistryInfo reg(deviceName, 0, FALSE);
    if (!reg.GetDeviceInfo(deviceName, CRegistryInfo::ConvKey("POSPrinter"))) {
        *error = "no POSPrinter device entry '" + deviceName + "'";
        return false;
    }
    printer::RegistryModelSource source(reg);
    printer::ModelData model;
    std::string problem;
    if (printer::LoadModelData(source, &model, &problem) != 0) {
        *error = "device entry '" + deviceName + "': " + problem;
        return false;
    }
    Layout layout;
    for (size_t s = 0; s < kStationCount; ++s) {
        StationLayout& st = layout.stations[s];
        st.present = model.Present(static_cast<int>(s));
        const auto& list = model.lineCharsList[s];
        const LONG chars = model.lineChars[0][s] > 0 ? model.lineChars[0][s]
                           : list.empty()            ? 0
                                                     : list[0];
        if (chars > 0) st.columns = static_cast<int>(std::min<LONG>(chars, Layout::kMaxColumns));
    }
    if (!layout.Valid(error)) {
        *error = "device entry '" + deviceName + "': " + *error;
        return false;
    }
    DeviceModel result;
    result.layout = layout;
    if (model.DoubleByte()) {
        if (const char* name = CodePageOfCharacterSet(model.characterSet)) result.codePage = name;
    }
    result.label = model.label;
    *out = result;
    return true;
}

}  // namespace sim
