/*
 * Keeps one fixed table in a named shared section or in this process's own memory, reached through
 * layout_: claim tokens per kind and port, busy tokens, drawer flags and drawer window rows.
 * Single words go through atomic_ref and take no lock; only drawer rows take the mutex stored in
 * the table. An owner is recorded as a SelfToken, and a token that TokenAlive rejects counts as
 * free, so a dead process never keeps a port. Port index n lives in slot n-1.
 */
#include "printer/shared/device_table.h"

#include <atomic>
#include <type_traits>

// Shared as raw memory by all attached processes, so it holds only plain integer arrays and the
// in-section mutex.
struct SharedDeviceTable::Layout {
    uint32_t magic;
    uint32_t version;
    plat::SectionMutex rowLock;            // guards the drawer rows
    uint32_t claims[kClaimKinds][kPorts];  // owner token, 0 = free
    uint32_t busy[kPorts];                 // owner token while busy
    int32_t drawerFlags[kDrawerFlags][kPorts];
    struct Entry {
        uint32_t window;
        uint32_t owner;
    };
    struct Row {
        uint32_t count;
        Entry entries[kDrawerRowSize];
    } rows[kPorts];
};

namespace {

using Layout = SharedDeviceTable::Layout;
// The struct is used in place in shared memory without construction, so it must stay trivially
// copyable.
static_assert(std::is_trivially_copyable_v<Layout>);

constexpr uint32_t kMagic = 0x4B445442;  // "KDTB"
constexpr uint32_t kLayoutVersion = 1;
constexpr uint32_t kRowSize = SharedDeviceTable::kDrawerRowSize;

bool InRange(LONG portIndex) {
    return portIndex >= 1 && portIndex <= SharedDeviceTable::kPorts;
}
size_t Slot(LONG portIndex) {
    return static_cast<size_t>(portIndex - 1);
}

// atomic_ref gives atomic access to these plain fields without changing the layout.
std::atomic_ref<uint32_t> Ref(uint32_t& v) {
    return std::atomic_ref<uint32_t>(v);
}
std::atomic_ref<int32_t> Ref(int32_t& v) {
    return std::atomic_ref<int32_t>(v);
}

// Under the row lock: drops dead owners' entries and anything beyond the row, keeping
// the order (the memory is shared with other processes, so nothing in it is trusted).
void Compact(Layout::Row& row) {
    // count comes from shared memory, so the scan is capped at kRowSize; a count of 40 scans 32
    // entries.
    const uint32_t n = row.count < kRowSize ? row.count : kRowSize;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Layout::Entry e = row.entries[i];
        // Survivors slide down in order: [A, dead B, C] becomes [A, C] with count 2.
        if (e.window != 0 && plat::TokenAlive(e.owner)) row.entries[kept++] = e;
    }
    for (uint32_t i = kept; i < kRowSize; ++i) row.entries[i] = {0, 0};
    row.count = kept;
}

}  // namespace

std::unique_ptr<SharedDeviceTable> SharedDeviceTable::Attach(const std::string& libName,
                                                             std::string* error) {
    auto section = plat::SharedSection::Attach(
        libName + ".devtab", sizeof(Layout),
        [](void* mem) {
            auto* l = static_cast<Layout*>(mem);
            l->rowLock.Init();
            l->version = kLayoutVersion;
            // magic is stored last with release order, so a reader that sees it with acquire also
            // sees the lock and version already set.
            Ref(l->magic).store(kMagic, std::memory_order_release);
        },
        error);
    if (!section) return nullptr;
    auto* layout = static_cast<Layout*>(section->data());
    // Either value differing refuses the section, so accessors never run over memory without this
    // layout's magic and version.
    if (Ref(layout->magic).load(std::memory_order_acquire) != kMagic ||
        layout->version != kLayoutVersion) {
        if (error) *error = libName + ".devtab: not a device table of this layout";
        return nullptr;
    }
    std::unique_ptr<SharedDeviceTable> table(new SharedDeviceTable);
    table->section_ = std::move(section);
    table->layout_ = layout;
    return table;
}

std::unique_ptr<SharedDeviceTable> SharedDeviceTable::Private() {
    std::unique_ptr<SharedDeviceTable> table(new SharedDeviceTable);
    // Value-initialized, so every claim and busy token is 0 (free), every flag is 0 and every row
    // is empty.
    table->own_ = std::make_unique<Layout>();  // zeroed
    table->own_->rowLock.Init();
    table->own_->magic = kMagic;
    table->own_->version = kLayoutVersion;
    table->layout_ = table->own_.get();
    return table;
}

SharedDeviceTable::~SharedDeviceTable() = default;

