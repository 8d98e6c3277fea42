// The names of numbers in their contexts, and the tables in step with the constant headers.
#include "names/names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using kavro::CodeName;

// ResultCodeName covers only the ResultCode range, so 115 (past OPOS_E_EXTENDED at 114) and 301
// (an open result, found only by OpenResultName) give empty names; ErrorLocusName and
// ErrorResponseName are separate tables, so 11 names a response but not a locus, and 1 a locus but
// not a response.
TEST(Names, ResultCodesAndErrorEventValues) {
    EXPECT_EQ(kavro::ResultCodeName(0), "OPOS_SUCCESS");
    EXPECT_EQ(kavro::ResultCodeName(106), "OPOS_E_ILLEGAL");
    EXPECT_EQ(kavro::ResultCodeName(114), "OPOS_E_EXTENDED");
    EXPECT_EQ(kavro::ResultCodeName(115), "");
    EXPECT_EQ(kavro::ResultCodeName(301), "") << "an open result, not a ResultCode";
    EXPECT_EQ(kavro::OpenResultName(109), "OPOS_E_NOEXIST");
    EXPECT_EQ(kavro::OpenResultName(301), "OPOS_OR_ALREADYOPEN");
    EXPECT_EQ(kavro::ErrorLocusName(1), "OPOS_EL_OUTPUT");
    EXPECT_EQ(kavro::ErrorLocusName(11), "");
    EXPECT_EQ(kavro::ErrorResponseName(11), "OPOS_ER_RETRY");
    EXPECT_EQ(kavro::ErrorResponseName(1), "");
}

// ExtendedCodeName uses the pair and the class together: a class's own codes such as 201 count
// only beside 114, a package code tied to one class counts only for that class, common package
// codes count beside any failing result, and success or an extended code of 0 gives nothing.
TEST(Names, ExtendedCodesDependOnTheResultAndTheClass) {
    const struct {
        const char* deviceClass;
        long rc, rcx;
        const char* name;
    } cases[] = {
        {"POSPrinter", 114, 201, "OPOS_EPTR_COVER_OPEN"},
        {"MICR", 114, 201, "OPOS_EMICR_NOCHECK"},
        {"posprinter", 114, 203, "OPOS_EPTR_REC_EMPTY"},  // the class's case is ignored
        {"CashDrawer", 114, 201, ""},                     // the drawer has no codes of its own
        {"POSPrinter", 106, 201, ""},                     // class codes only beside 114
        {"POSPrinter", 106, 10007, "KAVRO_E_NOANSWER"},
        {"POSPrinter", 114, 10015, "KAVRO_E_NOTCOMPLETED"},  // the package's beside 114 too
        {"HardTotals", 114, 40009, "KAVRO_EHT_NOTREADY"},
        {"POSPrinter", 106, 40009, ""},  // another class's package code
        {"POSPrinter", 106, 100002, "KAVRO_E_NOSTATION"},
        {"CashDrawer", 106, 100002, ""},
        {"POSPrinter", 106, 300002, "KAVRO_E_ARG2"},
        {"Scale", 106, 10007, "KAVRO_E_NOANSWER"},  // an unknown class: the common codes
        {"Scale", 114, 201, ""},
        {"", 111, 10016, "KAVRO_E_INUSE"},            // the package's name before the driver's
        {"POSPrinter", 106, 200001, "PD_E_NOTOPEN"},  // a driver result passed on
        {"POSPrinter", 0, 10007, ""},                 // nothing beside success
        {"POSPrinter", 106, 0, ""},
    };
    // SCOPED_TRACE tags a failure with its row's class, rc and rcx; otherwise the loop would
    // report only the two names.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.deviceClass) + " " + std::to_string(c.rc) + " " +
                     std::to_string(c.rcx));
        EXPECT_EQ(kavro::ExtendedCodeName(c.deviceClass, c.rc, c.rcx), c.name);
    }
}

