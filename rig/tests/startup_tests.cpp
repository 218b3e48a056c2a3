// FT847 start-up, time-out, back-off and retry timelines, also across the clock's wrap-around,
// and the failures that can end a read.
#include "rig_fixture.h"

namespace {

// The same timelines from clock 0, 256 ms before the wrap, and with the wrap at the RX read.
class StartupTimeline : public RigTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    // The parameter is the clock value at which the test starts. Expected times are relative to
    // it, so one set of numbers serves each start.
    StartupTimeline() : RigTest(GetParam()) {}
};

// The gaps between packets are 501, 1001 and 100 ms. The driver becomes ready only when the TX
// answer is in, one update after the fourth packet; a good RX answer alone is not enough.
TEST_P(StartupTimeline, RadioThatAnswersIsVerifiedAt1604) {
    port.powered = true;
    ASSERT_TRUE(rig.begin());
    EXPECT_EQ(port.packetCount, 0u);
    tickTo(1603);
    EXPECT_FALSE(rig.isConnected());
    EXPECT_TRUE(rig.busy());
    tick(1);
    EXPECT_TRUE(rig.isConnected());
    EXPECT_TRUE(rig.initialized());
    EXPECT_FALSE(rig.failed());
    const std::vector<Sent> expected{{1, kCatOn}, {502, kSatOn}, {1503, kReadRx}, {1603, kReadTx}};
    EXPECT_EQ(sentFrom(0), expected);
    EXPECT_EQ(Serial.count("FT847: CAT/SAT RX and TX reads verified; ready"), 1u);
    EXPECT_EQ(Serial.countPrefix("FT847 ERROR"), 0u);
}

// The read sent at 1503 times out after 500 ms, at 2003, and the back-off adds 3000 ms, so the
// retry begins at 5003. The whole cycle thus takes 5003 ms: packets at 1, 5004 and 10007.
TEST_P(StartupTimeline, SilentRadioTimesOutBacksOffAndRetries) {
    ASSERT_TRUE(rig.begin());
    tickTo(2002);
    EXPECT_FALSE(rig.failed());
    EXPECT_TRUE(rig.busy());
    tick(1);  // 2003
    EXPECT_TRUE(rig.failed());
    EXPECT_FALSE(rig.initialized());
    EXPECT_FALSE(rig.isConnected());
    EXPECT_FALSE(rig.busy());
    EXPECT_EQ(Serial.count("FT847 RX TIMEOUT: opcode=0x13, received=0/5, elapsed=500 ms"), 1u);
    EXPECT_EQ(Serial.count("FT847 ERROR: Read timeout (500 ms)"), 1u);

    tickTo(5002);
    EXPECT_EQ(port.packetCount, 3u);
    EXPECT_EQ(Serial.count("FT847: retrying CAT/SAT connection"), 0u);
    tick(1);  // 5003
    EXPECT_EQ(Serial.count("FT847: retrying CAT/SAT connection"), 1u);
    EXPECT_EQ(port.packetCount, 3u);
    // A retry under way does not clear failed(), so an owner sees one continuous failure and not a
    // short recovery in each cycle.
    EXPECT_TRUE(rig.failed());  // until the start-up completes

    // Still silent: the cycle repeats with the same period.
    tickTo(10007);
    const std::vector<Sent> expected{{1, kCatOn},     {502, kSatOn},   {1503, kReadRx},
                                     {5004, kCatOn},  {5505, kSatOn},  {6506, kReadRx},
                                     {10007, kCatOn}};
    EXPECT_EQ(sentFrom(0), expected);
    EXPECT_EQ(Serial.count("FT847 ERROR: Read timeout (500 ms)"), 2u);
}

