// Board hooks of the benchmark: like a firmware's, out of line in their own translation unit.
#include "board.h"
#include "board_hooks.h"

uint32_t benchClockMs = 0;
Log Serial;

namespace {
constexpr uint8_t kAnswer[5] = {0x14, 0x58, 0x00, 0x00, 0x08};
}

// Time stands still between writes to benchClockMs, so no time-out can elapse by itself.
uint32_t millis() {
    return benchClockMs;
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

int HardwareSerial::available() {
    return int(count);
}

int HardwareSerial::read() {
    // -1 tells an empty queue from a 0x00 data byte, which kAnswer contains.
    if (count == 0) return -1;
    const uint8_t byte = queue[head];
    head = (head + 1) % sizeof queue;
    --count;
    return byte;
}

size_t HardwareSerial::write(const uint8_t* data, size_t length) {
    // The answer is queued before write() returns, so on an empty queue available() then gives 5.
    if (answers && length == 5 && (data[4] == 0x13 || data[4] == 0x23)) {
        for (uint8_t byte : kAnswer) push(byte);
    }
    return length;
}

void HardwareSerial::flush() {}

void HardwareSerial::push(uint8_t byte) {
    // When full, the new byte is dropped and the unread ones stay intact.
    if (count == sizeof queue) return;
    // The free slot wraps: head 14 with count 3 stores at index 1.
    queue[(head + count) % sizeof queue] = byte;
    ++count;
}
