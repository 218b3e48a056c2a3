// Host versions of the board hooks for ft847_sim and rig_bench: clock, simulated radio port,
// fixed settings, silent notifications. Single-threaded, used only by the program's main routine.
#include <algorithm>

#include "board.h"
#include "board_hooks.h"

uint32_t clockMs = 0;
Log Serial;

namespace {
// 145,800,000 Hz, mode FM: the radio's answer to every VFO read.
constexpr uint8_t kCannedReply[5] = {0x14, 0x58, 0x00, 0x00, 0x08};
}  // namespace

uint32_t millis() {
    return clockMs;
}

uint32_t settingsGetRadio() {
    return 4800;
}

bool settingsRadioBaudAllowed(int, uint32_t) {
    return true;
}

void rigControlFrequencyReceived(uint64_t) {}

void rigControlSubFrequencyReceived(uint64_t, bool) {}

void HardwareSerial::begin(uint32_t, int, int, int) {}

// The driver asks on every update(); the empty queue, its usual answer, costs no size count.
int HardwareSerial::available() {
    return rxQueue.empty() ? 0 : int(rxQueue.size());
}

int HardwareSerial::read() {
    if (rxQueue.empty()) return -1;
    const uint8_t byte = rxQueue.front();
    rxQueue.pop_front();
    return byte;
}

size_t HardwareSerial::write(const uint8_t* data, size_t length) {
    if (failWrites) return 0;
    std::array<uint8_t, 5> packet{};
    std::copy_n(data, std::min<size_t>(length, packet.size()), packet.begin());
    packets.push_back(packet);
    times.push_back(millis());
    if (powered && (packet[4] == 0x13 || packet[4] == 0x23)) {
        rxQueue.insert(rxQueue.end(), std::begin(kCannedReply), std::end(kCannedReply));
    }
    return length;
}

void HardwareSerial::flush() {}
