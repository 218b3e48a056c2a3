// FT847 commands once ready: frequency and mode with read-back, CTCSS tone, requested reads and
// their notifications, the satellite-mode preset, and refusals.
#include "rig_fixture.h"

namespace {

using Commands = RigTest;

TEST_F(Commands, FrequencyGoesOutOnTheNextUpdateAndIsReadBack) {
    startConnected();
    tickTo(3000);
    // The leading BCD bytes 14 59, with zeros after them, read as 14,590,000 units of 10 Hz, which
    // is 145,900,000 Hz. The answer has to be in place before the read-back, because the driver
    // compares it with the requested frequency.
    port.reply[0] = 0x14;
    port.reply[1] = 0x59;
    rig.selectMain();
    ASSERT_TRUE(rig.setFrequency(145900000));
    EXPECT_TRUE(rig.busy());
    tickTo(3101);
    EXPECT_TRUE(rig.busy());
    tick(1);  // answer complete
    EXPECT_TRUE(rig.isConnected());
    // busy() also covers the 100 ms of spacing after the read-back at 3101, so it clears at 3201
    // although the answer was complete at 3102.
    tickTo(3201);
    EXPECT_FALSE(rig.busy());
    // Indexes 0 to 3 hold the start-up packets, so the command's own packets begin at index 4.
    const std::vector<Sent> expected{{3001, {0x14, 0x59, 0x00, 0x00, 0x21}}, {3101, kReadTx}};
    EXPECT_EQ(sentFrom(4), expected);

    // TX now caches 145,900,000 (5 Hz more is the same 10 Hz step); RX still 145,800,000.
    EXPECT_TRUE(rig.setFrequency(145900005));
    EXPECT_FALSE(rig.busy());
    EXPECT_EQ(port.packetCount, 6u);
    // Each side has its own cache and its own opcode. The write above ended in 0x21 for TX; the
    // same frequency on RX still needs a packet, now ending in 0x11.
    rig.selectSub();
    EXPECT_TRUE(rig.setFrequency(145900000));
    tick(1);
    EXPECT_TRUE(port.lastPacketIs({0x14, 0x59, 0x00, 0x00, 0x11}));
}

// The start-up reads filled both caches with 145,800,000 Hz, and a request is compared after it is
// cut to 10 Hz steps: 145,800,009 becomes 14,580,000 units, equal to the cached value. Such a call
// returns true without occupying the driver, even at 1604 while the packet spacing still runs.
TEST_F(Commands, CachedFrequencySendsNothing) {
    startConnected();
    EXPECT_TRUE(rig.setFrequency(145800000));
    EXPECT_TRUE(rig.setFrequency(145800009));
    rig.selectMain();
    EXPECT_TRUE(rig.setFrequency(145800000));
    tickTo(3000);
    EXPECT_EQ(port.packetCount, 4u);
    EXPECT_FALSE(rig.busy());
}

// Issued at 1604, the packet waits until 1703, which is 100 ms after the last start-up read. The
// read-back follows at 1803 and its answer is judged one update later, at 1804.
TEST_F(Commands, ReadBackMismatchFails) {
    startConnected();
    ASSERT_TRUE(rig.setFrequency(145900000));  // the radio keeps answering 145,800,000
    tickTo(1803);
    EXPECT_FALSE(rig.failed());
    tick(1);
    EXPECT_TRUE(rig.failed());
    EXPECT_FALSE(rig.isConnected());
    EXPECT_FALSE(rig.initialized());
    EXPECT_FALSE(rig.busy());
    EXPECT_EQ(Serial.count("FT847 ERROR: Frequency read-back mismatch"), 1u);
    const std::vector<Sent> expected{{1703, {0x14, 0x59, 0x00, 0x00, 0x11}}, {1803, kReadRx}};
    EXPECT_EQ(sentFrom(4), expected);
}

TEST_F(Commands, ModeCommandsCarryTheirCodesToTheSelectedSide) {
    // The code is the expected first byte of the packet. Passing true to setModeCw sets the top
    // bit, turning 0x02 into 0x82, and setMode passes its argument through as the code.
    const struct {
        bool (*issue)(FT847&);
        uint8_t code;
    } cases[] = {
        {[](FT847& r) { return r.setModeLsb(); }, 0x00},
        {[](FT847& r) { return r.setModeUsb(); }, 0x01},
        {[](FT847& r) { return r.setModeCw(false); }, 0x02},
        {[](FT847& r) { return r.setModeCw(true); }, 0x82},
        {[](FT847& r) { return r.setModeFm(); }, 0x08},
        {[](FT847& r) { return r.setMode(0x0C); }, 0x0C},
    };
    startConnected();
    for (bool rx : {true, false}) {
        for (const auto& c : cases) {
            rx ? rig.selectSub() : rig.selectMain();
            // The radio has to report the requested mode, or the read-back would log the warning
            // that must not appear by the end of the test.
            port.reply[4] = c.code;
            // Lets the spacing left by the previous case run out, so that this command is accepted
            // and not held back.
            tick(200);
            const size_t before = port.packetCount;
            ASSERT_TRUE(c.issue(rig));
            tick(200);
            const auto sent = sentFrom(before);
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[0].bytes, (Packet{c.code, 0, 0, 0, uint8_t(rx ? 0x17 : 0x27)}));
            EXPECT_EQ(sent[1].bytes, rx ? kReadRx : kReadTx);
            EXPECT_EQ(sent[1].at - sent[0].at, 100u);
            EXPECT_TRUE(rig.isConnected());
        }
    }
    EXPECT_EQ(Serial.countPrefix("FT847 MODE WARNING"), 0u);
    EXPECT_EQ(Serial.count("FT847 MODE TX: 82 00 00 00 17 (RX)"), 1u);
    EXPECT_EQ(Serial.count("FT847 MODE TX: 01 00 00 00 27 (TX)"), 1u);
}

