// The keyboard card reader as an application reaches it: posctl drives the MSR control,
// which drives WedgeCard on posctl's own simulated hub; another posctl swipes the test
// cards through that hub.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "tests/support/programs.h"

namespace {

using testenv::Programs;

// The variable is set before any session starts, so the control's default hook factory builds on
// the simulated backend that the swiping session also reaches.
TEST(CardPosctl, SwipesThroughTheControl) {
    setenv("KAVRO_HOOK", "sim", 1);
    Programs p("card-posctl");
    // Both modules are registered before the entry is imported. The module name is streamed so
    // that a failing registration says which module failed.
    for (const char* module : {"libStripe.so", "libWedgeCard.so"}) {
        ASSERT_EQ(p.Run("posreg", {"register", Programs::BinDir() + "/../lib/" + module}).status, 0)
            << module;
    }
    // The entry names WedgeCard.MSR as the service and sets CapISO to 1, without which the open is
    // refused.
    std::ofstream(p.dir / "card.reg")
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\MSR\\Card]\n"
           "@=\"WedgeCard.MSR\"\n\"CapISO\"=dword:00000001\n";
    ASSERT_EQ(p.Run("posreg", {"import", (p.dir / "card.reg").string()}).status, 0);
    Programs::Session a(p, "posctl", "reader");
    a.Send("open MSR Card");
    ASSERT_EQ(a.WaitLine("open Card:"), "open Card: 0 (OPOS_SUCCESS)") << a.Output();
    a.Send("claim 1000");
    ASSERT_EQ(a.WaitLine("claim:"), "claim: 0 (OPOS_SUCCESS) 0") << a.Output();
    a.Send("set DeviceEnabled TRUE");
    ASSERT_EQ(a.WaitLine("DeviceEnabled"), "DeviceEnabled <- 1: 0 (OPOS_SUCCESS) 0");
    a.Send("set DataEventEnabled TRUE");
    ASSERT_EQ(a.WaitLine("DataEventEnabled"), "DataEventEnabled <- 1: 0 (OPOS_SUCCESS) 0");

    Programs::Session b(p, "posctl", "swiper");
    b.Send("hub card iso");
    // One swipe delivered and none dropped means an event is surely queued before the reader waits
    // for it.
    EXPECT_EQ(b.WaitLine("hub card"), "hub card: delivered 1, dropped 0") << b.Output();
    a.Send("wait DataEvent 5000");
    EXPECT_NE(a.WaitLine("event DataEvent"), "") << a.Output();
    a.Send("get AccountNumber");
    EXPECT_EQ(a.WaitLine("AccountNumber"), "AccountNumber = \"4111111111111111\"") << a.Output();
    a.Send("get Surname");
    EXPECT_EQ(a.WaitLine("Surname"), "Surname = \"DOE\"") << a.Output();
    a.Send("get DataEventEnabled");
    // The service clears DataEventEnabled when it delivers the DataEvent, so it is set again
    // before the misread card is swiped.
    EXPECT_EQ(a.WaitLine("DataEventEnabled ="), "DataEventEnabled = 0") << a.Output();

    // A card whose track 2 is spoiled: an ErrorEvent.
    a.Send("set DataEventEnabled TRUE");
    ASSERT_EQ(a.WaitLine("DataEventEnabled <-"), "DataEventEnabled <- 1: 0 (OPOS_SUCCESS) 0");
    b.Send("hub card misread");
    EXPECT_EQ(b.WaitLine("hub card"), "hub card: delivered 1, dropped 0") << b.Output();
    a.Send("wait ErrorEvent 5000");
    EXPECT_NE(a.WaitLine("event ErrorEvent"), "") << a.Output();
    for (Programs::Session* s : {&a, &b}) {
        s->Send("close");
        s->Finish();
    }
    // Unset so that later tests in the same process build on their own backend.
    unsetenv("KAVRO_HOOK");
}

}  // namespace
