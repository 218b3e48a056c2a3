// Definitions of the test board of board.h: clock, port, capturing log and hooks. Test thread only.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "board_hooks.h"

// Replaces hardware with plain memory: written packets are recorded with the clock value of their
// moment, and the hooks count calls and keep their latest arguments. A write() can also queue a
// radio reply, which the driver then collects through available() and read(), so data flows both
// ways without a device. Clock, log and hooks are globals, so one test's leftovers reach the next
// unless resetTestBoard() runs between them.
uint32_t testClockMs = 0;
Log Serial;
TestHooks testHooks;

// Port objects are not touched: their queue and recorded packets survive, so a test that needs an
// empty port must make its own.
void resetTestBoard(uint32_t clockStart) {
    testClockMs = clockStart;
    Serial.clear();
    testHooks = TestHooks{};
}

uint32_t millis() {
    return testClockMs;
}

uint32_t settingsGetRadio() {
    return testHooks.radioBaud;
}

bool settingsRadioBaudAllowed(int radio, uint32_t baud) {
    testHooks.lastRadioAsked = radio;
    testHooks.lastBaudAsked = baud;
    return testHooks.baudAllowed;
}

// Counter and value are stored before the callback runs, so onMain already sees this call in
// testHooks.
void rigControlFrequencyReceived(uint64_t hz) {
    ++testHooks.mainCalls;
    testHooks.mainHz = hz;
    if (testHooks.onMain) testHooks.onMain(hz);
}

void rigControlSubFrequencyReceived(uint64_t hz, bool flag) {
    ++testHooks.subCalls;
    testHooks.subHz = hz;
    testHooks.subFlag = flag;
    if (testHooks.onSub) testHooks.onSub(hz);
}

void HardwareSerial::begin(uint32_t baud, int format, int rxPin, int txPin) {
    ++beginCalls;
    beginBaud = baud;
    beginFormat = format;
    beginRxPin = rxPin;
    beginTxPin = txPin;
}

int HardwareSerial::available() {
    return int(count);
}

int HardwareSerial::read() {
    if (count == 0) return -1;
    // The byte is returned as a non-negative int, so 0xFF arrives as 255 and stays distinct from
    // the -1 of an empty queue.
    const uint8_t byte = queue[head];
    head = (head + 1) % kQueueSize;
    --count;
    return byte;
}

size_t HardwareSerial::write(const uint8_t* data, size_t length) {
    ++writeCalls;
    // Both refusals return before anything is recorded or answered; only writeCalls shows that
    // they happened.
    if (failWrites) return 0;
    if (length > writeLimit) return writeLimit;
    // When the record is full, further packets are still answered but leave no trace. Short
    // packets are padded with zeros.
    if (packetCount < kMaxPackets) {
        uint8_t* record = packets[packetCount];
        std::memset(record, 0, 5);
        std::memcpy(record, data, length < 5 ? length : 5);
        times[packetCount] = millis();
        ++packetCount;
    }
    if (powered && length == 5) {
        const uint8_t opcode = data[4];
        // Example: 14 58 00 00 11 (hex) replaces the first four reply bytes, so a following 0x13
        // packet queues 14 58 00 00 plus the old fifth byte. Both opcode groups share this one
        // reply.
        if (followsCommands && (opcode == 0x11 || opcode == 0x21)) std::memcpy(reply, data, 4);
        if (followsCommands && (opcode == 0x17 || opcode == 0x27)) reply[4] = data[0];
        if (opcode == 0x13 || opcode == 0x23) push(reply, 5);
    }
    return length;
}

void HardwareSerial::flush() {
    ++flushCalls;
}

void HardwareSerial::push(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) push(data[i]);
}

void HardwareSerial::push(uint8_t byte) {
    // A full queue drops the new byte and keeps the older ones.
    if (count == kQueueSize) return;
    queue[(head + count) % kQueueSize] = byte;
    ++count;
}

bool HardwareSerial::lastPacketIs(const uint8_t (&expected)[5]) const {
    return packetCount > 0 && std::memcmp(packets[packetCount - 1], expected, 5) == 0;
}

void Log::clear() {
    lines = 0;
    currentLength = 0;
    current[0] = '\0';
}

void Log::append(const char* text) {
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            endLine();
        } else if (currentLength + 1 < kLineSize) {
            // One place stays reserved for the terminator, so a line keeps at most kLineSize - 1
            // characters and the rest is dropped up to the next line end.
            current[currentLength++] = *p;
            current[currentLength] = '\0';
        }
    }
}

void Log::endLine() {
    if (lines < kMaxLines) {
        std::memcpy(stored[lines], current, currentLength + 1);
        ++lines;
    }
    currentLength = 0;
    current[0] = '\0';
}

void Log::print(const char* text) {
    append(text);
}

void Log::println(const char* text) {
    append(text);
    endLine();
}

void Log::printf(const char* format, ...) {
    char buffer[kLineSize * 2];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    append(buffer);
}

// Counts finished lines only; text printed without a line end is not found yet.
size_t Log::count(const char* text) const {
    size_t n = 0;
    for (size_t i = 0; i < lines; ++i) n += std::strcmp(stored[i], text) == 0;
    return n;
}

size_t Log::countPrefix(const char* prefix) const {
    size_t n = 0;
    for (size_t i = 0; i < lines; ++i) n += std::strncmp(stored[i], prefix, std::strlen(prefix)) == 0;
    return n;
}
