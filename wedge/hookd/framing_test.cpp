// Framing of recorded key streams, read back through a pipe as the daemon reads a device:
// which events reach the typing side, which bursts come out and what their records hold.
#include "wedge/hookd/framing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/registry/regfile.h"
#include "wedge/hookd/event_script.h"

namespace wedge::hookd {
namespace {

using hook::KeyStroke;
using testing::RawEvents;
using testing::Script;

constexpr uint64_t kT0 = 5000000000;  // 5000 s into the monotonic clock
// Track 1 runs from '%' to '?' and track 2 from ';' to '?', as TracksSplitAtTheirSentinels splits
// it.
const std::string kCard = "%B4111111111111111^DOE/JOHN^2512101?;4111111111111111=2512101?";

// Head F11 F12 and foot Enter, as CardSwipe types them.
Profile MsrProfile() {
    Profile p;
    p.tables.head = {KeyStroke{KEY_F11, 0}, KeyStroke{KEY_F12, 0}};
    p.tables.foot = {KeyStroke{KEY_ENTER, 0}};
    p.keyGapMs = 50;
    p.dataGapMs = 20;
    return p;
}

// A keylock whose head is F10 pressed with Ctrl.
Profile KeylockProfile() {
    Profile p;
    p.tables.head = {KeyStroke{KEY_F10, hook::kModCtrl}};
    p.tables.foot = {KeyStroke{KEY_ENTER, 0}};
    return p;
}

struct Run {
    FrameOutput out;
};

// Writes the stream into a pipe in pieces of `chunk` bytes, reads it back through an
// EventStream in reads of whatever the pipe gives, frames it and lets the last gap run out.
FrameOutput FrameThroughPipe(const std::vector<Profile>& profiles,
                             const std::vector<KeyEvent>& events, size_t chunk) {
    // The pipe is blocking, and each piece is read back before the next is written, so every read
    // returns exactly that piece. With a chunk of 7 bytes, events are split across reads and
    // EventStream must join them.
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    plat::UniqueFd r(fds[0]), w(fds[1]);
    Framer framer;
    FrameOutput out;
    framer.SetProfiles(profiles, &out);
    EventStream stream;
    const std::string raw = RawEvents(events);
    for (size_t at = 0; at < raw.size(); at += chunk) {
        const size_t n = std::min(chunk, raw.size() - at);
        EXPECT_EQ(::write(w.Get(), raw.data() + at, n), static_cast<ssize_t>(n));
        // Large enough for the largest chunk the tests use.
        uint8_t buf[4096];
        const ssize_t got = ::read(r.Get(), buf, sizeof buf);
        EXPECT_EQ(got, static_cast<ssize_t>(n));
        std::vector<KeyEvent> keys;
        stream.Add(buf, static_cast<size_t>(got), &keys);
        for (const KeyEvent& e : keys) framer.Feed(e, &out);
    }
    // One microsecond past the framer's deadline settles whatever is pending, and afterwards no
    // deadline may remain.
    if (auto deadline = framer.DeadlineUs()) framer.Expire(*deadline + 1, &out);
    EXPECT_FALSE(framer.DeadlineUs().has_value());
    return out;
}

std::vector<KeyEvent> Concat(std::initializer_list<std::vector<KeyEvent>> parts) {
    std::vector<KeyEvent> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Script CardSwipe(uint64_t t, const std::string& data = kCard) {
    Script s(t);
    s.Key(KEY_F11).Key(KEY_F12).Text(data).Key(KEY_ENTER);
    return s;
}

TEST(Framing, RecordedStreams) {
    const Script burst = CardSwipe(kT0);
    // Slow typing, far apart against MsrProfile's gaps: nothing is taken as a burst.
    const Script slow = Script(kT0).Gap(150000).Text("Hello ;1?");
    // The head itself comes slowly, so it stays typing.
    const Script slowHead = Script(kT0).Gap(80000).Key(KEY_F11).Key(KEY_F12).Text("ab");
    // Half a second of silence after "%B41" ends the burst without its foot; the "x" after it is
    // typing.
    const Script cut = Script(kT0).Key(KEY_F11).Key(KEY_F12).Text("%B41").Wait(500000).Text("x");
    // Starts 300 ms after a whole swipe's last event, then types slowly.
    const Script after = Script(CardSwipe(kT0).Now() + 300000).Gap(200000).Text("ok");
    struct Case {
        const char* name;
        std::vector<Profile> profiles;
        std::vector<KeyEvent> events;
        size_t chunk;
        std::vector<std::string> bursts;  // chars; "!" prefix: cut off
        std::vector<KeyEvent> typed;
    };
    // In the cut-off case, the expected "x" is rebuilt from cut.Now() - 2000, the time its events
    // carry in cut.
    const std::vector<Case> cases = {
        {"fast card burst", {MsrProfile()}, burst.Events(), 4096, {kCard}, {}},
        {"the same burst split across reads", {MsrProfile()}, burst.Events(), 7, {kCard}, {}},
        {"slow typing", {MsrProfile()}, slow.Events(), 4096, {}, slow.Events()},
        {"a head typed slowly is typing",
         {MsrProfile()},
         slowHead.Events(),
         4096,
         {},
         slowHead.Events()},
        {"cut off before its foot",
         {MsrProfile()},
         cut.Events(),
         4096,
         {"!%B41"},
         Script(cut.Now() - 2000).Text("x").Events()},
        {"no hook open: everything is typing", {}, burst.Events(), 4096, {}, burst.Events()},
        {"typing after a burst",
         {MsrProfile()},
         Concat({burst.Events(), after.Events()}),
         4096,
         {kCard},
         after.Events()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameOutput out = FrameThroughPipe(c.profiles, c.events, c.chunk);
        std::vector<std::string> bursts;
        // '!' marks a burst cut off before its foot.
        for (const Burst& b : out.bursts) bursts.push_back((b.complete ? "" : "!") + b.chars);
        EXPECT_EQ(bursts, c.bursts);
        EXPECT_EQ(out.pass, c.typed);
    }
}

TEST(Framing, KeyReleasedDuringABurstStillReachesTyping) {
    // A person holds 'a' while the reader starts; its release comes inside the burst.
    Script s(kT0);
    // 'a' goes down before the head and comes up between "%A" and "?".
    s.Raw(KEY_A, 1).Wait(1000).Key(KEY_F11).Key(KEY_F12).Text("%A").Raw(KEY_A, 0).Text("?");
    s.Key(KEY_ENTER);
    FrameOutput out = FrameThroughPipe({MsrProfile()}, s.Events(), 4096);
    ASSERT_EQ(out.bursts.size(), 1u);
    // The release of 'a' is not among the burst's characters.
    EXPECT_EQ(out.bursts[0].chars, "%A?");
    ASSERT_EQ(out.pass.size(), 2u);
    // The press went to typing before the head; its release follows it there, so typing never sees
    // the key left down.
    EXPECT_EQ(out.pass[0].code, KEY_A);
    EXPECT_EQ(out.pass[0].value, 1);
    EXPECT_EQ(out.pass[1].code, KEY_A);
    EXPECT_EQ(out.pass[1].value, 0);
}

TEST(Framing, EachBurstIsFramedByTheProfileWhoseHeadItBegins) {
    Script s(kT0);
    // Ctrl goes down before F10 and up after it; the keylock burst is then "3" up to Enter.
    s.Raw(KEY_LEFTCTRL, 1).Key(KEY_F10).Raw(KEY_LEFTCTRL, 0).Text("3").Key(KEY_ENTER);
    const Script card = CardSwipe(s.Now() + 100000, "%B1?");
    // Reads of 64 bytes each.
    FrameOutput out =
        FrameThroughPipe({MsrProfile(), KeylockProfile()}, Concat({s.Events(), card.Events()}), 64);
    ASSERT_EQ(out.bursts.size(), 2u);
    // profile is the index in the given vector: 1 is the keylock and 0 the card reader, listed in
    // the order the bursts came.
    EXPECT_EQ(out.bursts[0].profile, 1u);
    EXPECT_EQ(out.bursts[0].chars, "3");
    EXPECT_EQ(out.bursts[1].profile, 0u);
    EXPECT_EQ(out.bursts[1].chars, "%B1?");
    // The control key went down before the burst and up inside it: both reach typing.
    ASSERT_EQ(out.pass.size(), 2u);
    EXPECT_EQ(out.pass[0].code, KEY_LEFTCTRL);
    EXPECT_EQ(out.pass[1].code, KEY_LEFTCTRL);
}

TEST(Framing, WithoutAHeadOnlyAFastTrackIsABurst) {
    Profile headless;
    headless.tables.foot = {KeyStroke{KEY_ENTER, 0}};
    // With no head, a fast track from ';' to '?' followed by Enter is still a burst.
    const Script card = Script(kT0).Text(";4111=2512?").Key(KEY_ENTER);
    FrameOutput out = FrameThroughPipe({headless}, card.Events(), 4096);
    ASSERT_EQ(out.bursts.size(), 1u);
    EXPECT_EQ(out.bursts[0].chars, ";4111=2512?");
    EXPECT_TRUE(out.pass.empty());

    // A quick ";" and digits with no end sentinel: a person, given back in full.
    const Script typed = Script(kT0).Text(";12").Wait(300000);
    // Reuses the same headless profile on a fresh framer.
    out = FrameThroughPipe({headless}, typed.Events(), 4096);
    EXPECT_TRUE(out.bursts.empty());
    EXPECT_EQ(out.pass, typed.Events());
}

TEST(Framing, ClearDropsTheBurstBeingCollected) {
    Framer framer;
    FrameOutput out;
    framer.SetProfiles({MsrProfile()}, &out);
    const Script s = Script(kT0).Key(KEY_F11).Key(KEY_F12).Text("%B1");
    // Fed straight to the framer without a pipe, so Clear comes while the burst is mid-track.
    for (const KeyEvent& e : s.Events()) framer.Feed(e, &out);
    framer.Clear(&out);
    const Script rest = Script(s.Now()).Text("?").Key(KEY_ENTER);
    for (const KeyEvent& e : rest.Events()) framer.Feed(e, &out);
    // Clear reports no burst at all, neither cut nor complete.
    EXPECT_TRUE(out.bursts.empty());
    // The rest of the swipe, after its head was lost, is typing: the reader's fault shows.
    EXPECT_FALSE(out.pass.empty());
}

TEST(Framing, TracksSplitAtTheirSentinels) {
    struct Case {
        std::string chars;
        std::vector<std::string> tracks;
    };
    // Tracks are placed by their start sentinel ('%' first, ';' second, '+' third) whatever order
    // they come in; characters outside a track are dropped.
    const std::vector<Case> cases = {
        {kCard, {"%B4111111111111111^DOE/JOHN^2512101?", ";4111111111111111=2512101?", ""}},
        {";123?;456?", {"", ";123?", ";456?"}},
        {"+789?%A?", {"%A?", "", "+789?"}},
        {"junk%A?more;1?", {"%A?", ";1?", ""}},
        {"%AB;C", {"%AB;C", "", ""}},  // no end sentinel: the track runs on
        {"%A?%B?", {"%A?", "", ""}},   // a track read twice keeps the first
        {"", {"", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chars);
        // A complete burst gives a record without failure.
        hook::TrackRecord r = BurstRecord(Burst{0, c.chars, true});
        // Only the first three entries of data are compared.
        EXPECT_EQ(std::vector<std::string>(r.data.begin(), r.data.begin() + 3), c.tracks);
        EXPECT_FALSE(r.Failed());
    }
    // A cut burst fails every track with kCutOffCode and leaves the fourth failCode at 0.
    hook::TrackRecord cut = BurstRecord(Burst{0, "%B4", false});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cut.failCode[i], kCutOffCode);
    EXPECT_EQ(cut.failCode[3], 0);
}

TEST(DevInfLayout, TablesReadAndRefused) {
    DevInf d{};
    // PutKeyTable fills one table of the entry; ParseDevInf gives head as CommHead's keys followed
    // by SpecHead's.
    ASSERT_TRUE(hook::PutKeyTable(d.CommHead, sizeof d.CommHead, {{KEY_F11, 0}}));
    ASSERT_TRUE(hook::PutKeyTable(d.SpecHead, sizeof d.SpecHead, {{KEY_F12, hook::kModShift}}));
    ASSERT_TRUE(hook::PutKeyTable(d.SpecFoot, sizeof d.SpecFoot, {{KEY_ENTER, 0}}));
    hook::KeyTables t;
    ASSERT_TRUE(hook::ParseDevInf(d, &t));
    EXPECT_EQ(t.head, (std::vector<KeyStroke>{{KEY_F11, 0}, {KEY_F12, hook::kModShift}}));
    EXPECT_EQ(t.foot, (std::vector<KeyStroke>{{KEY_ENTER, 0}}));

    // An all-zero entry parses, with empty tables.
    EXPECT_TRUE(hook::ParseDevInf(DevInf{}, &t));
    EXPECT_TRUE(t.head.empty() && t.foot.empty());
    // 33 keys do not fit CommHead.
    EXPECT_FALSE(
        hook::PutKeyTable(d.CommHead, sizeof d.CommHead, std::vector<KeyStroke>(33, {1, 0})));

    struct Bad {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    // The offsets take the tables back to back: CommHead at 0 (66 bytes), SpecHead at 66 (146),
    // CommFoot at 212 (66), SpecFoot at 278. Each case writes a count byte, then a key code and a
    // modifier.
    const std::vector<Bad> bad = {
        {"CommHead count 33", 0, {33}},
        {"SpecFoot count 73", 66 + 146 + 66, {73}},
        {"key code 0", 66, {1, 0, 0}},
        {"unknown modifier bit", 66 + 146, {1, KEY_ENTER, 8}},
    };
    for (const Bad& b : bad) {
        DevInf x{};
        std::copy(b.bytes.begin(), b.bytes.end(), reinterpret_cast<uint8_t*>(&x) + b.offset);
        EXPECT_FALSE(hook::ParseDevInf(x, &t)) << b.name;
    }
}

// The example device entry of the docs frames what such a reader types.
TEST(DevInfLayout, ExampleEntryFramesAFactoryReader) {
    // The example file comes from the source tree, and parsing it must give exactly one section.
    std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/config/examples/wedge-reader.reg");
    std::stringstream text;
    text << in.rdbuf();
    plat::reg::detail::Document doc;
    plat::reg::detail::ParseError error;
    ASSERT_TRUE(plat::reg::detail::ParseRegText(text.str(), &doc, &error)) << error.message;
    ASSERT_EQ(doc.sections.size(), 1u);
    DevInf d{};
    const std::vector<std::pair<std::string, uint8_t*>> tables = {{"CommHead", d.CommHead},
                                                                  {"SpecHead", d.SpecHead},
                                                                  {"CommFoot", d.CommFoot},
                                                                  {"SpecFoot", d.SpecFoot}};
    Profile p;
    for (const auto& v : doc.sections[0].values) {
        // Each gap takes the first 4 bytes of its value. A table value must have its table's exact
        // size: 66 bytes for Comm tables, 146 for Spec tables.
        if (v.name == "TimeCharToCharByMSR") std::memcpy(&p.dataGapMs, v.data.data(), 4);
        if (v.name == "TimeCharToChar") std::memcpy(&p.keyGapMs, v.data.data(), 4);
        for (const auto& [name, table] : tables) {
            if (v.name != name) continue;
            ASSERT_EQ(v.data.size(), name.find("Comm") == 0 ? 66u : 146u) << name;
            std::memcpy(table, v.data.data(), v.data.size());
        }
    }
    ASSERT_TRUE(hook::ParseDevInf(d, &p.tables));
    // This entry has no head, so its bursts are found as in WithoutAHeadOnlyAFastTrackIsABurst.
    EXPECT_TRUE(p.tables.head.empty());
    EXPECT_EQ(p.tables.foot, (std::vector<KeyStroke>{{KEY_ENTER, 0}}));

    // A fast swipe and Enter; a second later "%20;" typed slowly, which stays typing.
    const Script swipe = Script(kT0).Gap(5000).Text(kCard).Key(KEY_ENTER);
    const Script typed = Script(swipe.Now() + 1000000).Gap(150000).Text("%20;");
    FrameOutput out = FrameThroughPipe({p}, Concat({swipe.Events(), typed.Events()}), 4096);
    ASSERT_EQ(out.bursts.size(), 1u);
    EXPECT_EQ(out.bursts[0].chars, kCard);
    // Shift went down for the '%' before anything told a burst: typing sees it tapped.
    ASSERT_EQ(out.pass.size(), typed.Events().size() + 2);
    // The two extra events are that shift's press and release, ahead of all typed events.
    EXPECT_EQ(out.pass[0].code, KEY_LEFTSHIFT);
    EXPECT_EQ(out.pass[1].code, KEY_LEFTSHIFT);
    // After the shift pair, typing holds exactly the slow events, in order.
    EXPECT_EQ(std::vector<KeyEvent>(out.pass.begin() + 2, out.pass.end()), typed.Events());
}

}  // namespace
}  // namespace wedge::hookd
