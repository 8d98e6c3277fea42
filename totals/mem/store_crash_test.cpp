// Crashes at every step of every operation of the memory store. The steps are the
// window writes and the journal's file calls, numbered together in the order they are
// made. Two ways of dying:
// - a killed process: a child runs the operation and ends itself with _exit just before
//   step k (the journal files keep what the page cache had); the parent then opens the
//   window as the next process does;
// - a power loss: the operation's steps from k on fail, then the journal folder keeps
//   only what was synced (or a random part of the rest), while the window, being battery
//   memory, keeps every write made; the recovery itself is then cut off at its own
//   steps and run again.
// With the backup flag the window must afterwards equal the one before the operation or
// the one after it, with no journal left; without it, no block may be in two chains and
// nothing that held totals may be formatted.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "include/kavro_codes.h"
#include "totals/common/fault_fs.h"
#include "totals/common/power_loss_fs.h"
#include "totals/mem/check.h"
#include "totals/mem/store.h"
#include "totals/window/fault_window.h"
#include "totals/window/simulated_window.h"

namespace totals::mem {
namespace {

using totals::window::FaultWindow;
using totals::window::SimulatedWindow;
using totals::window::WindowAccess;

// What an operation works on, kept outside the store: the files' handles and the text
// the health check saves (the registry, which survives).
struct Context {
    std::map<std::string, uint32_t> handles;
    std::optional<std::string> stored;
    std::string storedFile;  // where a child process keeps the saved text for its parent
};

// The health check's save of its text.
bool Save(Context& c, const std::string& text) {
    c.stored = text;
    if (!c.storedFile.empty()) std::ofstream(c.storedFile, std::ios::binary) << text;
    return true;
}

struct Scenario {
    const char* name;
    // Without the backup flag, whether a cut-off run still leaves a sound structure with
    // the files of before or after, and whether their names stay whole.
    bool soundWithoutBackup;
    bool namesWhole;
    std::function<void(Store&, Context&)> setup;
    std::function<Result(Store&, Context&)> run;
    // The operation is the open's own recovery: the store it runs on is opened without.
    bool runIsOpen = false;
};

void Make(Store& s, Context& c, const std::string& name, int32_t size, char fill) {
    uint32_t h = 0;
    ASSERT_EQ(s.Create(name, size, false, &h), Result{}) << name;
    ASSERT_EQ(s.SetAll(h, static_cast<uint8_t>(fill)), Result{});
    c.handles[name] = h;
}

// A window whose free list is fragmented: 40 free bytes at the start, then a file, then
// 120, then a file, then the rest.
void Fragmented(Store& s, Context& c) {
    Make(s, c, "GAP1", 40, 'g');
    Make(s, c, "KEEP1", 30, 'k');
    Make(s, c, "GAP2", 120, 'h');
    Make(s, c, "KEEP2", 20, 'm');
    for (const char* gap : {"GAP1", "GAP2"}) {
        ASSERT_EQ(s.Delete(gap, [](uint32_t) { return Result{}; }), Result{});
        c.handles.erase(gap);
    }
}

Result Allow(uint32_t) {
    return {};
}

const Scenario kScenarios[] = {
    {"CreateSplit", true, true, Fragmented,
     [](Store& s, Context&) {
         uint32_t h = 0;
         return s.Create("NEW", 100, false, &h);  // 40 + 60 of the 120: split
     }},
    {"CreateNoSplit", true, true, Fragmented,
     [](Store& s, Context&) {
         uint32_t h = 0;
         return s.Create("NEW", 155, false, &h);  // 40 + 115 of the 120: 5 left, no split
     }},
    {"Delete", false, false,
     [](Store& s, Context& c) {
         Make(s, c, "A", 30, 'a');
         Make(s, c, "B", 50, 'b');
         Make(s, c, "C", 20, 'c');
     },
     [](Store& s, Context&) { return s.Delete("B", Allow); }},
    {"Rename", true, false, [](Store& s, Context& c) { Make(s, c, "A", 30, 'a'); },
     [](Store& s, Context& c) { return s.Rename(c.handles["A"], "RENAMED"); }},
    {"WriteAcrossBlocks", true, true,
     [](Store& s, Context& c) {
         Fragmented(s, c);
         uint32_t h = 0;
         ASSERT_EQ(s.Create("TWO", 100, false, &h), Result{});
         c.handles["TWO"] = h;
     },
     [](Store& s, Context& c) { return s.Write(c.handles["TWO"], 30, std::string(21, 'W')); }},
    {"SetAll", true, true, [](Store& s, Context& c) { Make(s, c, "A", 37, 'a'); },
     [](Store& s, Context& c) { return s.SetAll(c.handles["A"], 0x5A); }},
    {"Compact", true, true, Fragmented, [](Store& s, Context&) { return s.Compact(); }},
    {"HealthCheck", true, true, [](Store& s, Context& c) { Make(s, c, "A", 10, 'a'); },
     [](Store& s, Context& c) {
         std::string back;
         return s.HealthWrite(
             "check text", [&](const std::string& t) { return Save(c, t); }, &back);
     }},
    {"OpenRestoresTheSignature", true, true,
     [](Store& s, Context& c) {
         Make(s, c, "A", 10, 'a');
         std::string back;
         ASSERT_EQ(s.HealthWrite(
                       "check text", [&](const std::string& t) { return Save(c, t); }, &back),
                   Result{});
     },
     [](Store& s, Context& c) {
         std::vector<RecoveryEvent> events;
         return s.Recover(c.stored, &events);
     },
     true},
};

class Rig {
  public:
    Rig() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "kavro-memcrash-XXXXXX").string();
        EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    ~Rig() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string WindowPath() const { return dir_ + "/window.bin"; }
    std::string PortPath() const { return dir_ + "/port.bin"; }
    std::string dir() const { return dir_; }

