// Any bytes as the journal and the index: reading them and recovering must not crash or
// read out of range, and the index left behind is whole records of existing files.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "totals/common/power_loss_fs.h"
#include "totals/file/store.h"

namespace {

const std::string kRoot = "/T";

void Put(totals::TotalsFs& fs, const std::string& name, std::string_view bytes) {
    int fd = fs.Open(kRoot + "/" + name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) abort();
    if (!bytes.empty()) fs.Pwrite(fd, bytes.data(), bytes.size(), 0);
    fs.Close(fd);
}

}  // namespace

// Input: one byte giving the journal's share (in 255ths), the journal, then the index.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = rest.size() * data[0] / 255;
    const std::string_view journal = rest.substr(0, split);
    const std::string_view index = rest.substr(split);

    totals::file::JournalRecord record;
    (void)totals::file::DecodeJournal(journal, &record);
    (void)totals::file::DecodeIndex(index);

    totals::PowerLossFs fs;
    fs.SetSpace({512, 64, 32});
    totals::file::Store store(&fs, kRoot, 1);
    bool alone = false;
    if (!store.Attach(&alone).ok()) abort();
    Put(fs, "1.TOT", totals::file::NameHeader("One") + "12345678");
    Put(fs, "2.TOT", totals::file::NameHeader("Two") + "ab");
    Put(fs, "SYSTEM.TOT", journal);
    Put(fs, "OPOSHT.SYS", index);
    totals::file::RecoveryOutcome outcome;
    if (!store.Recover(&outcome).ok()) abort();

    std::vector<totals::file::IndexRecord> records;
    if (!store.Records(&records).ok()) abort();
    totals::FileInfo info;
    if (fs.Stat(kRoot + "/OPOSHT.SYS", &info) < 0 || info.size % 16 != 0) abort();
    if (fs.Stat(kRoot + "/SYSTEM.TOT", &info) == 0) abort();
    std::set<uint32_t> seen;
    for (const auto& r : records) {
        if (!seen.insert(r.number).second) abort();
        if (fs.Stat(kRoot + "/" + std::to_string(r.number) + ".TOT", &info) < 0) abort();
    }
    return 0;
}