// Status numbers are per class: 11 is the printer's cover event but nothing for the drawer, and 0
// is the drawer's closed status but nothing for the printer; the power values 2001 and 2004 are
// common, so they are found even with an empty class.
TEST(Names, StatusUpdatesOfEachClass) {
    const struct {
        const char* deviceClass;
        long status;
        const char* name;
    } cases[] = {
        {"POSPrinter", 11, "PTR_SUE_COVER_OPEN"},
        {"POSPrinter", 1001, "PTR_SUE_IDLE"},
        {"CashDrawer", 11, ""},
        {"CashDrawer", 0, "CASH_SUE_DRAWERCLOSED"},
        {"POSPrinter", 0, ""},
        {"Keylock", 1, "LOCK_KP_LOCK"},
        {"Keylock", 0, ""},  // "any position" is a WaitForKeylockChange argument, no status
        {"LineDisplay", 2001, "OPOS_SUE_POWER_ONLINE"},
        {"", 2004, "OPOS_SUE_POWER_OFF_OFFLINE"},
        {"POSPrinter", 2008, ""},  // the second stream has no constant per status
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.deviceClass) + " " + std::to_string(c.status));
        EXPECT_EQ(kavro::StatusUpdateName(c.deviceClass, c.status), c.name);
    }
}

// The property name is matched without case ("state"), CharacterSet 998 gets a different prefix
// per class, and ResultCodeExtended, StatusUpdateEvent and DeviceEnabled give empty names here,
// the first because it needs its ResultCode.
TEST(Names, PropertyValues) {
    const struct {
        const char* deviceClass;
        const char* property;
        long value;
        const char* name;
    } cases[] = {
        {"POSPrinter", "State", 4, "OPOS_S_ERROR"},
        {"", "state", 2, "OPOS_S_IDLE"},
        {"CashDrawer", "PowerState", 2001, "OPOS_PS_ONLINE"},
        {"POSPrinter", "ResultCode", 106, "OPOS_E_ILLEGAL"},
        {"POSPrinter", "ErrorLevel", 3, "PTR_EL_FATAL"},
        {"POSPrinter", "CharacterSet", 998, "PTR_CS_ASCII"},
        {"LineDisplay", "CharacterSet", 998, "DISP_CS_ASCII"},
        {"POSPrinter", "CharacterSet", 437, ""},  // a code page
        {"CashDrawer", "MapMode", 1, ""},
        {"POSPrinter", "ResultCodeExtended", 10007, ""},  // needs its ResultCode
        {"POSPrinter", "StatusUpdateEvent", 11, ""},
        {"POSPrinter", "DeviceEnabled", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.deviceClass) + " " + c.property + " " + std::to_string(c.value));
        EXPECT_EQ(kavro::PropertyValueName(c.deviceClass, c.property, c.value), c.name);
    }
}

// Flattens each entry to "class/context/name" so a whole list compares in one EXPECT_EQ and prints
// readably on a mismatch; an entry with no class starts with a slash.
std::vector<std::string> NameList(const std::vector<CodeName>& names) {
    std::vector<std::string> out;
    for (const CodeName& n : names)
        out.push_back(std::string(n.deviceClass) + "/" + std::string(n.context) + "/" +
                      std::string(n.name));
    return out;
}

// NamesOf lists every entry for a number in table order; a class filter, matched without case,
// keeps that class's entries and those with no class, which is why 2001 under CashDrawer still
// yields the common status and power names while 40009 under POSPrinter yields nothing.
TEST(Names, EveryNameOfANumber) {
    using V = std::vector<std::string>;
    EXPECT_EQ(NameList(kavro::NamesOf(201)),
              (V{"POSPrinter/ResultCodeExtended with OPOS_E_EXTENDED/OPOS_EPTR_COVER_OPEN",
                 "MICR/ResultCodeExtended with OPOS_E_EXTENDED/OPOS_EMICR_NOCHECK",
                 "MSR/ResultCodeExtended with OPOS_E_EXTENDED/OPOS_EMSR_START",
                 "HardTotals/ResultCodeExtended with OPOS_E_EXTENDED/OPOS_EHT_NOROOM"}));
    EXPECT_EQ(NameList(kavro::NamesOf(201, "posprinter")),
              V{"POSPrinter/ResultCodeExtended with OPOS_E_EXTENDED/OPOS_EPTR_COVER_OPEN"});
    EXPECT_EQ(NameList(kavro::NamesOf(10002)),
              (V{"/ResultCodeExtended/KAVRO_E_NOPORT", "/port driver result/PD_E_NOPORT"}));
    EXPECT_EQ(NameList(kavro::NamesOf(2001, "CashDrawer")),
              (V{"/StatusUpdateEvent/OPOS_SUE_POWER_ONLINE", "/PowerState/OPOS_PS_ONLINE"}));
    // A number with no constant can still have an entry: its name is empty and its meaning carries
    // the explanation.
    const auto stream = kavro::NamesOf(2008, "POSPrinter");
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_EQ(stream[0].name, "");
    EXPECT_NE(stream[0].meaning.find("second status stream"), std::string_view::npos);
    EXPECT_TRUE(kavro::NamesOf(123456).empty());
    EXPECT_TRUE(kavro::NamesOf(40009, "POSPrinter").empty());
}