TEST_F(Commands, FmOnTheRxSideConfirmedByTheCannedAnswer) {
    startConnected();
    ASSERT_TRUE(rig.setModeFm());
    tickTo(1804);
    EXPECT_TRUE(rig.isConnected());
    EXPECT_EQ(Serial.count("FT847 MODE TX: 08 00 00 00 17 (RX)"), 1u);
    EXPECT_EQ(Serial.countPrefix("FT847 MODE WARNING"), 0u);
    // The read-back refreshed rxHz with 145,800,000.
    tickTo(2000);
    const size_t before = port.packetCount;
    EXPECT_TRUE(rig.setFrequency(145800000));
    EXPECT_EQ(port.packetCount, before);
    EXPECT_FALSE(rig.busy());
}

// The answer's mode byte 08 differs from the requested 01. The command still completes and the
// driver stays connected, whereas a frequency mismatch ends in the failed state.
TEST_F(Commands, DifferentModeReadBackOnlyWarns) {
    startConnected();
    rig.selectMain();
    ASSERT_TRUE(rig.setModeUsb());  // the radio answers mode 08
    tickTo(2000);
    EXPECT_EQ(Serial.count("FT847 MODE WARNING: TX requested=0x01 actual=0x08; frequency setup "
                           "continues"),
              1u);
    EXPECT_TRUE(rig.isConnected());
    EXPECT_FALSE(rig.failed());
}

// The radio's frequency moves from 145,800,000 to 435,800,000 Hz between two reads. A mode
// read-back accepts the new frequency and stores it in the cache, so the later request for
// 435,800,000 Hz finds it there and sends nothing.
TEST_F(Commands, ModeReadBackDoesNotCheckTheFrequency) {
    startConnected();
    tickTo(2000);
    port.reply[0] = 0x43;  // 435,800,000 Hz
    ASSERT_TRUE(rig.setModeFm());
    tickTo(2300);
    EXPECT_TRUE(rig.isConnected());
    const size_t before = port.packetCount;
    EXPECT_TRUE(rig.setFrequency(435800000));
    EXPECT_EQ(port.packetCount, before);
}