    std::string Window() const {
        std::ifstream in(WindowPath(), std::ios::binary);
        std::string b(kWindowBytes, '\0');
        in.read(b.data(), kWindowBytes);
        return b;
    }
    // The window as image, the port fitted with window 1 and disabled.
    void Reset(const std::string& image) const {
        std::filesystem::remove(WindowPath());
        std::ofstream(WindowPath(), std::ios::binary) << image;
        std::ofstream(PortPath(), std::ios::binary).put(0x41);
    }

  private:
    std::string dir_;
};

// Opens a store as an object's open does; false on any failure.
bool OpenStore(Store& s, const Context& c, std::vector<RecoveryEvent>* events,
               bool recover = true) {
    bool alone = false;
    return s.EnablePort().ok() && s.Attach(&alone).ok() &&
           (!recover || s.Recover(c.stored, events).ok());
}

std::string FreshImage() {
    return std::string(kWindowBytes, '\0');
}

// The window before the operation and after it (each as the next open leaves it), the
// context, and the order of the operation's steps ('f' a file call, 'w' a window write).
struct Golden {
    std::string pre, post;
    Context context;
    std::string steps;
};

Golden MakeGolden(const Scenario& sc, bool backup) {
    Golden g;
    Rig rig;
    rig.Reset(FreshImage());
    PowerLossFs fs;
    {
        SimulatedWindow w(rig.WindowPath(), rig.PortPath());
        Store s(&fs, &w, "/j/", 1);
        std::vector<RecoveryEvent> events;
        EXPECT_TRUE(OpenStore(s, g.context, &events));
        sc.setup(s, g.context);
        EXPECT_TRUE(s.Detach().ok());
    }
    g.pre = rig.Window();
    {
        SimulatedWindow sim(rig.WindowPath(), rig.PortPath());
        FaultWindow w(&sim);
        FaultFs faults(&fs);
        Store s(&faults, &w, "/j/", 2);
        std::vector<RecoveryEvent> events;
        EXPECT_TRUE(OpenStore(s, g.context, &events, !sc.runIsOpen));
        s.SetBackup(backup);
        faults.SetHook([&](uint64_t, FaultFs::Op) { g.steps += 'f'; });
        w.SetHook([&](uint64_t, FaultWindow::Op) { g.steps += 'w'; });
        EXPECT_EQ(sc.run(s, g.context), Result{});
        faults.SetHook(nullptr);
        w.SetHook(nullptr);
        EXPECT_TRUE(s.Detach().ok());
    }
    {
        SimulatedWindow w(rig.WindowPath(), rig.PortPath());
        Store s(&fs, &w, "/j/", 3);
        std::vector<RecoveryEvent> events;
        EXPECT_TRUE(OpenStore(s, g.context, &events));
        EXPECT_TRUE(s.Detach().ok());
    }
    g.post = rig.Window();
    return g;
}

// The verdict on the window a recovery left.
void Judge(const Scenario& sc, const Golden& g, const std::string& image, bool backup,
           const std::string& where) {
    SCOPED_TRACE(where);
    const ImageCheck c = CheckImage(image);
    ASSERT_TRUE(c.signature) << "formatted or signature lost";
    if (!backup && !sc.soundWithoutBackup) return;
    ASSERT_TRUE(c.ok()) << c.problem;
    if (backup) {
        ASSERT_TRUE(image == g.pre || image == g.post) << "neither the window before nor after";
        return;
    }
    // Without the journal: the files are those before or after, and every file the
    // operation leaves alone keeps its bytes.
    const ImageCheck pre = CheckImage(g.pre), post = CheckImage(g.post);
    auto names = [](const ImageCheck& x) {
        std::vector<std::string> n;
        for (int i = 0; i < x.directory.Count(); ++i) n.push_back(x.directory.files[i].Name());
        return n;
    };
    if (sc.namesWhole) {
        ASSERT_TRUE(names(c) == names(pre) || names(c) == names(post));
    }
    for (int i = 0; i < pre.directory.Count(); ++i) {
        const std::string name = pre.directory.files[i].Name();
        const int now = c.directory.IndexOfName(name), after = post.directory.IndexOfName(name);
        if (now < 0 || after < 0) continue;
        if (pre.data[static_cast<size_t>(i)] == post.data[static_cast<size_t>(after)]) {
            ASSERT_EQ(c.data[static_cast<size_t>(now)], pre.data[static_cast<size_t>(i)]) << name;
        }
    }
}

// Steps before global step k (1-based) of each kind.
std::pair<uint64_t, uint64_t> Before(const std::string& steps, size_t k) {
    uint64_t f = 0, w = 0;
    for (size_t i = 0; i + 1 < k && i < steps.size(); ++i) (steps[i] == 'f' ? f : w)++;
    return {f, w};
}

// Plans the failure of every step from step k of `order` on, counted from now.
void CutAt(FaultFs& faults, FaultWindow& w, const std::string& order, size_t k) {
    const auto [f, wr] = Before(order, k);
    faults.FailStep(faults.Steps() + f + 1, EIO, true);
    w.FailStep(w.Steps() + wr + 1, totals::window::kInjected, true);
}

// The operation cut off by a power loss before its step k (past the end: not cut), then
// the first recovery: cut off before its step j of recSteps and followed by a clean one,
// or (j 0) clean, its steps recorded into *recSteps. survivors: the seed of the random
// part of unsynced changes kept (nullopt: only what was synced).
void PowerLoss(const Scenario& sc, const Golden& g, bool backup, size_t k,
               std::optional<uint32_t> survivors, size_t j, std::string* recSteps) {
    Rig rig;
    rig.Reset(g.pre);
    PowerLossFs fs;
    Context ctx = g.context;
    {
        SimulatedWindow sim(rig.WindowPath(), rig.PortPath());
        FaultWindow w(&sim);
        FaultFs faults(&fs);
        Store s(&faults, &w, "/j/", 2);
        std::vector<RecoveryEvent> events;
        ASSERT_TRUE(OpenStore(s, ctx, &events, !sc.runIsOpen));
        s.SetBackup(backup);
        CutAt(faults, w, g.steps, k);
        sc.run(s, ctx);
        std::mt19937 rng(survivors.value_or(0));
        fs.Crash(survivors ? &rng : nullptr);
    }
    std::vector<RecoveryEvent> events;
    {
        SimulatedWindow sim(rig.WindowPath(), rig.PortPath());
        FaultWindow w(&sim);
        FaultFs faults(&fs);
        Store s(&faults, &w, "/j/", 3);
        bool alone = false;
        ASSERT_TRUE(s.EnablePort().ok());
        ASSERT_TRUE(s.Attach(&alone).ok());
        if (j == 0) {
            recSteps->clear();
            faults.SetHook([&](uint64_t, FaultFs::Op) { *recSteps += 'f'; });
            w.SetHook([&](uint64_t, FaultWindow::Op) { *recSteps += 'w'; });
            ASSERT_EQ(s.Recover(ctx.stored, &events), Result{});
            faults.SetHook(nullptr);
            w.SetHook(nullptr);
        } else {
            CutAt(faults, w, *recSteps, j);
            s.Recover(ctx.stored, &events);
            fs.Crash(nullptr);
            events.clear();
        }
    }
    if (j != 0) {
        SimulatedWindow w(rig.WindowPath(), rig.PortPath());
        Store s(&fs, &w, "/j/", 4);
        ASSERT_TRUE(OpenStore(s, ctx, &events));
    }
    std::vector<std::string> left;
    ASSERT_EQ(fs.List("/j", &left), 0);
    for (const std::string& n : left) {
        ASSERT_TRUE(n == Store::kOpenLockName || n == Store::kOperLockName) << n << " left";
    }
    for (const RecoveryEvent& e : events) {
        ASSERT_TRUE(e.number == 1 || e.data == -2) << e.number << "," << e.data;
    }
    Judge(sc, g, rig.Window(), backup,
          "power loss at step " + std::to_string(k) +
              (j ? ", recovery step " + std::to_string(j) : ""));
}

// The operation in a child process that ends itself just before its step k; then this
// process opens the window as the next one would.
void Kill(const Scenario& sc, const Golden& g, bool backup, size_t k) {
    Rig rig;
    rig.Reset(g.pre);
    const std::string prefix = rig.dir() + "/j/";
    Context ctx = g.context;
    ctx.storedFile = rig.dir() + "/stored";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        RealFs fs;
        FaultFs faults(&fs);
        SimulatedWindow sim(rig.WindowPath(), rig.PortPath());
        FaultWindow w(&sim);
        Store s(&faults, &w, prefix, 2);
        std::vector<RecoveryEvent> events;
        if (!OpenStore(s, ctx, &events, !sc.runIsOpen)) _exit(2);
        s.SetBackup(backup);
        size_t n = 0;
        auto tick = [&]() {
            if (++n == k) _exit(137);
        };
        faults.SetHook([&](uint64_t, FaultFs::Op) { tick(); });
        w.SetHook([&](uint64_t, FaultWindow::Op) { tick(); });
        _exit(sc.run(s, ctx).ok() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), k <= g.steps.size() ? 137 : 0);
    if (std::ifstream in(ctx.storedFile, std::ios::binary); in) {
        ctx.stored = std::string(std::istreambuf_iterator<char>(in), {});
    }
    RealFs fs;
    {
        SimulatedWindow w(rig.WindowPath(), rig.PortPath());
        Store s(&fs, &w, prefix, 4);
        std::vector<RecoveryEvent> events;
        ASSERT_TRUE(OpenStore(s, ctx, &events));
        for (const RecoveryEvent& e : events) {
            ASSERT_TRUE(e.number == 1 || e.data == -2) << e.number << "," << e.data;
        }
    }
    for (const auto& e : std::filesystem::directory_iterator(prefix)) {
        const std::string n = e.path().filename().string();
        ASSERT_TRUE(n == Store::kOpenLockName || n == Store::kOperLockName) << n << " left";
    }
    Judge(sc, g, rig.Window(), backup, "killed before step " + std::to_string(k));
}

