// Power loss at every step: each operation is cut off before each of its mutating steps
// (every later step fails, then the model drops what was not durable, or keeps a random
// part of it), then recovery runs; the tree must be the one before the operation or the
// one after it, whole, with no journal left. Recovery itself is then cut off at each of
// its own steps and run again, with the same verdict.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "totals/common/fault_fs.h"
#include "totals/common/power_loss_fs.h"
#include "totals/file/store.h"

namespace totals::file {
namespace {

const std::string kRoot = "/KAVROHARDTOTALS";
constexpr int kRandomCrashes = 6;  // random survivals tried per crash point

struct Scenario {
    const char* name;
    // Makes the starting files through the store; returns the number the step works on.
    std::function<uint32_t(Store&)> setup;
    std::function<Result(Store&, uint32_t)> run;
};

uint32_t MakeFile(Store& s, const std::string& name, int32_t size) {
    uint32_t n = 0;
    EXPECT_EQ(s.Create(name, size, &n), Result{});
    return n;
}

const Scenario kScenarios[] = {
    {"Create", [](Store& s) { return MakeFile(s, "A", 4); },
     [](Store& s, uint32_t) {
         uint32_t n = 0;
         return s.Create("B", 10, &n);
     }},
    {"DeleteMiddle",
     [](Store& s) {
         MakeFile(s, "A", 3);
         uint32_t b = MakeFile(s, "B", 5);
         MakeFile(s, "C", 7);
         return b;
     },
     [](Store& s, uint32_t) { return s.Delete("B", 1); }},
    {"Rename", [](Store& s) { return MakeFile(s, "A", 4); },
     [](Store& s, uint32_t n) { return s.Rename(n, "Renamed", 1); }},
    {"Write",
     [](Store& s) {
         uint32_t n = MakeFile(s, "A", 8);
         EXPECT_EQ(s.Write(n, 0, "abcdefgh", 1), Result{});
         return n;
     },
     [](Store& s, uint32_t n) { return s.Write(n, 2, std::string("\x01\x00\x02", 3), 1); }},
    {"SetAll",
     [](Store& s) {
         uint32_t n = MakeFile(s, "A", 8);
         EXPECT_EQ(s.Write(n, 0, "abcdefgh", 1), Result{});
         return n;
     },
     [](Store& s, uint32_t n) { return s.SetAll(n, 0x5A, 1); }},
};

// The structural invariants of a recovered folder.
void CheckInvariants(TotalsFs& fs, const std::string& root) {
    std::vector<std::string> names;
    ASSERT_EQ(fs.List(root, &names), 0);
    std::set<uint32_t> files;
    for (const std::string& name : names) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        EXPECT_NE(name, Store::kJournalName);
        if (name.size() > 4 && name.substr(name.size() - 4) == ".TOT") {
            FileInfo info;
            ASSERT_EQ(fs.Stat(root + "/" + name, &info), 0);
            EXPECT_GT(info.size, 16u) << name;
            files.insert(static_cast<uint32_t>(std::stoul(name)));
        }
    }
    Store probe(&fs, root, 0);
    std::vector<IndexRecord> records;
    ASSERT_EQ(probe.Records(&records), Result{});
    FileInfo index;
    ASSERT_EQ(fs.Stat(root + "/" + Store::kIndexName, &index), 0);
    EXPECT_EQ(index.size % 16, 0u);
    std::set<uint32_t> indexed;
    for (const IndexRecord& r : records) {
        EXPECT_TRUE(indexed.insert(r.number).second) << "duplicate " << r.number;
    }
    EXPECT_EQ(indexed, files);
}

// One run: setup, the step failing from opFail on (0: never), a crash, then recovery
// failing from recFail on (0: never) and, when it failed, a second crash and a clean
// recovery. Returns the tree and the steps the operation and the first recovery took.
struct Outcome {
    std::string tree;
    uint64_t opSteps = 0, recSteps = 0;
};

Outcome Once(const Scenario& sc, uint64_t opFail, std::optional<uint32_t> opSeed, uint64_t recFail,
             std::optional<uint32_t> recSeed) {
    Outcome out;
    PowerLossFs fs;
    FaultFs faults(&fs);
    uint32_t n = 0;
    {
        Store setup(&fs, kRoot, 42);
        bool alone = false;
        EXPECT_TRUE(setup.Attach(&alone).ok());
        n = sc.setup(setup);
    }
    {
        Store store(&faults, kRoot, 43);
        bool alone = false;
        EXPECT_TRUE(store.Attach(&alone).ok());
        uint64_t base = faults.Steps();
        if (opFail != 0) faults.FailStep(base + opFail, EIO, true);
        Result r = sc.run(store, n);
        if (opFail == 0) {
            EXPECT_EQ(r, Result{});
        }
        out.opSteps = faults.Steps() - base;
        std::mt19937 rng(opSeed.value_or(0));
        fs.Crash(opSeed ? &rng : nullptr);
    }
    faults.ClearFaults();
    {
        Store store(&faults, kRoot, 44);
        bool alone = false;
        EXPECT_TRUE(store.Attach(&alone).ok());
        uint64_t base = faults.Steps();
        if (recFail != 0) faults.FailStep(base + recFail, EIO, true);
        RecoveryOutcome outcome;
        Result r = store.Recover(&outcome);
        out.recSteps = faults.Steps() - base;
        if (recFail == 0) {
            EXPECT_EQ(r, Result{});
        } else {
            std::mt19937 rng(recSeed.value_or(0));
            fs.Crash(recSeed ? &rng : nullptr);
        }
    }
    if (recFail != 0) {
        Store store(&fs, kRoot, 45);
        bool alone = false;
        EXPECT_TRUE(store.Attach(&alone).ok());
        RecoveryOutcome outcome;
        EXPECT_EQ(store.Recover(&outcome), Result{});
    }
    CheckInvariants(fs, kRoot);
    out.tree = fs.Dump();
    return out;
}

class CrashMatrix : public ::testing::TestWithParam<int> {};

TEST_P(CrashMatrix, EndsBeforeOrAfter) {
    const Scenario& sc = kScenarios[GetParam()];
    // The states before and after, from runs without a crash.
    PowerLossFs preFs;
    {
        Store setup(&preFs, kRoot, 42);
        bool alone = false;
        ASSERT_TRUE(setup.Attach(&alone).ok());
        sc.setup(setup);
    }
    const std::string pre = preFs.Dump();
    const Outcome clean = Once(sc, 0, std::nullopt, 0, std::nullopt);
    const std::string& post = clean.tree;
    ASSERT_NE(pre, post);
    ASSERT_GT(clean.opSteps, 0u);

    uint64_t opPoints = 0, recPoints = 0, endedPre = 0, endedPost = 0;
    for (uint64_t k = 1; k <= clean.opSteps; ++k) {
        std::vector<std::optional<uint32_t>> seeds = {std::nullopt};
        for (int i = 0; i < kRandomCrashes; ++i)
            seeds.push_back(static_cast<uint32_t>(k * 100 + i));
        for (const auto& seed : seeds) {
            SCOPED_TRACE(::testing::Message() << sc.name << " step " << k << " seed "
                                              << (seed ? static_cast<int64_t>(*seed) : -1));
            const Outcome r = Once(sc, k, seed, 0, std::nullopt);
            ++opPoints;
            if (r.tree == pre) {
                ++endedPre;
            } else if (r.tree == post) {
                ++endedPost;
            } else {
                ADD_FAILURE() << "neither before nor after:\n" << r.tree;
            }
            // A second crash at each step of that recovery.
            for (uint64_t j = 1; j <= r.recSteps; ++j) {
                for (const auto& recSeed :
                     {std::optional<uint32_t>(), std::optional<uint32_t>(k * 1000 + j)}) {
                    const Outcome r2 = Once(sc, k, seed, j, recSeed);
                    ++recPoints;
                    EXPECT_EQ(r2.tree, r.tree) << "recovery cut at step " << j;
                }
            }
        }
    }
    std::cout << sc.name << ": " << clean.opSteps << " steps, " << opPoints
              << " crash points in the operation (" << endedPre << " ended before, " << endedPost
              << " after), " << recPoints << " in recovery\n";
}

// The same operations on the disk, in a child process that ends (_exit) just before
// step k: the page cache keeps every write made, so this shows the order of the steps
// rather than their syncs. A new store then recovers; a second child recovering is also
// ended at each of its steps.
class KillMatrix : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        base_ = std::filesystem::temp_directory_path() /
                ("kavro-killmatrix-" + std::to_string(getpid()));
        root_ = (base_ / "KAVROHARDTOTALS").string();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }

    // A fresh folder with the scenario's starting files; the number it works on.
    uint32_t Prepare(const Scenario& sc) {
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
        std::filesystem::create_directories(base_);
        Store setup(&fs_, root_, 42);
        bool alone = false;
        EXPECT_TRUE(setup.Attach(&alone).ok());
        return sc.setup(setup);
    }

    // Every name of the folder with its bytes.
    std::string Tree() const {
        std::string out;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(root_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            std::ifstream in(root_ + "/" + name, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            out += name + " " + std::to_string(bytes.str().size()) + " " + bytes.str() + "\n";
        }
        return out;
    }

    // Runs fn in a child process over a FaultFs that ends the child just before its
    // step k.
    template <class Fn>
    void InChild(uint64_t k, Fn fn) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            FaultFs faults(&fs_);
            faults.SetHook([k](uint64_t step, FaultFs::Op) {
                if (step == k) _exit(137);
            });
            fn(faults);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), k == 0 ? 0 : 137);
    }

    // What the children run: the operation, or a recovery.
    static void RunOp(const Scenario& sc, const std::string& root, uint32_t n, TotalsFs& fs) {
        Store store(&fs, root, 43);
        bool alone = false;
        if (!store.Attach(&alone).ok()) _exit(2);
        sc.run(store, n);
    }
    static void RunRecovery(const std::string& root, TotalsFs& fs) {
        Store store(&fs, root, 44);
        bool alone = false;
        RecoveryOutcome outcome;
        if (!store.Attach(&alone).ok() || !store.Recover(&outcome).ok()) _exit(2);
    }
    void Recover() {
        Store store(&fs_, root_, 44);
        bool alone = false;
        RecoveryOutcome outcome;
        ASSERT_TRUE(store.Attach(&alone).ok());
        ASSERT_EQ(store.Recover(&outcome), Result{});
        std::error_code ec;
        EXPECT_FALSE(std::filesystem::exists(root_ + "/" + Store::kJournalName, ec));
    }

    RealFs fs_;
    std::filesystem::path base_;
    std::string root_;
};