// Switching the tone off needs no tone code and gets no read-back: 500 ms after the call there is
// still one new packet.
TEST_F(Commands, ToneOffSendsOnlyTheEncoderOffPacket) {
    startConnected();
    tickTo(3000);
    ASSERT_TRUE(rig.setTxTone(0));
    tickTo(3500);
    EXPECT_EQ(sentFrom(4), (std::vector<Sent>{{3001, {0x8A, 0x00, 0x00, 0x00, 0x2A}}}));
    EXPECT_EQ(Serial.count("FT847 TX TONE: 0.0 Hz OFF"), 1u);
    EXPECT_FALSE(rig.busy());
}

// The code goes first, so the encoder is not switched on while an older tone is still set. Here
// 88.5 Hz maps to code 0x0E. Neither packet is read back, and the second keeps the usual 100 ms
// distance from the first.
TEST_F(Commands, ToneOnSendsCodeThenEncoderOn) {
    startConnected();
    tickTo(3000);
    ASSERT_TRUE(rig.setTxTone(88.5));
    EXPECT_TRUE(rig.busy());
    tickTo(3500);
    const std::vector<Sent> expected{{3001, {0x0E, 0x00, 0x00, 0x00, 0x2B}},
                                     {3101, {0x4A, 0x00, 0x00, 0x00, 0x2A}}};
    EXPECT_EQ(sentFrom(4), expected);
    EXPECT_EQ(Serial.count("FT847 TX TONE: 88.5 Hz ENC ON"), 1u);
    EXPECT_TRUE(rig.isConnected());
    EXPECT_FALSE(rig.busy());
}

// A frequency is held until the spacing ends, but a tone is not, so the owner has to repeat a
// refused tone call later. The held packet leaves at 1703, the first moment allowed, and carries
// 435,000,000 Hz as 43 50 00 00.
TEST_F(Commands, ToneIsRefusedDuringTheSpacingWhileFrequencyIsAccepted) {
    startConnected();  // last packet at 1603, now 1604
    EXPECT_FALSE(rig.setTxTone(88.5));
    EXPECT_FALSE(rig.setTxTone(0));
    EXPECT_TRUE(rig.setFrequency(435000000));
    tickTo(1703);
    EXPECT_TRUE(port.lastPacketIs({0x43, 0x50, 0x00, 0x00, 0x11}));
}

// 5 Hz is less than one 10 Hz step, and 1,000,000,000 Hz is 100,000,000 steps, nine digits where
// four BCD bytes hold eight. 100.1 Hz is not a standard CTCSS tone. The raw bytes form the
// satellite-on packet, so a write that got through would raise the packet count.
TEST_F(Commands, RefusedCommandsChangeNothing) {
    startConnected();
    tickTo(2000);
    EXPECT_FALSE(rig.setFrequency(5));
    EXPECT_FALSE(rig.setFrequency(1000000000));
    EXPECT_FALSE(rig.setTxTone(100.1));
    EXPECT_FALSE(rig.swapMainSub());
    const uint8_t raw[5] = {0, 0, 0, 0, 0x4E};
    EXPECT_EQ(rig.write(raw, 5), 0u);
    tickTo(3000);
    EXPECT_EQ(port.packetCount, 4u);
    EXPECT_FALSE(rig.busy());
    EXPECT_TRUE(rig.isConnected());
}

// At 1604 the first command is still waiting for the spacing. While it is pending, a second one is
// refused; it neither queues behind the first nor replaces it. The satellite preset is the
// exception, as its own tests show.
TEST_F(Commands, OneCommandAtATime) {
    startConnected();
    ASSERT_TRUE(rig.setFrequency(145900000));
    EXPECT_FALSE(rig.setFrequency(146000000));
    EXPECT_FALSE(rig.setModeFm());
    EXPECT_FALSE(rig.requestRxRead());
    EXPECT_FALSE(rig.cancelAndSelectRx());
}

