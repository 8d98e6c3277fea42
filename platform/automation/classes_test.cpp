/*
 * Tests the class store end to end, with each test pointing the registry at a file in its own
 * temporary folder. The test server library is loaded with dlopen, and its DllRegisterServer,
 * DllUnregisterServer and DllCanUnloadNow exports are called directly. Objects are created by
 * ProgID through CreateObject and driven with DispatchDriver, and each way creation can fail is
 * matched to its own HRESULT. ComModule is also used directly to check control registration,
 * unwritable stores and its factories. GuidFromString is checked against the braced form.
 */
#include "platform/automation/classes.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/registry/registry.h"

namespace plat {
namespace {

// The class the test server registers; the keys written under its CLSID are compared against this
// text.
constexpr const char* kEchoClsid = "{6A1D3C20-5B7E-4F10-9C2A-00000000E001}";
constexpr const char* kHkcr = "HKEY_CLASSES_ROOT\\";

// Returns an empty string when the path cannot be resolved. InprocServer32 stores the resolved
// path, so expectations compare against this rather than the raw path.
std::string RealPath(const char* p) {
    char* r = realpath(p, nullptr);
    std::string s = r ? r : "";
    free(r);
    return s;
}

// The test server, loaded the way posreg loads a library to register it.
void* Server() {
    // Loaded once per process with RTLD_LOCAL and never closed, so every test shares the server's
    // state. This is why the object-count checks compare against a baseline rather than zero.
    static void* h = dlopen(AUTOTEST_SERVER_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    return h;
}

// A missing export is reported as a test failure and yields E_FAIL, so the caller's expectation
// fails too.
HRESULT CallExport(const char* name) {
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(Server(), name));
    EXPECT_NE(fn, nullptr) << name;
    return fn ? fn() : E_FAIL;
}

// A failed read becomes text that contains the return code, so a mismatch in EXPECT_EQ shows why
// the read failed.
std::string Get(const std::string& key, const std::string& name = "") {
    std::string v;
    LONG rc = reg::GetString(key, name, &v);
    return rc == ERROR_SUCCESS ? v : "<error " + std::to_string(rc) + ">";
}

// Every test gets a store of its own in a fresh folder.
class ClassStore : public ::testing::Test {
  protected:
    // mkdtemp fills in the XXXXXX in place, which is why the writable buffer of a std::string is
    // passed.
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kavro-classes-XXXXXX");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        reg::SetStorePath(dir_ + "/registry.reg");
    }
    // Detaches the registry from the file before the folder goes, and makes the folder fully
    // accessible to its owner so remove_all can descend into it.
    void TearDown() override {
        reg::SetStorePath("");
        chmod(dir_.c_str(), 0700);
        std::filesystem::remove_all(dir_);
    }
    void Write(const std::string& key, const std::string& name, const std::string& value) {
        ASSERT_EQ(reg::SetString(key, name, value), ERROR_SUCCESS) << key;
    }
    std::string dir_;
};

// Registration must write exactly these six values: two under the ProgID, and four under the class
// key, including the resolved server path and the Apartment threading model.
TEST_F(ClassStore, RegisterWritesEveryKeyAndCreatesByProgId) {
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    const std::string cls = std::string(kHkcr) + "CLSID\\" + kEchoClsid;
    const std::array<std::array<std::string, 3>, 6> expected = {{
        {std::string(kHkcr) + "KavroTest.Echo", "", "Echo test class"},
        {std::string(kHkcr) + "KavroTest.Echo\\CLSID", "", kEchoClsid},
        {cls, "", "Echo test class"},
        {cls + "\\ProgID", "", "KavroTest.Echo"},
        {cls + "\\InprocServer32", "", RealPath(AUTOTEST_SERVER_PATH)},
        {cls + "\\InprocServer32", "ThreadingModel", "Apartment"},
    }};
    for (const auto& [key, name, value] : expected) EXPECT_EQ(Get(key, name), value) << key;
    // The echo class is not a control, so it gets no Control marker key.
    EXPECT_FALSE(reg::KeyExists(cls + "\\Control"));

    // Other objects may still be alive in this process, so the count is measured relative to what
    // exists now.
    const long baseline = DispatchObject::LiveObjects();
    ComPtr<> obj;
    ASSERT_EQ(CreateObject("kavrotest.ECHO", obj.put()), S_OK);  // ProgIDs ignore case
    EXPECT_EQ(DispatchObject::LiveObjects(), baseline + 1);
    // While the new object lives, the server must refuse to be unloaded.
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);