// Recovery steps tried for one crash point: all of a short recovery, else an even sample
// with the first and the last.
std::vector<size_t> RecoveryPoints(size_t n) {
    std::vector<size_t> out;
    constexpr size_t kSample = 12;
    for (size_t j = 1; j <= n; j += n <= kSample ? 1 : n / kSample) out.push_back(j);
    if (!out.empty() && out.back() != n) out.push_back(n);
    return out;
}

TEST(MemCrash, PowerLossAtEveryStep) {
    size_t points = 0, recoveryPoints = 0;
    for (const Scenario& sc : kScenarios) {
        for (bool backup : {true, false}) {
            SCOPED_TRACE(std::string(sc.name) + (backup ? " with" : " without") +
                         " the backup flag");
            const Golden g = MakeGolden(sc, backup);
            ASSERT_FALSE(HasFatalFailure());
            for (size_t k = 1; k <= g.steps.size() + 1; ++k) {
                std::string rec;
                ++points;
                for (uint32_t seed : {1u, 2u}) {
                    ASSERT_NO_FATAL_FAILURE(PowerLoss(sc, g, backup, k, seed, 0, &rec));
                }
                if (!backup) continue;
                ASSERT_NO_FATAL_FAILURE(PowerLoss(sc, g, backup, k, std::nullopt, 0, &rec));
                for (size_t j : RecoveryPoints(rec.size())) {
                    ASSERT_NO_FATAL_FAILURE(PowerLoss(sc, g, backup, k, std::nullopt, j, &rec));
                    ++recoveryPoints;
                }
            }
            std::cout << sc.name << (backup ? " (backup)" : " (no backup)") << ": "
                      << g.steps.size() << " steps\n";
        }
    }
    std::cout << "power loss: " << points << " crash points, " << recoveryPoints
              << " points in recoveries\n";
}

TEST(MemCrash, KilledProcessAtEveryStep) {
    size_t points = 0;
    for (const Scenario& sc : kScenarios) {
        for (bool backup : {true, false}) {
            SCOPED_TRACE(std::string(sc.name) + (backup ? " with" : " without") +
                         " the backup flag");
            const Golden g = MakeGolden(sc, backup);
            ASSERT_FALSE(HasFatalFailure());
            for (size_t k = 1; k <= g.steps.size() + 1; ++k) {
                ASSERT_NO_FATAL_FAILURE(Kill(sc, g, backup, k));
                ++points;
            }
        }
    }
    std::cout << "killed: " << points << " crash points\n";
}

}  // namespace
}  // namespace totals::mem
