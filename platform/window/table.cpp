/*
 * Keeps a table of window handles and titles, and a list of registered message names, in a shared
 * memory section so that processes can find one another's windows. A handle packs the row index
 * into its low 12 bits and a generation above them, so a row that is reused gives a different
 * handle. Each row records the owner's pid and process start time. A row whose process has ended,
 * or whose pid now belongs to a later process, can be taken again. Every operation takes a section
 * mutex with a timeout and returns its failure value when the lock cannot be had. When the section
 * is missing or carries another layout, the table stays unused.
 */
#include "platform/window/table.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/section/section.h"

namespace plat::win {
namespace {

constexpr uint32_t kLayoutMagic = 0x4B575432u;  // bumped when the layout changes
constexpr uint32_t kRowBits = 12;
constexpr size_t kRows = size_t{1} << kRowBits;
// The generation gets the 20 high bits, so it runs from 1 to 1048575 before wrapping to 1.
constexpr uint32_t kGenLimit = (uint32_t{1} << (32 - kRowBits)) - 1;
constexpr size_t kMessages = 0x4000;  // 0xC000..0xFFFF
constexpr size_t kMaxMessageName = 127;
constexpr uint32_t kLockMs = 5000;  // a holder stuck longer makes the call fail

// Caches the start time, but recomputes it in a forked child, where getpid no longer matches the
// cached pid.
uint64_t SelfStart() {
    static const uint64_t start = ProcessStartTime(static_cast<uint32_t>(::getpid()));
    static const pid_t pid = ::getpid();
    return pid == ::getpid() ? start : ProcessStartTime(static_cast<uint32_t>(::getpid()));
}

struct Row {
    uint32_t hwnd;  // 0 = free; written last when taken
    uint32_t pid;
    uint32_t titleLen;
    uint64_t start;  // the process's start time: a later process with the same pid is not it
    char title[kMaxTitle + 1];
};

struct Layout {
    SectionMutex windowsMu;
    SectionMutex messagesMu;
    uint32_t magic;
    uint32_t nextGen;
    uint32_t messageCount;
    Row rows[kRows];
    char names[kMessages][kMaxMessageName + 1];
};

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds case for ASCII letters only. Strings of different lengths never match.
bool EqualNoCase(const char* a, size_t alen, const char* b, size_t blen) {
    if (alen != blen) return false;
    for (size_t i = 0; i < alen; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

class Table {
  public:
    static Layout* Get() {
        static Table table;
        return table.layout_;
    }

  private:
    Table() {
        std::string error;
        // The callback fills in the mutexes, the first generation and the magic of the section
        // memory.
        section_ = SharedSection::Attach(
            "windows", sizeof(Layout),
            [](void* mem) {
                auto* l = static_cast<Layout*>(mem);
                l->windowsMu.Init();
                l->messagesMu.Init();
                l->nextGen = 1;
                l->magic = kLayoutMagic;
            },
            &error);
        if (!section_) {
            std::fprintf(stderr, "kavro-opos: window table unavailable: %s\n", error.c_str());
            return;
        }
        auto* l = static_cast<Layout*>(section_->data());
        // layout_ stays null here, so every table function returns its failure value.
        if (l->magic != kLayoutMagic) return;  // another build's layout: stay apart
        if (!section_->createdHere()) {
            // Rows with our pid are left by an earlier process that had it: ours start now.
            const uint32_t self = static_cast<uint32_t>(::getpid());
            SectionLock lk(l->windowsMu, kLockMs);
            if (!lk.held()) return;
            // Done under the lock so these stale rows are freed before this process claims any
            // row.
            for (Row& r : l->rows)
                if (r.pid == self) r.hwnd = 0;
        }
        layout_ = l;
    }

    std::unique_ptr<SharedSection> section_;
    Layout* layout_ = nullptr;
};

}  // namespace

// Takes the first row that is free, or whose owner's recorded start time no longer matches a live
// process. A start time of 0 from ProcessStartTime counts as not live. Start times are looked up
// once per pid for the scan. Returns 0 when the lock times out or every row is held by a live
// process.
HWND TableClaim() {
    Layout* l = Table::Get();
    if (!l) return 0;
    const uint32_t self = static_cast<uint32_t>(::getpid());
    const uint64_t start = SelfStart();
    std::unordered_map<uint32_t, uint64_t> started;  // pid -> start time, for this scan
    SectionLock lk(l->windowsMu, kLockMs);
    if (!lk.held()) return 0;
    for (size_t i = 0; i < kRows; ++i) {
        Row& r = l->rows[i];
        if (r.hwnd != 0) {
            auto it = started.find(r.pid);
            if (it == started.end()) it = started.emplace(r.pid, ProcessStartTime(r.pid)).first;
            if (it->second != 0 && it->second == r.start) continue;
        }
        uint32_t gen = l->nextGen;
        // Keeps the generation in 1..kGenLimit, so a handle is never 0. For example, generation 3
        // on row 5 gives 0x3005.
        if (gen == 0 || gen > kGenLimit) gen = 1;
        l->nextGen = gen == kGenLimit ? 1 : gen + 1;
        r.pid = self;
        r.start = start;
        r.titleLen = 0;
        r.title[0] = '\0';
        r.hwnd = (gen << kRowBits) | static_cast<uint32_t>(i);
        return r.hwnd;
    }
    return 0;
}

void TablePublishTitle(HWND hwnd, const char* title) {
    Layout* l = Table::Get();
    size_t len = title ? strnlen(title, kMaxTitle + 1) : 0;
    if (!l || len == 0 || len > kMaxTitle) return;
    SectionLock lk(l->windowsMu, kLockMs);
    if (!lk.held()) return;
    // The low 12 bits pick the row. The full compare rejects a handle from an older generation of
    // that row.
    Row& r = l->rows[hwnd & (kRows - 1)];
    if (r.hwnd != hwnd) return;
    std::memcpy(r.title, title, len);
    r.title[len] = '\0';
    r.titleLen = static_cast<uint32_t>(len);
}

void TableRelease(HWND hwnd) {
    Layout* l = Table::Get();
    if (!l || hwnd == 0) return;
    SectionLock lk(l->windowsMu, kLockMs);
    if (!lk.held()) return;
    Row& r = l->rows[hwnd & (kRows - 1)];
    // Only the process that owns the row frees it. A stale handle or another process's handle is
    // ignored.
    if (r.hwnd == hwnd && r.pid == static_cast<uint32_t>(::getpid())) r.hwnd = 0;
}

std::optional<uint32_t> TableOwner(HWND hwnd) {
    Layout* l = Table::Get();
    if (!l || hwnd == 0) return std::nullopt;
    uint32_t pid = 0;
    uint64_t start = 0;
    {
        SectionLock lk(l->windowsMu, kLockMs);
        if (!lk.held()) return std::nullopt;
        const Row& r = l->rows[hwnd & (kRows - 1)];
        if (r.hwnd != hwnd) return std::nullopt;
        pid = r.pid;
        start = r.start;
    }
    // Liveness is checked after the section lock is released, using the pid and start time copied
    // under it.
    if (!ProcessAlive(pid, start)) return std::nullopt;
    return pid;
}

// Returns the first row, in row order, whose title matches while ignoring case and whose owner is
// alive.
HWND TableFind(const char* title) {
    Layout* l = Table::Get();
    size_t len = title ? strnlen(title, kMaxTitle + 1) : 0;
    if (!l || len == 0 || len > kMaxTitle) return 0;
    SectionLock lk(l->windowsMu, kLockMs);
    if (!lk.held()) return 0;
    for (const Row& r : l->rows) {
        if (r.hwnd == 0) continue;
        // An out-of-range stored length reads as empty, so that row never matches.
        size_t rlen = r.titleLen <= kMaxTitle ? r.titleLen : 0;
        if (EqualNoCase(r.title, rlen, title, len) && ProcessAlive(r.pid, r.start)) return r.hwnd;
    }
    return 0;
}

// Gives each distinct name, ignoring case, the number 0xC000 plus its slot, the same in every
// process sharing the section. The third name registered gets 0xC002. Returns 0 for an empty or
// too-long name, a lock timeout, or a full list.
UINT TableRegisterMessage(const char* name) {
    Layout* l = Table::Get();
    size_t len = name ? strnlen(name, kMaxMessageName + 1) : 0;
    if (!l || len == 0 || len > kMaxMessageName) return 0;
    SectionLock lk(l->messagesMu, kLockMs);
    if (!lk.held()) return 0;
    // Clamped so a corrupt count can never index past the names array.
    size_t count = l->messageCount <= kMessages ? l->messageCount : kMessages;
    for (size_t i = 0; i < count; ++i) {
        const char* n = l->names[i];
        if (EqualNoCase(n, strnlen(n, kMaxMessageName), name, len))
            return static_cast<UINT>(0xC000 + i);
    }
    if (count == kMessages) return 0;
    // The name is complete before the count covers it, so a writer that dies between
    // the two leaves only an unused slot.
    std::memset(l->names[count], 0, sizeof l->names[count]);
    std::memcpy(l->names[count], name, len);
    l->messageCount = static_cast<uint32_t>(count + 1);
    return static_cast<UINT>(0xC000 + count);
}

}  // namespace plat::win