    DispatchDriver d(obj.get());
    // The byte string is built with an explicit length of 4, so the embedded NUL is kept. This
    // checks that echo returns every byte, including 0x1B and 0xFF, unchanged.
    const std::string data("\x1B@\0\xFF", 4);
    DispParams args{data};
    Variant r;
    ASSERT_EQ(d.Call("echo", args, &r), S_OK);
    ASSERT_NE(r.GetString(), nullptr);
    EXPECT_EQ(*r.GetString(), data);
    ASSERT_EQ(d.GetProperty("Calls", &r), S_OK);
    // One echo call so far, so the Calls property reads "1".
    EXPECT_EQ(r.ToString(), "1");

    // Both the driver's reference and the test's own reference are dropped before the count is
    // checked against the baseline.
    d.Release();
    obj.reset();
    EXPECT_EQ(DispatchObject::LiveObjects(), baseline);
    // DllCanUnloadNow can only say S_OK when no object is alive at all, so this is checked only
    // when nothing else was alive before the test.
    if (baseline == 0) {
        EXPECT_EQ(CallExport("DllCanUnloadNow"), S_OK);
    }
}

// Every case shares one store, so each uses its own ProgID and CLSID and cannot satisfy another
// case's lookup.
TEST_F(ClassStore, EachCreateFailureHasItsOwnCode) {
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    const std::string clsKey = std::string(kHkcr) + "CLSID\\";
    const std::string textFile = dir_ + "/not-a-library.so";
    std::ofstream(textFile) << "plain text\n";
    // Each case registers a ProgID "Case.N" pointing at CLSID {...00N}, with `server` as
    // the class's InprocServer32 (nullptr: no InprocServer32 key).
    struct Case {
        const char* what;
        const char* progId;
        const char* clsid;   // value of <ProgID>\CLSID; nullptr: none written
        bool classKey;       // write CLSID\{...} itself
        const char* server;  // InprocServer32 default; nullptr: none
        HRESULT hr;
        const char* errorText;  // expected in DlErrorText(), or nullptr
    };
    const std::string missing = dir_ + "/missing.so";
    // The ProgID "Outer\\Inner" gets a CLSID entry written under that path, yet it must still be
    // refused as not registered. A CLSID missing one hex digit, or missing its braces, is a
    // class-string error, not a lookup miss.
    const Case cases[] = {
        {"unknown ProgID", "Case.None", nullptr, false, nullptr, REGDB_E_CLASSNOTREG, nullptr},
        {"empty ProgID", "", nullptr, false, nullptr, REGDB_E_CLASSNOTREG, nullptr},
        {"ProgID with a path separator", "Outer\\Inner", kEchoClsid, false, nullptr,
         REGDB_E_CLASSNOTREG, nullptr},
        {"CLSID not a GUID", "Case.Bad1", "6A1D3C20-5B7E-4F10-9C2A-00000000E001", false, nullptr,
         CO_E_CLASSSTRING, nullptr},
        {"CLSID one digit short", "Case.Bad2", "{6A1D3C20-5B7E-4F10-9C2A-00000000E00}", false,
         nullptr, CO_E_CLASSSTRING, nullptr},
        {"CLSID with no class entry", "Case.1", "{00000000-0000-0000-0000-000000000001}", false,
         nullptr, REGDB_E_CLASSNOTREG, nullptr},
        {"missing InprocServer32", "Case.2", "{00000000-0000-0000-0000-000000000002}", true,
         nullptr, REGDB_E_READREGDB, nullptr},
        {"empty InprocServer32", "Case.3", "{00000000-0000-0000-0000-000000000003}", true, "",
         REGDB_E_READREGDB, nullptr},
        {"library does not exist", "Case.4", "{00000000-0000-0000-0000-000000000004}", true,
         missing.c_str(), CO_E_DLLNOTFOUND, "missing.so"},
        {"relative library path", "Case.5", "{00000000-0000-0000-0000-000000000005}", true,
         "libautotest_server.so", CO_E_DLLNOTFOUND, "not absolute"},
        {"file is not a library", "Case.6", "{00000000-0000-0000-0000-000000000006}", true,
         textFile.c_str(), CO_E_DLLNOTFOUND, "not-a-library.so"},
        {"library without DllGetClassObject", "Case.7", "{00000000-0000-0000-0000-000000000007}",
         true, POSPLAT_PATH, CO_E_ERRORINDLL, nullptr},
        {"class the library does not serve", "Case.8", "{00000000-0000-0000-0000-000000000008}",
         true, AUTOTEST_SERVER_PATH, CLASS_E_CLASSNOTAVAILABLE, nullptr},
    };
    for (const Case& c : cases) {
        if (c.clsid) Write(kHkcr + std::string(c.progId) + "\\CLSID", "", c.clsid);
        if (c.classKey) Write(clsKey + c.clsid, "", c.what);
        if (c.server) Write(clsKey + c.clsid + "\\InprocServer32", "", c.server);
        // A non-null value is preset so the test can prove that CreateObject clears the output on
        // every failure.
        IDispatch* out = reinterpret_cast<IDispatch*>(1);
        EXPECT_EQ(CreateObject(c.progId, &out), c.hr) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
        // For loader failures, the loader's message must name the cause, such as the file name or
        // "not absolute".
        if (c.errorText) {
            EXPECT_NE(DlErrorText().find(c.errorText), std::string::npos)
                << c.what << ": " << DlErrorText();
        }
    }
}

