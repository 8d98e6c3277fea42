/*
 * Turns a device entry's optional values into a WindowConfig and builds the window access it
 * names. An absent or "simulated" access picks the file-backed window; "terminal" is accepted only
 * on x86 builds; any other text fails and leaves out untouched. Relative folders, and service
 * values that are relative or too short, fall back to the memtotals folder under the data folder.
 */
#include "totals/memso/config.h"

#include "totals/common/paths.h"
#include "totals/window/dev_mem_window.h"
#include "totals/window/simulated_window.h"

namespace totals::memso {

bool ReadWindowConfig(const std::optional<std::string>& access,
                      const std::optional<std::string>& simulatedFolder,
                      const std::optional<std::string>& service, WindowConfig* out) {
    const std::string folder = totals::DataFolder() + "/memtotals";
    WindowConfig c;
    if (!access || *access == "simulated") {
        c.terminal = false;
    } else if (*access == "terminal") {
#if defined(__x86_64__) || defined(__i386__)
        c.terminal = true;
#else
        return false;
#endif
    } else {
        return false;
    }
    // An empty or relative folder is ignored, so the window and port files never depend on the
    // working folder.
    const std::string sim =
        simulatedFolder && !simulatedFolder->empty() && (*simulatedFolder)[0] == '/'
            ? *simulatedFolder
            : folder;
    c.windowFile = sim + "/window.bin";
    c.portFile = sim + "/port.bin";
    // The journals sit where the value's text puts them; a relative place would depend on
    // the process's working folder, so processes would miss each other's journals.
    constexpr size_t kDropped = 10;
    // Example: "/var/lib/kt/service.so" has 22 characters; dropping the last 10 leaves
    // "/var/lib/kt/". A value of exactly 10 characters is not longer than kDropped and falls back.
    if (service && service->size() > kDropped && (*service)[0] == '/') {
        c.prefix = service->substr(0, service->size() - kDropped);
    } else {
        c.prefix = folder + "/";
    }
    *out = c;
    return true;
}

std::unique_ptr<totals::window::WindowAccess> MakeWindowAccess(const WindowConfig& config) {
#if defined(__x86_64__) || defined(__i386__)
    // On other builds the flag is not checked, so the simulated window is made whatever the config
    // says.
    if (config.terminal) return std::make_unique<totals::window::DevMemWindow>();
#endif
    return std::make_unique<totals::window::SimulatedWindow>(config.windowFile, config.portFile);
}

}  // namespace totals::memso