// The radio comes up at 3200, but the back-off is not cut short. The retry runs the full start-up
// from 5003 and is ready 1604 ms later, at 6607.
TEST_P(StartupTimeline, RadioSwitchedOnDuringBackoffIsFoundByTheRetry) {
    ASSERT_TRUE(rig.begin());
    tickTo(3200);
    port.powered = true;
    tickTo(6606);
    EXPECT_FALSE(rig.isConnected());
    tick(1);
    EXPECT_TRUE(rig.isConnected());
    EXPECT_FALSE(rig.failed());
    EXPECT_EQ(sentFrom(3),
              (std::vector<Sent>{{5004, kCatOn}, {5505, kSatOn}, {6506, kReadRx}, {6606, kReadTx}}));
}

// 4294967040 is 2^32 - 256, so the clock passes zero between the first two packets. 4294965793 is
// 2^32 - 1503, so it reads zero exactly when the RX read is sent, a value that must not be
// confused with "no time recorded". Waits survive the wrap only when computed as an unsigned
// difference.
INSTANTIATE_TEST_SUITE_P(ClockStarts, StartupTimeline,
                         ::testing::Values(0u, 4294967040u, 4294965793u));

class ReadFailures : public RigTest {
protected:
    // Begins with the radio silent and runs to the start-up RX read (clock 1503).
    void toFirstRead() {
        // A failed ASSERT in a helper leaves the helper and not the test, so the caller would
        // carry on with the failure already recorded.
        ASSERT_TRUE(rig.begin());
        tickTo(1503);
        ASSERT_EQ(port.packetCount, 3u);
        ASSERT_EQ(sentFrom(2)[0].bytes, kReadRx);
    }
};

// The answer is gathered across updates: an incomplete one is neither an error nor a result. The
// RX answer is complete at 1508, yet the TX read still waits for the spacing and leaves at 1603.
TEST_F(ReadFailures, AnswerArrivingOneBytePerUpdateIsCollected) {
    toFirstRead();
    // 43 51 23 45 is 43,512,345 units of 10 Hz, or 435,123,450 Hz, with different digits in each
    // byte so that a swapped order would show. The fifth byte is the mode.
    const uint8_t rxAnswer[5] = {0x43, 0x51, 0x23, 0x45, 0x01};
    for (uint8_t byte : rxAnswer) {
        port.push(byte);
        tick(1);
        ASSERT_FALSE(rig.failed());
    }
    tickTo(1603);
    ASSERT_EQ(sentFrom(3), (std::vector<Sent>{{1603, kReadTx}}));
    const uint8_t txAnswer[5] = {0x14, 0x59, 0x00, 0x00, 0x08};
    for (uint8_t byte : txAnswer) {
        EXPECT_FALSE(rig.isConnected());
        port.push(byte);
        tick(1);
    }
    EXPECT_TRUE(rig.isConnected());
    // The bytes were stored in order: both sides hold what the radio reported.
    tickTo(1800);
    // A cache hit sends nothing and leaves the driver idle, so the unchanged packet count proves
    // both stored frequencies.
    const size_t before = port.packetCount;
    EXPECT_TRUE(rig.setFrequency(435123450));
    rig.selectMain();
    EXPECT_FALSE(rig.busy());
    EXPECT_TRUE(rig.setFrequency(145900000));
    EXPECT_FALSE(rig.busy());
    EXPECT_EQ(port.packetCount, before);
}

// Bytes that arrive do not extend the deadline, which runs from the request at 1503 and ends at
// 2003.
TEST_F(ReadFailures, ShortAnswerTimesOutWithTheReceivedCount) {
    toFirstRead();
    const uint8_t partial[3] = {0x14, 0x58, 0x00};
    port.push(partial, 3);
    tickTo(2002);
    EXPECT_FALSE(rig.failed());
    tick(1);
    EXPECT_TRUE(rig.failed());
    EXPECT_EQ(Serial.count("FT847 RX TIMEOUT: opcode=0x13, received=3/5, elapsed=500 ms"), 1u);
    EXPECT_EQ(Serial.count("FT847 ERROR: Read timeout (500 ms)"), 1u);
}