TEST_F(ClassStore, UnreadableStoreIsAReadError) {
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    // Overwrites the store with text that cannot be parsed. Lookup by ProgID and lookup by CLSID
    // must then both report a read error, not a missing class.
    std::ofstream(reg::StorePath(), std::ios::trunc) << "this is not a registry file\n";
    ComPtr<> obj;
    EXPECT_EQ(CreateObject("KavroTest.Echo", obj.put()), REGDB_E_READREGDB);
    EXPECT_EQ(CreateObjectByClsid(CLSID{}, obj.put()), REGDB_E_READREGDB);
}

TEST_F(ClassStore, UnregisterRemovesOnlyItsOwnKeys) {
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    // An entry of another class must survive unregistering the test server.
    Write(std::string(kHkcr) + "Other.Class\\CLSID", "", "{00000000-0000-0000-0000-0000000000F1}");
    ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(reg::KeyExists(std::string(kHkcr) + "KavroTest.Echo"));
    EXPECT_FALSE(reg::KeyExists(std::string(kHkcr) + "CLSID\\" + kEchoClsid));
    EXPECT_TRUE(reg::KeyExists(std::string(kHkcr) + "Other.Class"));
    ComPtr<> obj;
    EXPECT_EQ(CreateObject("KavroTest.Echo", obj.put()), REGDB_E_CLASSNOTREG);

    // A ProgID another library has taken over since stays; unregistering twice is fine.
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    // The ProgID is pointed at a different CLSID, as if another library had taken it over.
    // Unregistering must then leave it in place.
    Write(std::string(kHkcr) + "KavroTest.Echo\\CLSID", "",
          "{00000000-0000-0000-0000-0000000000F2}");
    ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
    EXPECT_EQ(Get(std::string(kHkcr) + "KavroTest.Echo\\CLSID"),
              "{00000000-0000-0000-0000-0000000000F2}");
    // Keys that are already gone count as deleted, so unregistering a second time still succeeds.
    EXPECT_EQ(CallExport("DllUnregisterServer"), S_OK);
}

// A create function that yields no object. Its address also serves as an address inside this
// program, so RegisterServer records this executable as the InprocServer32.
IDispatch* NoObject() {
    return nullptr;
}

// Builds one control class with an empty type-library name. Registration therefore uses the
// description, "Test control", as the type library's text.
ComModule ControlModule(const std::string& typeLib) {
    ComModule m;
    CLSID clsid;
    GuidFromString("{6A1D3C20-5B7E-4F10-9C2A-00000000C001}", &clsid);
    m.Add({"KavroTest.Control", clsid, "Test control", &NoObject, true, typeLib, ""});
    return m;
}

