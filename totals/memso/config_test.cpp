// Where a device entry puts the window and the journals.
#include "totals/memso/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace totals::memso {
namespace {

TEST(MemTotalsConfig, EntryValues) {
    // The expected paths take DataFolder to be /data/kavro-opos once XDG_DATA_HOME is /data;
    // setenv replaces any value the process already had.
    setenv("XDG_DATA_HOME", "/data", 1);
    using S = std::optional<std::string>;
    struct Case {
        const char* what;
        // An empty brace in the table is nullopt, standing for an entry value that is absent.
        S access, folder, service;
        // When ok is false, the remaining fields are not compared and are left empty in the table.
        bool ok, terminal;
        std::string window, prefix;
    } cases[] = {
        {"nothing set",
         {},
         {},
         {},
         true,
         false,
         "/data/kavro-opos/memtotals/window.bin",
         "/data/kavro-opos/memtotals/"},
        {"a service path", "simulated", "/sim", "/var/lib/kt/service.so", true, false,
         "/sim/window.bin", "/var/lib/kt/"},
        {"a relative service path",
         {},
         {},
         "journal/0123456789",
         true,
         false,
         "/data/kavro-opos/memtotals/window.bin",
         "/data/kavro-opos/memtotals/"},
        {"ten characters only",
         {},
         {},
         "/123456789",
         true,
         false,
         "/data/kavro-opos/memtotals/window.bin",
         "/data/kavro-opos/memtotals/"},
        {"a relative window folder",
         {},
         "sim",
         {},
         true,
         false,
         "/data/kavro-opos/memtotals/window.bin",
         "/data/kavro-opos/memtotals/"},
        {"an unknown access", "fast", {}, {}, false, false, "", ""},
#if defined(__x86_64__) || defined(__i386__)
        {"the terminal",
         "terminal",
         {},
         {},
         true,
         true,
         "/data/kavro-opos/memtotals/window.bin",
         "/data/kavro-opos/memtotals/"},
#endif
    };
    // Each case gets a fresh config, so no field carries over from an earlier case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowConfig config;
        // ASSERT ends the whole test at the first case whose success differs, because later checks
        // would read a config that was never filled.
        ASSERT_EQ(ReadWindowConfig(c.access, c.folder, c.service, &config), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(config.terminal, c.terminal);
        // Only windowFile is compared; portFile comes from the same folder, so it is not checked
        // separately.
        EXPECT_EQ(config.windowFile, c.window);
        EXPECT_EQ(config.prefix, c.prefix);
    }
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace totals::memso