bool SharedDeviceTable::TryClaim(ClaimKind kind, LONG portIndex) {
    if (!InRange(portIndex)) return false;
    auto entry = Ref(layout_->claims[static_cast<int>(kind)][Slot(portIndex)]);
    const uint32_t self = plat::SelfToken();
    uint32_t cur = entry.load(std::memory_order_acquire);
    for (;;) {
        // One process can hold an entry only once: a second TryClaim before Release returns false.
        if (cur == self) return false;  // another object of this process holds it
        // A dead owner's token falls through to the swap and is taken over.
        if (cur != 0 && plat::TokenAlive(cur)) return false;
        // Free or dead: swap from exactly the value judged; a failed swap reloads `cur`.
        if (entry.compare_exchange_weak(cur, self, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
            return true;
    }
}

bool SharedDeviceTable::Release(ClaimKind kind, LONG portIndex) {
    if (!InRange(portIndex)) return false;
    auto entry = Ref(layout_->claims[static_cast<int>(kind)][Slot(portIndex)]);
    // Only this process's own token is swapped to 0; any other value, 0 included, stays and gives
    // false.
    uint32_t expected = plat::SelfToken();
    return entry.compare_exchange_strong(expected, 0, std::memory_order_acq_rel,
                                         std::memory_order_relaxed);
}

DWORD SharedDeviceTable::ClaimOwner(ClaimKind kind, LONG portIndex) const {
    if (!InRange(portIndex)) return 0;
    uint32_t cur = Ref(layout_->claims[static_cast<int>(kind)][Slot(portIndex)])
                       .load(std::memory_order_acquire);
    return plat::TokenPid(cur);  // 0 when free or its owner is gone
}

bool SharedDeviceTable::SetPrinterBusy(LONG portIndex, bool busy) {
    if (!InRange(portIndex)) return false;
    auto entry = Ref(layout_->busy[Slot(portIndex)]);
    const uint32_t self = plat::SelfToken();
    if (busy) {
        // Setting busy overwrites any token, so the last setter owns the flag.
        entry.store(self, std::memory_order_release);
        return true;
    }
    // Clearing swaps out only this process's own token, so another process's busy mark survives;
    // the result is true either way.
    uint32_t expected = self;
    entry.compare_exchange_strong(expected, 0, std::memory_order_acq_rel,
                                  std::memory_order_relaxed);
    return true;
}

bool SharedDeviceTable::PrinterBusy(LONG portIndex) const {
    if (!InRange(portIndex)) return false;
    // 0 or a dead owner's token reads as not busy.
    return plat::TokenAlive(Ref(layout_->busy[Slot(portIndex)]).load(std::memory_order_acquire));
}

bool SharedDeviceTable::SetDrawerFlag(DrawerFlag flag, LONG portIndex, LONG value) {
    if (!InRange(portIndex)) return false;
    Ref(layout_->drawerFlags[static_cast<int>(flag)][Slot(portIndex)])
        .store(value, std::memory_order_release);
    return true;
}

LONG SharedDeviceTable::GetDrawerFlag(DrawerFlag flag, LONG portIndex) const {
    if (!InRange(portIndex)) return 0;
    return Ref(layout_->drawerFlags[static_cast<int>(flag)][Slot(portIndex)])
        .load(std::memory_order_acquire);
}

bool SharedDeviceTable::AddDrawerWindow(LONG portIndex, HWND window) {
    if (!InRange(portIndex) || window == 0) return false;
    plat::SectionLock lock(layout_->rowLock);
    // If the section lock is not held, the row is left alone and false is returned.
    if (!lock.held()) return false;
    Layout::Row& row = layout_->rows[Slot(portIndex)];
    // Compacting first keeps dead processes' windows from filling the row or matching the
    // duplicate check.
    Compact(row);
    for (uint32_t i = 0; i < row.count; ++i)
        if (row.entries[i].window == window) return true;
    if (row.count >= kRowSize) return false;
    row.entries[row.count] = {window, plat::SelfToken()};
    ++row.count;
    return true;
}

bool SharedDeviceTable::RemoveDrawerWindow(LONG portIndex, HWND window) {
    if (!InRange(portIndex) || window == 0) return false;
    plat::SectionLock lock(layout_->rowLock);
    if (!lock.held()) return false;
    Layout::Row& row = layout_->rows[Slot(portIndex)];
    Compact(row);
    for (uint32_t i = 0; i < row.count; ++i) {
        if (row.entries[i].window != window) continue;
        // Shifting later entries down keeps opening order: removing 2 from [1, 2, 3] leaves [1,
        // 3].
        for (uint32_t j = i + 1; j < row.count; ++j) row.entries[j - 1] = row.entries[j];
        --row.count;
        row.entries[row.count] = {0, 0};
        return true;
    }
    return false;
}

std::vector<HWND> SharedDeviceTable::DrawerWindows(LONG portIndex) const {
    std::vector<HWND> out;
    if (!InRange(portIndex)) return out;
    plat::SectionLock lock(layout_->rowLock);
    if (!lock.held()) return out;
    Layout::Row& row = layout_->rows[Slot(portIndex)];
    // Even this const reader compacts the shared row, so a dead owner's window is never returned.
    Compact(row);
    for (uint32_t i = 0; i < row.count; ++i) out.push_back(row.entries[i].window);
    return out;
}
