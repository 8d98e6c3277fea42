// The USB build with its device unplugged and plugged in again in the middle of a job:
// power events in order, the printer set up again, the jobs completed only once they
// reached the printer, and nothing printed while the device is away.
#include <gtest/gtest.h>

#include <algorithm>

#include "include/opos.h"
#include "include/opos_ptr.h"
#include "printer/ptr/soptr_test_app.h"
#include "sim/hex.h"
#include "tests/support/model_profile.h"

namespace soptr_test {
namespace {

class UsbPrinter : public Printer {
  protected:
    UsbPrinter() : Printer(Transport::kUsb) {}
};

TEST_F(UsbPrinter, UnpluggedDuringAJobThePrinterIsSetUpAgainAndTheJobsComplete) {
    // A model that asks the printer when a job is printed.
    reg.Import(testenv::ModelProfile("m1-receipt.reg", "Usb1",
                                     "@=\"SOKAVRO3.POSPrinter\"\n\"Port\"=\"" + port + "\"\n"));
    App app;
    Claimed(app, "Usb1");
    ASSERT_EQ(app.Set("PowerNotify", 1).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return app.Number("PowerState") == OPOS_PS_ONLINE; }, kWait));
    ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    app.Forget();
    // Each completion is checked against what the printer has: a job reported printed
    // must have reached it.
    std::vector<std::string> unsent;
    const std::vector<std::string> jobs = {"in flight\n", "while away\n"};
    const LONG first = app.Number("OutputID") + 1;
    app.onEvent = [&](const testapp::Event& e, plat::DispParams& args) {
        if (e.name == "ErrorEvent") *args[3].GetLongRef() = OPOS_ER_RETRY;
        if (e.name != "OutputCompleteEvent") return;
        const size_t job = static_cast<size_t>(e.a - first);
        if (job >= jobs.size() || sim->Received().find(jobs[job]) == std::string::npos)
            unsent.push_back(std::to_string(e.a));
    };

    // The first job reaches the printer, which holds its completion; then the device goes.
    ASSERT_EQ(sim->Control("answer none"), "ok");
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, jobs[0]}), OPOS_SUCCESS);
    ASSERT_TRUE(
        PumpUntil([&] { return sim->Received().find(jobs[0]) != std::string::npos; }, kWait));
    sim->ClearReceived();
    ASSERT_EQ(Sim(app, "usb unplug"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return app.Number("PowerState") == OPOS_PS_OFF_OFFLINE; }, kWait));

    // Output while it is away: queued, nothing reported, and the synchronous kind refused.
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, jobs[1]}), OPOS_SUCCESS);
    ASSERT_EQ(app.Set("AsyncMode", 0).first, OPOS_SUCCESS);
    EXPECT_NE(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("refused\n")}), OPOS_SUCCESS);
    ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    EXPECT_TRUE(app.Named("OutputCompleteEvent").empty());
    EXPECT_EQ(sim->Received(), "") << "nothing reaches a device that is not there";

    ASSERT_EQ(sim->Control("answer now"), "ok");
    ASSERT_EQ(Sim(app, "usb plug"), "ok");
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 2));
    const auto done = app.Named("OutputCompleteEvent");
    EXPECT_EQ(done[0].a, first);
    EXPECT_EQ(done[1].a, first + 1);
    EXPECT_TRUE(unsent.empty()) << "completed before the printer had it: " << unsent[0];
    EXPECT_GE(app.Named("ErrorEvent").size(), 1u) << "the job lost with the device";
    const std::string printed = sim->Received();
    EXPECT_LT(printed.find(jobs[0]), printed.find(jobs[1])) << "sent again, in order";
    EXPECT_EQ(printed.find("refused"), std::string::npos);

    // Power: off while away, online again; the printer set up once more ahead of the jobs.
    const std::string sent = sim::ToHex(printed);
    EXPECT_LT(sent.find(kM1SetUpAgain), sent.find(sim::ToHex(jobs[0]))) << sent;
    const auto s = app.Statuses();
    const auto off = std::find(s.begin(), s.end(), OPOS_SUE_POWER_OFF_OFFLINE);
    ASSERT_NE(off, s.end());
    EXPECT_NE(std::find(off, s.end(), OPOS_SUE_POWER_ONLINE), s.end());
    EXPECT_EQ(app.Number("PowerState"), OPOS_PS_ONLINE);
    PumpUntil([&] { return app.Number("State") == OPOS_S_IDLE; }, kWait);
    EXPECT_EQ(app.Number("State"), OPOS_S_IDLE);
}

}  // namespace
}  // namespace soptr_test
