// Power loss at every step: each operation is cut off before each of its mutating steps
// (every later step fails, then the model drops what was not durable, or keeps a random
// part of it), then recovery runs; the tree must be the one before the operation or the
// one after it, whole, with no journal left. Recovery itself is then cut off at each of
// its own steps and run again, with the same verdict.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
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
    EXPECT_EQ(s.Create(name, size, 1, &n), Result{});
    return n;
}

const Scenario kScenarios[] = {
    {"Create", [](Store& s) { return MakeFile(s, "A", 4); },
     [](Store& s, uint32_t) {
         uint32_t n = 0;
         return s.Create("B", 10, 1, &n);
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
void CheckInvariants(PowerLossFs& fs) {
    std::vector<std::string> names;
    ASSERT_EQ(fs.List(kRoot, &names), 0);
    std::set<uint32_t> files;
    for (const std::string& name : names) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        EXPECT_NE(name, Store::kJournalName);
        if (name.size() > 4 && name.substr(name.size() - 4) == ".TOT") {
            FileInfo info;
            ASSERT_EQ(fs.Stat(kRoot + "/" + name, &info), 0);
            EXPECT_GT(info.size, 16u) << name;
            files.insert(static_cast<uint32_t>(std::stoul(name)));
        }
    }
    Store probe(&fs, kRoot, 0);
    std::vector<IndexRecord> records;
    ASSERT_EQ(probe.Records(&records), Result{});
    FileInfo index;
    ASSERT_EQ(fs.Stat(kRoot + "/" + Store::kIndexName, &index), 0);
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
    CheckInvariants(fs);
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

INSTANTIATE_TEST_SUITE_P(Operations, CrashMatrix,
                         ::testing::Range(0, static_cast<int>(std::size(kScenarios))),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return std::string(kScenarios[p.param].name);
                         });

}  // namespace
}  // namespace totals::file
