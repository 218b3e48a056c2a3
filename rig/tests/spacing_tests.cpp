// Packet spacing under an owner that calls every operation at random moments while the radio
// comes and goes: between two begin() calls no two packets are ever less than 100 ms apart.
#include "rig_fixture.h"

namespace {

class Spacing : public RigTest {
protected:
    Spacing() : RigTest(4294950000u) {}  // the clock wraps in the middle of the run
};

TEST_F(Spacing, NoTwoPacketsCloserThan100msWhateverTheOwnerDoes) {
    uint32_t lcg = 12345;
    auto next = [&lcg](uint32_t range) {
        lcg = lcg * 1664525u + 1013904223u;
        return (lcg >> 8) % range;
    };
    port.powered = true;
    port.followsCommands = true;
    ASSERT_TRUE(rig.begin());
    int connectedMs = 0;
    int failedMs = 0;
    for (int ms = 0; ms < 45000; ++ms) {
        switch (next(40)) {
        case 0: rig.setFrequency(145800000 + 10 * next(3)); break;
        case 1: rig.setFrequency(435000000 + 1000 * next(3)); break;
        case 2: rig.setModeFm(); break;
        case 3: rig.setModeUsb(); break;
        case 4: rig.setTxTone(next(2) ? 88.5 : 0.0); break;
        case 5: rig.requestRxRead(); break;
        case 6: rig.requestTxRead(); break;
        case 7: if (next(20) == 0) rig.requestSatelliteMode(); break;
        case 8: next(2) ? rig.selectMain() : rig.selectSub(); break;
        case 9: rig.cancelAndSelectRx(); break;
        case 10: if (next(150) == 0) port.powered = !port.powered; break;
        case 11: if (next(50) == 0) port.reply[4] = uint8_t(next(3)); break;
        case 12: if (next(200) == 0) port.push(0x14); break;  // line noise
        default: break;
        }
        tick(1);
        connectedMs += rig.isConnected();
        failedMs += rig.failed();
    }
    ASSERT_LT(port.packetCount, HardwareSerial::kMaxPackets);
    ASSERT_GT(port.packetCount, 100u);
    for (size_t i = 1; i < port.packetCount; ++i) {
        ASSERT_GE(uint32_t(port.times[i] - port.times[i - 1]), 100u) << "packet " << i;
    }
    // The run went through both connected and failed stretches.
    EXPECT_GT(connectedMs, 5000);
    EXPECT_GT(failedMs, 5000);
}

}  // namespace
