// The store against files and folders that someone else planted or can change, and
// against files it could not read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/regstore.h"
#include "platform/registry/regtest_fixture.h"

namespace {

namespace fs = std::filesystem;
using StoreSafety = TempStore;

// A user id other than the test's own; only the cases marked needsRoot use it, since chown to
// another user needs root.
constexpr uid_t kOtherUid = 65534;
// Every store file these tests write starts with this header line and a blank line.
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";

// lstat reports a link itself rather than its target, and the 07777 mask keeps the special bits,
// so a stray setuid or sticky bit fails an exact 0600 or 0700 comparison.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(StoreSafety, PlantedLinkAtTheTempNameIsNotFollowed) {
    // Another user links the writer's temp name(s) to a private file of the victim.
    fs::create_directories(dir_ + "/store");
    std::string precious = dir_ + "/precious.txt";
    WriteFile(precious, "secret\n");
    ASSERT_EQ(chmod(precious.c_str(), 0600), 0);
    // Both temp names the writer may use are planted: one built from the process and thread ids,
    // and the plain ".tmp" form.
    std::string tid = std::to_string(gettid()), pid = std::to_string(getpid());
    for (const std::string& name : {file_ + ".tmp." + pid + "." + tid, file_ + ".tmp"}) {
        ASSERT_EQ(symlink(precious.c_str(), name.c_str()), 0);
    }
    ASSERT_EQ(plat::reg::SetDword("HKLM\\SOFTWARE\\T", "n", 7), ERROR_SUCCESS)
        << RegLastErrorText();
    // The write succeeded, yet the victim's file keeps its text and mode, so the writer replaced
    // the links instead of writing through them.
    EXPECT_EQ(ReadFile(precious), "secret\n");
    EXPECT_EQ(ModeOf(precious), 0600u);
    DWORD n = 0;
    EXPECT_EQ(plat::reg::GetDword("HKLM\\SOFTWARE\\T", "n", &n), ERROR_SUCCESS);
    EXPECT_EQ(n, 7u);
}

TEST_F(StoreSafety, NewFilesAndFoldersArePrivateWhateverTheUmask) {
    // With umask 0, the private modes checked below can only come from the modes the store itself
    // asks for. The mask is restored before the ASSERT, so a failure cannot leave umask 0 for
    // later tests.
    mode_t old = umask(0);
    LONG rc = plat::reg::SetDword("HKLM\\SOFTWARE\\T", "n", 1);
    umask(old);
    ASSERT_EQ(rc, ERROR_SUCCESS) << RegLastErrorText();
    EXPECT_EQ(ModeOf(dir_ + "/store"), 0700u);
    EXPECT_EQ(ModeOf(file_), 0600u);
    EXPECT_EQ(ModeOf(file_ + ".lock"), 0600u);
    // Nothing of the writer is left behind.
    for (const auto& e : fs::directory_iterator(dir_ + "/store")) {
        std::string name = e.path().filename().string();
        // Only the store and its lock file may remain; a leftover temp name of any form fails
        // here.
        EXPECT_TRUE(name == "registry.reg" || name == "registry.reg.lock") << name;
    }
}

TEST_F(StoreSafety, ExistingLockFileReadableByOthersIsMadePrivate) {
    fs::create_directories(dir_ + "/store");
    WriteFile(file_ + ".lock", "");
    // The lock file starts readable by group and others, and one successful write must tighten it
    // to 0600.
    ASSERT_EQ(chmod((file_ + ".lock").c_str(), 0644), 0);
    ASSERT_EQ(plat::reg::SetDword("HKLM\\SOFTWARE\\T", "n", 1), ERROR_SUCCESS);
    EXPECT_EQ(ModeOf(file_ + ".lock"), 0600u);
}

TEST_F(StoreSafety, TempFilesOfKilledWritersAreRemoved) {
    fs::create_directories(dir_ + "/store");
    // Leftovers in both temp name forms, one with numeric ids and one with a random suffix; a
    // single write must remove both.
    for (const char* suffix : {".tmp.4242.4243", ".tmp.Ab12Cd"}) WriteFile(file_ + suffix, "x");
    ASSERT_EQ(plat::reg::SetDword("HKLM\\SOFTWARE\\T", "n", 1), ERROR_SUCCESS);
    for (const char* suffix : {".tmp.4242.4243", ".tmp.Ab12Cd"}) {
        EXPECT_FALSE(fs::exists(file_ + suffix)) << suffix;
    }
}