// The canonical spelling comes back for a class matched without case; an unknown or empty class
// gives an empty string.
TEST(Names, KnownDeviceClasses) {
    EXPECT_EQ(kavro::KnownDeviceClass("posprinter"), "POSPrinter");
    EXPECT_EQ(kavro::KnownDeviceClass("HARDTOTALS"), "HardTotals");
    EXPECT_EQ(kavro::KnownDeviceClass("Scale"), "");
    EXPECT_EQ(kavro::KnownDeviceClass(""), "");
}

// Two names for one number in one context and class would make the lookup pick one of
// them silently.
TEST(Names, OneNamePerNumberInEachContext) {
    // Each pair is compared once (j starts after i); an entry with an empty class overlaps every
    // class because common entries apply to all of them, as the tests above show.
    const auto& all = kavro::AllNames();
    for (size_t i = 0; i < all.size(); ++i) {
        for (size_t j = i + 1; j < all.size(); ++j) {
            const CodeName &a = all[i], &b = all[j];
            bool overlap =
                a.deviceClass.empty() || b.deviceClass.empty() || a.deviceClass == b.deviceClass;
            EXPECT_FALSE(a.context == b.context && overlap && a.value == b.value)
                << a.name << " and " << b.name << " are both " << a.value << " in " << a.context;
        }
    }
}

// Every constant of the headers that a person reads in a result, an event or a property
// has its name; the groups left out are method arguments and range bounds, named here so
// that a new group has to be placed.
TEST(Names, EveryConstantOfTheHeadersIsNamed) {
    // The headers are read from the source tree at run time through KAVRO_SOURCE_DIR, so the check
    // follows their current text.
    const char* headers[] = {"opos.h",        "opos_ptr.h",     "opos_cash.h", "opos_micr.h",
                             "opos_disp.h",   "opos_msr.h",     "opos_lock.h", "opos_tot.h",
                             "kavro_codes.h", "portdrv_codes.h"};
    // Constants whose names start with these prefixes are skipped, so a new group must either be
    // named in the tables or be listed here; LOCK_KP_ANY stands alone because the other LOCK_KP_
    // values are status names.
    const char* notRead[] = {"PIDX",    "OPOSERR",  "OPOS_CH_", "OPOS_FOREVER", "PTR_TWO_",
                             "PTR_CP_", "PTR_BCS_", "PTR_BC_",  "PTR_BM_",      "PTR_L_",
                             "PTR_TP_", "DISP_DT_", "DISP_ST_", "DISP_SD_",     "LOCK_KP_ANY"};
    std::set<std::string> named;
    for (const CodeName& n : kavro::AllNames()) named.insert(std::string(n.name));
    // Only declarations written as constexpr LONG NAME = are seen.
    const std::regex constant(R"(constexpr\s+LONG\s+(\w+)\s*=)");
    size_t seen = 0;
    for (const char* h : headers) {
        std::ifstream f(std::string(KAVRO_SOURCE_DIR) + "/include/" + h);
        ASSERT_TRUE(f) << h;
        std::stringstream text;
        text << f.rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator it(s.begin(), s.end(), constant), end; it != end; ++it) {
            const std::string name = (*it)[1];
            // Range bounds are skipped by their _FIRST or _LAST suffix, whatever their prefix.
            bool skipped = name.ends_with("_FIRST") || name.ends_with("_LAST");
            for (const char* prefix : notRead) skipped = skipped || name.starts_with(prefix);
            if (skipped) continue;
            ++seen;
            EXPECT_TRUE(named.count(name)) << name << " of " << h << " has no entry";
        }
    }
    // A floor on the count fails the test if a path or pattern change makes it match nothing,
    // which would otherwise pass with no checks run.
    EXPECT_GT(seen, 100u) << "the headers were not read as expected";
}

}  // namespace