TEST_P(KillMatrix, EndsBeforeOrAfter) {
    const Scenario& sc = kScenarios[GetParam()];
    uint32_t n = Prepare(sc);
    const std::string pre = Tree();
    // The steps of the attach and of the operation, counted in-process.
    uint64_t attachSteps = 0, opSteps = 0;
    {
        FaultFs faults(&fs_);
        Store store(&faults, root_, 43);
        bool alone = false;
        ASSERT_TRUE(store.Attach(&alone).ok());
        attachSteps = faults.Steps();
        ASSERT_EQ(sc.run(store, n), Result{});
        opSteps = faults.Steps() - attachSteps;
    }
    const std::string post = Tree();
    ASSERT_NE(pre, post);

    uint64_t points = 0, recPoints = 0;
    for (uint64_t k = 1; k <= opSteps; ++k) {
        SCOPED_TRACE(::testing::Message() << sc.name << " killed before step " << k);
        auto killOp = [&] {
            n = Prepare(sc);
            InChild(attachSteps + k, [&](TotalsFs& fs) { RunOp(sc, root_, n, fs); });
        };
        killOp();
        uint64_t recSteps = 0;
        {
            FaultFs faults(&fs_);
            Store store(&faults, root_, 44);
            bool alone = false;
            RecoveryOutcome outcome;
            ASSERT_TRUE(store.Attach(&alone).ok());
            ASSERT_EQ(store.Recover(&outcome), Result{});
            recSteps = faults.Steps();
        }
        ++points;
        const std::string once = Tree();
        CheckInvariants(fs_, root_);
        EXPECT_TRUE(once == pre || once == post) << once;
        // A recovery killed at each of its steps, then a whole one.
        for (uint64_t j = 1; j <= recSteps; ++j) {
            killOp();
            InChild(j, [&](TotalsFs& fs) { RunRecovery(root_, fs); });
            Recover();
            ++recPoints;
            EXPECT_EQ(Tree(), once) << "recovery killed before its step " << j;
        }
    }
    std::cout << sc.name << ": " << opSteps << " steps, " << points
              << " kill points in the operation, " << recPoints << " in recovery\n";
}

std::string ScenarioName(const ::testing::TestParamInfo<int>& p) {
    return kScenarios[p.param].name;
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashMatrix,
                         ::testing::Range(0, static_cast<int>(std::size(kScenarios))),
                         ScenarioName);
INSTANTIATE_TEST_SUITE_P(Operations, KillMatrix,
                         ::testing::Range(0, static_cast<int>(std::size(kScenarios))),
                         ScenarioName);

}  // namespace
}  // namespace totals::file
