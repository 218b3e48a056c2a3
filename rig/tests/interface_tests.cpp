// FT847 through the SerialTransport interface: begin() and its refusal, the port set-up and log
// lines, side selection dispatch, and the state before begin().
#include "rig_fixture.h"

namespace {

using Interface = RigTest;

// Until begin() succeeds, updates do nothing and even side selection returns false, unlike in the
// failed state, where selection still works.
TEST_F(Interface, NothingHappensBeforeBegin) {
    tick(5000);
    EXPECT_EQ(port.packetCount, 0u);
    EXPECT_EQ(port.beginCalls, 0);
    EXPECT_FALSE(rig.busy());
    EXPECT_FALSE(rig.isConnected());
    EXPECT_FALSE(rig.setFrequency(145900000));
    EXPECT_FALSE(rig.setModeFm());
    EXPECT_FALSE(rig.requestRxRead());
    EXPECT_FALSE(rig.requestSatelliteMode());
    EXPECT_FALSE(rig.selectMain());
    EXPECT_FALSE(rig.selectSub());
    EXPECT_EQ(Serial.lineCount(), 0u);
}

// begin() asks whether the speed is allowed, opens the port and discards input left from before,
// so that old bytes cannot be mistaken for an answer. It sends no packet itself: busy() is true
// because the start-up now waits for updates to carry it out.
TEST_F(Interface, BeginOpensThePortAndLogs) {
    testHooks.radioBaud = 9600;
    const uint8_t stale[3] = {1, 2, 3};
    port.push(stale, 3);
    ASSERT_TRUE(rig.begin());
    EXPECT_EQ(testHooks.lastRadioAsked, 1);
    EXPECT_EQ(testHooks.lastBaudAsked, 9600u);
    EXPECT_EQ(port.beginCalls, 1);
    EXPECT_EQ(port.beginBaud, 9600u);
    EXPECT_EQ(port.beginFormat, SERIAL_8N2);
    EXPECT_EQ(port.beginRxPin, RADIO_RX_PIN);
    EXPECT_EQ(port.beginTxPin, RADIO_TX_PIN);
    EXPECT_EQ(port.available(), 0);
    ASSERT_EQ(Serial.lineCount(), 3u);
    EXPECT_STREQ(Serial.line(0), "[FT847 BUILD] PRESET-100MS-TONE-5");
    EXPECT_STREQ(Serial.line(1), "FT847 INIT: UART1 9600 bps, 8N2, RX=16 TX=17");
    EXPECT_STREQ(Serial.line(2), "FT847: asynchronous CAT/SAT startup scheduled");
    EXPECT_TRUE(rig.busy());
    EXPECT_FALSE(rig.isConnected());
}

// The speed is checked before the port is touched, so a refusal leaves just the build line in the
// log. The refused selectSub() shows that the driver still counts as not begun.
TEST_F(Interface, RefusedSpeedLeavesTheDriverUnbegun) {
    testHooks.baudAllowed = false;
    EXPECT_FALSE(rig.begin());
    EXPECT_EQ(port.beginCalls, 0);
    EXPECT_EQ(testHooks.lastRadioAsked, 1);
    EXPECT_EQ(testHooks.lastBaudAsked, 4800u);
    tick(5000);
    EXPECT_EQ(port.packetCount, 0u);
    EXPECT_FALSE(rig.busy());
    EXPECT_FALSE(rig.selectSub());
    ASSERT_EQ(Serial.lineCount(), 1u);
    EXPECT_STREQ(Serial.line(0), "[FT847 BUILD] PRESET-100MS-TONE-5");
}

// A refused begin() must return before it resets anything: the port is not reopened, the
// connection stays and a read is accepted as usual.
TEST_F(Interface, RefusedSpeedLeavesARunningDriverAsItWas) {
    startConnected();
    testHooks.baudAllowed = false;
    EXPECT_FALSE(rig.begin());
    EXPECT_EQ(port.beginCalls, 1);
    EXPECT_TRUE(rig.isConnected());
    tickTo(2000);
    EXPECT_TRUE(rig.requestRxRead());
}

// The last packet left at 1603, yet the new start-up sends at 1651, only 48 ms later, because
// begin() also restarts the spacing. From there the usual timeline applies, shifted by 1650. The
// two start-ups send four packets each, so the frequency command is at index 8.
TEST_F(Interface, BeginAgainStartsOverWithoutWaitingForTheSpacing) {
    startConnected();
    rig.selectMain();
    tickTo(1650);
    ASSERT_TRUE(rig.begin());
    EXPECT_FALSE(rig.isConnected());
    EXPECT_FALSE(rig.initialized());
    tick(1);
    EXPECT_EQ(sentFrom(4), (std::vector<Sent>{{1651, kCatOn}}));
    tickTo(1650 + 1604);
    EXPECT_TRUE(rig.isConnected());
    // begin() selected the RX side again.
    port.reply[0] = 0x43;
    ASSERT_TRUE(rig.setFrequency(435800000));
    tickTo(3500);
    EXPECT_EQ(sentFrom(8)[0].bytes, (Packet{0x43, 0x58, 0x00, 0x00, 0x11}));
}

// Records which side operation the interface reached.
class CountingFt847 : public FT847 {
public:
    using FT847::FT847;
    // Counts the call before forwarding it, so a call that the driver refuses is counted too.
    bool selectMain() override {
        ++mainCalls;
        return FT847::selectMain();
    }
    bool selectSub() override {
        ++subCalls;
        return FT847::selectSub();
    }
    int mainCalls = 0;
    int subCalls = 0;
};

// selectVfoA() has to reach selectMain(), and selectVfoB() selectSub(), through virtual calls, or
// a derived driver's overrides would be bypassed. The calls before begin() return false but still
// arrive at the overrides.
TEST(InterfaceDispatch, VfoSelectionReachesOverridesThroughTheInterface) {
    // There is no fixture here to reset the shared clock, log and hooks, so the test does it
    // before creating a port.
    resetTestBoard(0);
    HardwareSerial radio;
    CountingFt847 driver(radio);
    SerialTransport& transport = driver;
    EXPECT_FALSE(transport.selectVfoA());
    EXPECT_EQ(driver.mainCalls, 1);
    EXPECT_FALSE(transport.selectVfoB());
    EXPECT_EQ(driver.subCalls, 1);
    ASSERT_TRUE(transport.begin());
    EXPECT_TRUE(transport.selectVfoA());
    EXPECT_TRUE(transport.selectVfoB());
    EXPECT_EQ(driver.mainCalls, 2);
    EXPECT_EQ(driver.subCalls, 2);
    EXPECT_FALSE(transport.swapMainSub());
}

// These checks run at compile time. The pinned values 15 and 5 stop the build if enumerators are
// inserted or reordered ahead of them, and the virtual destructor is what makes deleting a driver
// through the interface well defined.
TEST(InterfaceLayout, EnumerationsAreOneByte) {
    static_assert(sizeof(FT847::State) == 1);
    static_assert(sizeof(FT847::Purpose) == 1);
    static_assert(uint8_t(FT847::State::SendToneMode) == 15);
    static_assert(uint8_t(FT847::Purpose::VerifyMode) == 5);
    static_assert(std::is_abstract_v<SerialTransport>);
    static_assert(std::has_virtual_destructor_v<SerialTransport>);
    SUCCEED();
}

}  // namespace