TEST_F(ClassStore, ControlsGetTypeLibAndControlKeys) {
    // The type-library GUID is given in lower case; the stored keys must use the upper-case form.
    const std::string lib = "{6a1d3c20-5b7e-4f10-9c2a-0000000071b1}";  // either case
    ComModule m = ControlModule(lib);
    ASSERT_EQ(m.RegisterServer(reinterpret_cast<const void*>(&NoObject)), S_OK);
    const std::string cls = std::string(kHkcr) + "CLSID\\{6A1D3C20-5B7E-4F10-9C2A-00000000C001}";
    const std::string libUpper = "{6A1D3C20-5B7E-4F10-9C2A-0000000071B1}";
    EXPECT_EQ(Get(std::string(kHkcr) + "TypeLib\\" + libUpper + "\\1.0"), "Test control");
    EXPECT_EQ(Get(cls + "\\InprocServer32"), RealPath("/proc/self/exe"));  // this program
    EXPECT_EQ(Get(cls + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_TRUE(reg::KeyExists(cls + "\\Control"));
    // Only a control gets the Control, MiscStatus, TypeLib and Version keys.
    EXPECT_EQ(Get(cls + "\\MiscStatus\\1"), "132241");
    EXPECT_EQ(Get(cls + "\\TypeLib"), libUpper);
    EXPECT_EQ(Get(cls + "\\Version"), "1.0");

    ASSERT_EQ(m.UnregisterServer(), S_OK);
    EXPECT_FALSE(reg::KeyExists(std::string(kHkcr) + "TypeLib\\" + libUpper));
    EXPECT_FALSE(reg::KeyExists(cls));

    // Type libraries are handled before classes, so an unparsable GUID fails with
    // SELFREG_E_TYPELIB before any class key is written.
    ComModule bad = ControlModule("not a guid");
    EXPECT_EQ(bad.RegisterServer(reinterpret_cast<const void*>(&NoObject)), SELFREG_E_TYPELIB);
    EXPECT_FALSE(reg::KeyExists(cls));
}

TEST_F(ClassStore, StoreThatCannotBeWrittenFailsRegistration) {
    std::ofstream(dir_ + "/file") << "x";
    // A path below a regular file cannot become a folder, so any write to this store fails.
    std::vector<std::string> stores = {dir_ + "/file/x/registry.reg"};  // folder cannot exist
    if (geteuid() != 0) {  // root writes into a 0500 folder regardless
        ASSERT_EQ(mkdir((dir_ + "/ro").c_str(), 0500), 0);
        stores.push_back(dir_ + "/ro/registry.reg");
    }
    for (const std::string& store : stores) {
        reg::SetStorePath(store);
        // The server fails on class keys. The control fails earlier, on its type-library key,
        // which is written first.
        EXPECT_EQ(CallExport("DllRegisterServer"), SELFREG_E_CLASS) << store;
        ComModule control = ControlModule("{6A1D3C20-5B7E-4F10-9C2A-0000000071B1}");
        EXPECT_EQ(control.RegisterServer(reinterpret_cast<const void*>(&NoObject)),
                  SELFREG_E_TYPELIB)
            << store;
    }
    // Restores write access so TearDown can delete the read-only folder.
    chmod((dir_ + "/ro").c_str(), 0700);
}

TEST_F(ClassStore, ModuleServesOnlyItsClasses) {
    ComModule m = ControlModule("{6A1D3C20-5B7E-4F10-9C2A-0000000071B1}");
    IClassFactory* f = nullptr;
    // An unknown CLSID gets no factory, and the output is cleared.
    EXPECT_EQ(m.GetClassObject(CLSID{}, &f), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(f, nullptr);
    ASSERT_EQ(m.GetClassObject(m.Classes()[0].clsid, &f), S_OK);
    IDispatch* out = nullptr;
    // The factory turns a create function that returns nothing into E_OUTOFMEMORY, and it rejects
    // a null output with E_POINTER.
    EXPECT_EQ(f->CreateInstance(&out), E_OUTOFMEMORY);  // create() returned nothing
    EXPECT_EQ(f->CreateInstance(nullptr), E_POINTER);
    // Adding a second class with a CLSID already in the module throws.
    EXPECT_THROW(m.Add(m.Classes()[0]), std::logic_error);
}

TEST_F(ClassStore, CreatesFromSeveralThreads) {
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    const long baseline = DispatchObject::LiveObjects();
    // Each object is released at the end of its loop pass, so after 40 creations across two
    // threads the count must return to the baseline.
    auto create = [] {
        for (int i = 0; i < 20; ++i) {
            ComPtr<> obj;
            EXPECT_EQ(CreateObject("KavroTest.Echo", obj.put()), S_OK);
        }
    };
    std::thread a(create), b(create);
    a.join();
    b.join();
    EXPECT_EQ(DispatchObject::LiveObjects(), baseline);
}

TEST(Guid, ParsesTheBracedFormOnly) {
    GUID g;
    // Hex digits of either case are accepted, and GuidToString writes them in upper case. d1 holds
    // the first group and d4[7] the last byte.
    ASSERT_TRUE(GuidFromString("{0123abcd-89AB-cdef-0123-456789abcdef}", &g));
    EXPECT_EQ(GuidToString(g), "{0123ABCD-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(g.d1, 0x0123ABCDu);
    EXPECT_EQ(g.d4[7], 0xEF);
    // Refused: empty, bare braces, no braces, no closing brace, a non-hex G, a trailing character,
    // a wrong separator, a misplaced dash, and a leading space.
    for (const char* bad :
         {"", "{}", "0123ABCD-89AB-CDEF-0123-456789ABCDEF", "{0123ABCD-89AB-CDEF-0123-456789ABCDEF",
          "{0123ABCD-89AB-CDEF-0123-456789ABCDEG}", "{0123ABCD-89AB-CDEF-0123-456789ABCDEF}x",
          "{0123ABCD+89AB-CDEF-0123-456789ABCDEF}", "{0123ABC-D89AB-CDEF-0123-456789ABCDEF}",
          "{ 123ABCD-89AB-CDEF-0123-456789ABCDEF}"})
        EXPECT_FALSE(GuidFromString(bad, &g)) << bad;
}

}  // namespace
}  // namespace plat