// A store that others can change (or that is not a file) is refused for reading and
// writing, with a clear error, and left as it was.
TEST_F(StoreSafety, StoreOthersCanChangeIsRefused) {
    // Each case spoils a store that was just read successfully, so only the change made by `spoil`
    // differs between cases.
    struct Case {
        const char* what;
        std::function<void(const std::string& file, const std::string& folder)> spoil;
        bool needsRoot;
    };
    const std::string good = kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"n\"=dword:00000005\n";
    const std::vector<Case> cases = {
        {"file writable by others",
         [](const std::string& f, const std::string&) { chmod(f.c_str(), 0666); }, false},
        {"file writable by the group",
         [](const std::string& f, const std::string&) { chmod(f.c_str(), 0620); }, false},
        {"folder writable by others",
         [](const std::string&, const std::string& d) { chmod(d.c_str(), 0777); }, false},
        {"file of another user",
         [](const std::string& f, const std::string&) {
             ASSERT_EQ(chown(f.c_str(), kOtherUid, kOtherUid), 0);
         },
         true},
        {"folder of another user",
         [](const std::string&, const std::string& d) {
             ASSERT_EQ(chown(d.c_str(), kOtherUid, kOtherUid), 0);
         },
         true},
        {"symbolic link to a file",
         [](const std::string& f, const std::string& d) {
             fs::rename(f, d + "/real.reg");
             ASSERT_EQ(symlink((d + "/real.reg").c_str(), f.c_str()), 0);
         },
         false},
        {"FIFO",
         [](const std::string& f, const std::string&) {
             fs::remove(f);
             ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The chown cases are skipped without root, so a non-root run checks only the other five
        // cases.
        if (c.needsRoot && geteuid() != 0) continue;  // chown to another user needs root
        // Each case starts over with a 0700 folder and a 0600 file holding `good`, so no case
        // inherits a previous case's damage.
        fs::remove_all(dir_ + "/store");
        fs::create_directories(dir_ + "/store");
        ASSERT_EQ(chmod((dir_ + "/store").c_str(), 0700), 0);
        WriteFile(file_, good);
        ASSERT_EQ(chmod(file_.c_str(), 0600), 0);
        DWORD n = 0;
        // This first read must succeed, so the refusal that follows is caused by `spoil` and not
        // by a bad starting state.
        ASSERT_EQ(plat::reg::GetDword("HKLM\\SOFTWARE\\T", "n", &n), ERROR_SUCCESS);
        c.spoil(file_, dir_ + "/store");
        EXPECT_EQ(plat::reg::GetDword("HKLM\\SOFTWARE\\T", "n", &n), ERROR_ACCESS_DENIED);
        EXPECT_NE(std::string(RegLastErrorText()).find("refusing"), std::string::npos)
            << RegLastErrorText();
        EXPECT_EQ(plat::reg::SetDword("HKLM\\SOFTWARE\\T", "n", 9), ERROR_ACCESS_DENIED);
        struct stat st {};
        ASSERT_EQ(lstat(file_.c_str(), &st), 0);
        // Only a regular file is read back to show it is unchanged; after the link and FIFO cases,
        // lstat sees the link or FIFO itself.
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(ReadFile(file_), good);
        }
    }
    fs::remove_all(dir_ + "/store");
}

TEST_F(StoreSafety, SharedStickyFolderIsAccepted) {
    // A store in a folder like /tmp (others write there, but cannot replace our files).
    fs::create_directories(dir_ + "/store");
    // Mode 01777 is writable by everyone but sticky, unlike the 0777 folder case that is refused
    // above.
    ASSERT_EQ(chmod((dir_ + "/store").c_str(), 01777), 0);
    ASSERT_EQ(plat::reg::SetDword("HKLM\\SOFTWARE\\T", "n", 3), ERROR_SUCCESS)
        << RegLastErrorText();
    DWORD n = 0;
    EXPECT_EQ(plat::reg::GetDword("HKLM\\SOFTWARE\\T", "n", &n), ERROR_SUCCESS);
    EXPECT_EQ(n, 3u);
}

TEST_F(StoreSafety, LastLineWithoutLineFeedIsATornFile) {
    // Cut inside the value: without the check it reads as a shorter, wrong number.
    WriteFile(file_, kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"n\"=dword:00000123");
    DWORD n = 0;
    EXPECT_EQ(plat::reg::GetDword("HKLM\\SOFTWARE\\T", "n", &n), ERROR_BADDB);
    EXPECT_NE(std::string(RegLastErrorText()).find("torn"), std::string::npos);
    // A torn file also blocks writes, so the damaged content is never read and rewritten as a
    // shorter number.
    EXPECT_EQ(plat::reg::SetDword("HKLM\\SOFTWARE\\T", "m", 1), ERROR_BADDB);
    // Complete, it is read.
    WriteFile(file_, kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"n\"=dword:12345678\n");
    EXPECT_EQ(plat::reg::GetDword("HKLM\\SOFTWARE\\T", "n", &n), ERROR_SUCCESS);
    EXPECT_EQ(n, 0x12345678u);
}

TEST_F(StoreSafety, WriteThatTheReaderCouldNotLoadIsRefused) {
    struct Limit {
        // The limit is lowered to 4096 bytes for this test only; the destructor restores the
        // parser's own limit even when an assertion ends the test early.
        Limit() { plat::reg::detail::SetStoreSizeLimit(4096); }
        ~Limit() { plat::reg::detail::SetStoreSizeLimit(0); }
    } limit;
    ASSERT_EQ(plat::reg::SetBinary("HKLM\\SOFTWARE\\T", "small", std::string(100, 'a')),
              ERROR_SUCCESS);
    std::string before = ReadFile(file_);
    // The value's data alone is 4096 bytes, so with the header and key the file would exceed the
    // 4096-byte limit that the reader would then refuse to load.
    EXPECT_EQ(plat::reg::SetBinary("HKLM\\SOFTWARE\\T", "big", std::string(4096, 'b')),
              ERROR_INVALID_PARAMETER);
    // The refused write leaves the file byte for byte as it was, and the earlier value can still
    // be read.
    EXPECT_EQ(ReadFile(file_), before);
    plat::reg::Value v;
    EXPECT_EQ(plat::reg::GetValue("HKLM\\SOFTWARE\\T", "small", &v), ERROR_SUCCESS);
}

}  // namespace
