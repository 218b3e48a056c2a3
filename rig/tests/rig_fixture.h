// Shared test fixture for the FT847 driver tests: one driver on the test board's port, a clock
// moved one millisecond per update as the controller's loop would, and helpers to read back
// what was sent. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

#include "board.h"
#include "ft847.h"

using Packet = std::array<uint8_t, 5>;

inline const Packet kCatOn{0x00, 0x00, 0x00, 0x00, 0x00};
inline const Packet kSatOn{0x00, 0x00, 0x00, 0x00, 0x4E};
inline const Packet kReadRx{0x00, 0x00, 0x00, 0x00, 0x13};
inline const Packet kReadTx{0x00, 0x00, 0x00, 0x00, 0x23};

// A packet and when it was sent, relative to the test's starting clock.
struct Sent {
    uint32_t at;
    Packet bytes;
    bool operator==(const Sent&) const = default;
};

inline void PrintTo(const Sent& s, std::ostream* os) {
    char text[40];
    std::snprintf(text, sizeof text, "{%u: %02X %02X %02X %02X %02X}", unsigned(s.at), s.bytes[0],
                  s.bytes[1], s.bytes[2], s.bytes[3], s.bytes[4]);
    *os << text;
}

class RigTest : public ::testing::Test {
protected:
    explicit RigTest(uint32_t clockStart = 0) : start(clockStart) { resetTestBoard(start); }

    // One update per millisecond, through the interface as the controller calls it.
    void tick(uint32_t ms) {
        SerialTransport& transport = rig;
        for (uint32_t i = 0; i < ms; ++i) {
            ++testClockMs;
            transport.update();
        }
    }

    // Advances to the given time relative to the start.
    void tickTo(uint32_t at) {
        const uint32_t now = elapsed();
        ASSERT_GE(at, now);
        tick(at - now);
    }

    uint32_t elapsed() const { return uint32_t(testClockMs - start); }

    std::vector<Sent> sentFrom(size_t first) const {
        std::vector<Sent> out;
        for (size_t i = first; i < port.packetCount; ++i) {
            Sent s{uint32_t(port.times[i] - start), {}};
            std::memcpy(s.bytes.data(), port.packets[i], 5);
            out.push_back(s);
        }
        return out;
    }

    // Begins with a radio that answers at once and runs the start-up to Ready (clock 1604).
    void startConnected() {
        port.powered = true;
        ASSERT_TRUE(rig.begin());
        tickTo(1604);
        ASSERT_TRUE(rig.isConnected());
    }

    uint32_t start;
    HardwareSerial port;
    FT847 rig{port};
};