// With a silent radio the read sent at 1503 times out at 2003 and the retry starts at 5003. The
// loop tries the operations once per millisecond of that back-off and ends at 5002, still with the
// three start-up packets. Selecting a side sends nothing, so it keeps working.
TEST_F(Commands, EverythingButSelectionIsRefusedWhileFailed) {
    ASSERT_TRUE(rig.begin());
    tickTo(2003);
    ASSERT_TRUE(rig.failed());
    for (uint32_t t = 2004; t < 5003; ++t) {
        EXPECT_FALSE(rig.setFrequency(145900000));
        EXPECT_FALSE(rig.setModeFm());
        EXPECT_FALSE(rig.setMode(0x01));
        EXPECT_FALSE(rig.setTxTone(88.5));
        EXPECT_FALSE(rig.setTxTone(0));
        EXPECT_FALSE(rig.requestRxRead());
        EXPECT_FALSE(rig.requestTxRead());
        EXPECT_FALSE(rig.requestSatelliteMode());
        EXPECT_FALSE(rig.cancelAndSelectRx());
        EXPECT_TRUE(rig.selectMain());
        EXPECT_TRUE(rig.selectSub());
        tick(1);
        // Without this, one broken rule could be reported again in each of some 3000 rounds.
        if (HasFailure()) break;
    }
    EXPECT_EQ(port.packetCount, 3u);
}

// The notification hooks reach the driver through this pointer.
FT847* hookedRig = nullptr;
// Each field starts at the opposite of the result the test expects, so a hook that did not run
// cannot pass for one that did.
struct HookCalls {
    bool setFrequency = false;
    bool requestRxRead = true;
    bool setTxTone = true;
    bool connected = false;
} hookCalls;

TEST_F(Commands, RequestedReadsNotifyOnceStartupReadsNever) {
    startConnected();
    EXPECT_EQ(testHooks.subCalls, 0);
    EXPECT_EQ(testHooks.mainCalls, 0);
    EXPECT_FALSE(rig.requestRxRead());  // 1604: spacing still running
    tickTo(1702);
    EXPECT_FALSE(rig.requestRxRead());
    EXPECT_TRUE(rig.busy());
    tick(1);
    // A read request writes its packet inside the call, where a setting waits for an update. It is
    // not held back either, so it is refused until the spacing ends at 1703.
    ASSERT_TRUE(rig.requestRxRead());
    EXPECT_TRUE(port.lastPacketIs({0, 0, 0, 0, 0x13}));
    tick(1);
    EXPECT_EQ(testHooks.subCalls, 1);
    EXPECT_EQ(testHooks.subHz, 145800000u);
    EXPECT_TRUE(testHooks.subFlag);
    EXPECT_EQ(testHooks.mainCalls, 0);

    tickTo(1900);
    ASSERT_TRUE(rig.requestTxRead());
    EXPECT_TRUE(port.lastPacketIs({0, 0, 0, 0, 0x23}));
    // Runs well past the answer to show that one read gives one notification and that a TX read
    // leaves the RX hook alone.
    tickTo(2500);
    EXPECT_EQ(testHooks.mainCalls, 1);
    EXPECT_EQ(testHooks.mainHz, 145800000u);
    EXPECT_EQ(testHooks.subCalls, 1);
}

// The hook runs inside update(), once the driver is ready again. The read left at 2000, so the
// spacing lasts until 2100: another read or a tone is refused, while a frequency is held and sent
// at 2100. This depends on update() leaving the command queued by the hook untouched after the
// hook returns.
TEST_F(Commands, HookMayQueueACommandButNotAnotherRead) {
    startConnected();
    tickTo(2000);
    hookedRig = &rig;
    hookCalls = HookCalls{};
    testHooks.onSub = [](uint64_t) {
        hookCalls.connected = hookedRig->isConnected();
        hookCalls.requestRxRead = hookedRig->requestRxRead();
        hookCalls.setTxTone = hookedRig->setTxTone(88.5);
        // This call comes last because an accepted frequency leaves a command pending, and the two
        // calls above would then be refused for that reason instead of the spacing.
        hookCalls.setFrequency = hookedRig->setFrequency(435000000);
    };
    ASSERT_TRUE(rig.requestRxRead());
    tick(1);
    EXPECT_EQ(testHooks.subCalls, 1);
    EXPECT_TRUE(hookCalls.connected);
    EXPECT_FALSE(hookCalls.requestRxRead);
    EXPECT_FALSE(hookCalls.setTxTone);
    EXPECT_TRUE(hookCalls.setFrequency);
    tickTo(2100);
    EXPECT_TRUE(port.lastPacketIs({0x43, 0x50, 0x00, 0x00, 0x11}));
    // The driver is destroyed with the fixture, so the global must not keep pointing at it.
    hookedRig = nullptr;
}