// A sixth byte means that the input does not match the five-byte answer, so the whole read fails
// at once, although the first five bytes would be valid. The input is emptied so that the
// remainder cannot shift a later answer.
TEST_F(ReadFailures, SixBytesAtOnceFailAndLeaveTheInputEmpty) {
    toFirstRead();
    const uint8_t six[6] = {0x14, 0x58, 0x00, 0x00, 0x08, 0x00};
    port.push(six, 6);
    tick(1);
    EXPECT_TRUE(rig.failed());
    EXPECT_FALSE(rig.busy());
    EXPECT_EQ(port.available(), 0);
    EXPECT_EQ(Serial.count("FT847 ERROR: Unexpected extra CAT response bytes"), 1u);
}

TEST_F(ReadFailures, AnswersThatAreNotBcdFrequenciesFail) {
    // The first has the digit A in its second byte, the last has F as its leading digit, and the
    // middle one is well-formed BCD but means 0 Hz. All three are reported as the same error.
    const uint8_t answers[][5] = {
        {0x14, 0x5A, 0x00, 0x00, 0x08},
        {0x00, 0x00, 0x00, 0x00, 0x08},
        {0xF4, 0x58, 0x00, 0x00, 0x08},
    };
    for (const auto& answer : answers) {
        // Each answer needs a new driver, since a failed one would sit in back-off, and a cleared
        // log, since the error is expected exactly once.
        resetTestBoard(start);
        HardwareSerial radio;
        FT847 driver(radio);
        ASSERT_TRUE(driver.begin());
        // The clock moves after the update here, unlike in tick(), so the updates run at 0 to 1502
        // and the RX read is already out when the loop ends.
        for (int i = 0; i < 1503; ++i, ++testClockMs) driver.update();
        ASSERT_EQ(radio.packetCount, 3u);
        radio.push(answer, 5);
        ++testClockMs;
        driver.update();
        EXPECT_TRUE(driver.failed());
        EXPECT_EQ(Serial.count("FT847 ERROR: Invalid BCD response"), 1u);
    }
}

// A failed write is not repeated and not flushed; the driver goes straight to its back-off. That
// runs from 1 to 3001, after which the normal timeline follows, shifted by 3001: first packet at
// 3002, ready at 4605, one flush per packet.
TEST_F(ReadFailures, PortRefusingWritesFailsAtTheFirstPacketAndRecovers) {
    port.failWrites = true;
    ASSERT_TRUE(rig.begin());
    tick(1);
    EXPECT_TRUE(rig.failed());
    EXPECT_FALSE(rig.busy());
    EXPECT_EQ(port.writeCalls, 1);
    EXPECT_EQ(port.flushCalls, 0);
    EXPECT_EQ(Serial.count("FT847 ERROR: UART write failed"), 1u);

    port.failWrites = false;
    port.powered = true;
    tickTo(3001);
    EXPECT_EQ(port.packetCount, 0u);
    tickTo(4604);
    EXPECT_FALSE(rig.isConnected());
    tick(1);
    EXPECT_TRUE(rig.isConnected());
    EXPECT_EQ(port.flushCalls, 4);
    const std::vector<Sent> expected{{3002, kCatOn}, {3503, kSatOn}, {4504, kReadRx}, {4604, kReadTx}};
    EXPECT_EQ(sentFrom(0), expected);
}

// The port takes four of the five bytes. Because a read request writes inside the call, the caller
// learns of the failure from the return value. The wait until 2800 goes past 2300, when a read
// left pending would have timed out, and stops before the retry.
TEST_F(ReadFailures, ShortWriteIsAFailedWrite) {
    startConnected();
    port.writeLimit = 4;
    tickTo(1800);
    const int flushes = port.flushCalls;
    EXPECT_FALSE(rig.requestRxRead());
    EXPECT_TRUE(rig.failed());
    EXPECT_FALSE(rig.busy());
    EXPECT_EQ(port.flushCalls, flushes);
    EXPECT_EQ(Serial.count("FT847 ERROR: UART write failed"), 1u);
    // The failed read left no read waiting: no time-out follows.
    tickTo(2800);
    EXPECT_EQ(Serial.countPrefix("FT847 RX TIMEOUT"), 0u);
}

}  // namespace
