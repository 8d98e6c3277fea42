// A serial line's device entry: the settings table with its refusals, and the line set up
// from them as the kernel reports it back (on a pseudo terminal).
#include "ports/serial/settings.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "include/portdrv_codes.h"
#include "ports/conformance/fake_svc.h"
#include "tests/support/testenv.h"

namespace serial {
namespace {

// The header line a registry import expects before its first key section.
constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n\n";
// A complete set of required values, all in range: rate index 6, eight data bits, no parity, one
// stop bit, handshake mode 1, no XON/XOFF, input buffer 0x400 (1024) and output buffer 0x100
// (256). Each refused entry below differs from it in one value only.
constexpr char kLine[] =
    "\"Baudrate\"=dword:00000006\n\"BitLength\"=dword:00000001\n\"Parity\"=dword:00000000\n"
    "\"Stop\"=dword:00000000\n\"HandShake\"=dword:00000001\n\"XonXoff\"=dword:00000000\n"
    "\"InputBuf\"=dword:00000400\n\"OutputBuf\"=dword:00000100\n";

// One device entry: a key named after the device under the class path, its "Port" text, then the
// value lines.
std::string Entry(const std::string& name, const std::string& port, const std::string& values) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\" + name +
           "]\n\"Port\"=\"" + port + "\"\n" + values + "\n";
}

// `values` with one value line replaced (or removed when `line` is empty).
std::string With(const std::string& name, const std::string& line) {
    std::string v = kLine;
    // The quotes make only a whole value name match.
    const size_t at = v.find("\"" + name + "\"");
    // Erases from the name through its newline. A name at offset 40 whose line ends at 58 loses 19
    // characters; a name that is not found leaves `v` whole, and the new line is only appended.
    if (at != std::string::npos) v.erase(at, v.find('\n', at) + 1 - at);
    return v + line;
}

// The parser takes no trailing space and no zero padding: "COM1 " and "COM001" give 0.
TEST(SerialSettings, PortTexts) {
    struct Case {
        const char* text;
        int port;
    } const cases[] = {{"COM1", 1}, {"com10", 10}, {"PrinterCOM3", 3}, {"COM11", 0},  {"COM0", 0},
                       {"COM", 0},  {"LPT1", 0},   {"COM1 ", 0},       {"COM001", 0}, {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(ParsePort(c.text), c.port) << c.text;
    // "COM" and 64 ones make 67 characters, which is more than kMaxPortText, so the text is
    // refused rather than cut.
    EXPECT_EQ(ParsePort("COM" + std::string(kMaxPortText, '1')), 0) << "too long";
    EXPECT_EQ(PartnerPort(1), 3);
    EXPECT_EQ(PartnerPort(4), 2);
    EXPECT_EQ(PartnerPort(5), 0);
    EXPECT_EQ(BaudRate(9), 56000u);
    // Index 14 is one past the 14-entry table, so it gives 0.
    EXPECT_EQ(BaudRate(14), 0u);
    EXPECT_EQ(WriteMsPerByte(0), 64u);
    EXPECT_EQ(WriteMsPerByte(5), 2u);
    EXPECT_EQ(WriteMsPerByte(13), 1u);
}

TEST(SerialSettings, TheEntryAndItsRefusals) {
    testenv::Registry reg;
    // Baud14 is past 0..13, SmallIn is 0x1f (31, below 32), SmallOut is 1 (below 2), NoBits lacks
    // a required value, and Com11 and Lpt have port texts that do not parse.
    reg.Import(std::string(kHeader) + Entry("Good", "COM2", kLine) +
               Entry("Tty", "COM1",
                     With("Stop", "\"Stop\"=dword:00000001\n\"Device\"=\"/dev/ttyUSB0\"\n")) +
               Entry("Baud14", "COM1", With("Baudrate", "\"Baudrate\"=dword:0000000e\n")) +
               Entry("NoBits", "COM1", With("BitLength", "")) +
               Entry("Parity5", "COM1", With("Parity", "\"Parity\"=dword:00000005\n")) +
               Entry("SmallIn", "COM1", With("InputBuf", "\"InputBuf\"=dword:0000001f\n")) +
               Entry("SmallOut", "COM1", With("OutputBuf", "\"OutputBuf\"=dword:00000001\n")) +
               Entry("Com11", "COM11", kLine) + Entry("Lpt", "LPT1", kLine));
    portconf::FakeSvc svc;
    Settings s;
    ASSERT_EQ(ReadSettings("Good", &svc, &s), PD_OK);
    EXPECT_EQ(s.port, 2);
    // No "Device" value, so COM2 gets ttyS1: the port number minus one.
    EXPECT_EQ(s.path, "/dev/ttyS1");
    EXPECT_EQ(s.baudIndex, 6u);
    EXPECT_TRUE(s.eightBits);
    EXPECT_EQ(s.handShake, 1u);
    // Neither IdleSleep nor Timeout is in the entry, so the defaults 10 and 50 stay.
    EXPECT_EQ(s.idleSleep, 10u);
    EXPECT_EQ(s.timeout, 50u);
    // The same Settings is read again, so "Device" must replace the earlier default path.
    ASSERT_EQ(ReadSettings("Tty", &svc, &s), PD_OK);
    EXPECT_FALSE(s.twoStopBits) << "Stop 1 is one stop bit, as 0";
    EXPECT_EQ(s.path, "/dev/ttyUSB0");
    for (const char* refused :
         {"Baud14", "NoBits", "Parity5", "SmallIn", "SmallOut", "Com11", "Lpt"})
        EXPECT_EQ(ReadSettings(refused, &svc, &s), PD_E_NOPORT) << refused;
    // An entry that does not exist is PD_E_OPEN, not the refusal PD_E_NOPORT.
    EXPECT_EQ(ReadSettings("Missing", &svc, &s), PD_E_OPEN);
}

TEST(SerialSettings, TheLineSettingsTable) {
    struct Case {
        DWORD baud, parity;
        bool eight, two, xon;
        tcflag_t parityBits;
    } const cases[] = {
        {6, 0, true, false, false, 0},
        {11, 1, false, true, true, PARENB},
        {9, 2, true, false, false, PARENB | PARODD},
        {12, 3, true, false, false, PARENB | PARODD | CMSPAR},
        {13, 4, false, false, false, PARENB | CMSPAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        Settings s;
        s.baudIndex = c.baud;
        s.parity = c.parity;
        s.eightBits = c.eight;
        s.twoStopBits = c.two;
        s.xonXoff = c.xon;
        // Starts from a cooked terminal, so each check shows that SetUpLine clears a flag rather
        // than finding it zero.
        struct termios2 t {};
        // A line as a terminal leaves it: canonical, echo, hardware flow control, 9600.
        t.c_lflag = ICANON | ECHO | ISIG;
        t.c_oflag = OPOST;
        t.c_iflag = ICRNL | IXON;
        t.c_cflag = CRTSCTS | CS8 | B9600 | CSTOPB;
        SetUpLine(s, &t);
        EXPECT_EQ(t.c_cflag & CSIZE, c.eight ? CS8 : CS7);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != 0);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two);
        EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) != 0, c.xon);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << "the driver gates each block itself";
        EXPECT_EQ(t.c_iflag & ICRNL, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // The rate goes through BOTHER with the numeric speeds, so index 9 leaves 56000 in both
        // c_ospeed and c_ispeed.
        EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
        EXPECT_EQ(t.c_ospeed, BaudRate(c.baud));
        EXPECT_EQ(t.c_ispeed, BaudRate(c.baud));
    }
}

// On a pseudo terminal's line, read back from the kernel (which keeps the rate, the stop
// bits, XON/XOFF and raw mode there, and forces eight data bits without parity).
TEST(SerialSettings, TheLineAsAPseudoTerminalKeepsIt) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // The pseudo terminal's subordinate side stands in for the serial line.
    const int line = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    // Two stop bits only at index 9 and XON/XOFF only at index 13, so each setting is seen both on
    // and off.
    for (DWORD baud : {DWORD{6}, DWORD{9}, DWORD{13}}) {
        SCOPED_TRACE(baud);
        Settings s;
        s.baudIndex = baud;
        s.twoStopBits = baud == 9;
        s.xonXoff = baud == 13;
        ASSERT_EQ(ApplyLineSettings(line, s), PD_OK);
        struct termios2 t {};
        // Reads back what the kernel actually kept, rather than what was asked for.
        ASSERT_EQ(::ioctl(line, TCGETS2, &t), 0);
        EXPECT_EQ(t.c_ospeed, BaudRate(baud));
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, s.twoStopBits);
        EXPECT_EQ((t.c_iflag & IXON) != 0, s.xonXoff);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    }
    ::close(line);
    // The descriptor is closed, so the line refuses the settings.
    EXPECT_EQ(ApplyLineSettings(line, Settings{}), PD_E_OPEN) << "a closed line";
    ::close(master);
}

}  // namespace
}  // namespace serial