// The read leaves at 1800 and the driver fails 500 ms later, at 2300. An owner waiting for the
// hook therefore has to watch failed() as well.
TEST_F(Commands, TimedOutRequestedReadDoesNotNotify) {
    startConnected();
    port.powered = false;
    tickTo(1800);
    ASSERT_TRUE(rig.requestTxRead());
    tickTo(2299);
    EXPECT_FALSE(rig.failed());
    tick(1);
    EXPECT_TRUE(rig.failed());
    EXPECT_EQ(Serial.count("FT847 RX TIMEOUT: opcode=0x23, received=0/5, elapsed=500 ms"), 1u);
    EXPECT_EQ(testHooks.mainCalls, 0);
    EXPECT_EQ(testHooks.subCalls, 0);
}

// The preset replaces the held frequency, whose packet is never sent, but it still respects the
// spacing and leaves at 1703. Commands are then refused for 100 ms, until 1803.
TEST_F(Commands, SatellitePresetAbandonsThePendingCommandAndClearsCaches) {
    startConnected();
    ASSERT_TRUE(rig.setFrequency(145900000));  // held back by the spacing until 1703
    ASSERT_TRUE(rig.requestSatelliteMode());
    tickTo(1703);
    EXPECT_EQ(sentFrom(4), (std::vector<Sent>{{1703, kSatOn}}));
    EXPECT_EQ(Serial.count("FT847 PRESET: SAT ON sent; wait 100 ms before RX/TX settings"), 1u);
    tickTo(1802);
    EXPECT_FALSE(rig.setFrequency(145800000));
    tick(1);
    EXPECT_TRUE(rig.isConnected());
    // Both caches are empty: the frequency the radio had is sent again.
    ASSERT_TRUE(rig.setFrequency(145800000));
    tickTo(2000);
    EXPECT_EQ(sentFrom(5),
              (std::vector<Sent>{{1804, {0x14, 0x58, 0x00, 0x00, 0x11}}, {1904, kReadRx}}));
    EXPECT_TRUE(rig.isConnected());
}

// The read sent at 1800 is dropped without counting as a failure: its deadline at 2300 passes and
// no hook runs. Input already received is discarded in the call, or the stray 14 could be taken
// for the first byte of a later answer. The preset waits for the read's spacing, hence 1900.
TEST_F(Commands, SatellitePresetAbandonsAReadInProgress) {
    startConnected();
    port.powered = false;
    tickTo(1800);
    ASSERT_TRUE(rig.requestRxRead());
    tickTo(1850);
    port.push(0x14);  // a late partial answer
    ASSERT_TRUE(rig.requestSatelliteMode());
    EXPECT_EQ(port.available(), 0);
    tickTo(3000);
    EXPECT_FALSE(rig.failed());
    EXPECT_TRUE(rig.isConnected());
    EXPECT_EQ(testHooks.subCalls, 0);
    EXPECT_EQ(sentFrom(5), (std::vector<Sent>{{1900, kSatOn}}));
}

TEST_F(Commands, CancelAndSelectRxOnlyWhenReady) {
    startConnected();
    rig.selectMain();
    port.reply[0] = 0x43;
    port.reply[1] = 0x50;
    tickTo(2000);
    // Moves the selection from TX back to RX, which the next packet shows by ending in 0x11 and
    // not 0x21.
    EXPECT_TRUE(rig.cancelAndSelectRx());
    ASSERT_TRUE(rig.setFrequency(435000000));
    tick(1);
    EXPECT_TRUE(port.lastPacketIs({0x43, 0x50, 0x00, 0x00, 0x11}));
    // A command keeps the side it was accepted for. Selecting TX now does not redirect the
    // read-back, which still goes out with the RX opcode 0x13.
    rig.selectMain();
    EXPECT_FALSE(rig.cancelAndSelectRx());  // read-back still to come
    tickTo(2500);
    EXPECT_TRUE(port.lastPacketIs({0, 0, 0, 0, 0x13}));
    EXPECT_TRUE(rig.isConnected());
}

}  // namespace
