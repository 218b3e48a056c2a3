// Test board for rig_tests: a scriptable radio port with a fixed-size packet record, a clock the
// tests move by hand, a log that keeps its lines for inspection, and settings and notification
// hooks the tests control. Fixed buffers only, so a test can prove the driver never allocates.
// Single-threaded: only the test body and the driver it advances touch it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define TEST_BOARD_PRINTF_FORMAT __attribute__((format(printf, 2, 3)))
#else
#define TEST_BOARD_PRINTF_FORMAT
#endif

constexpr int SERIAL_8N2 = 2;
constexpr int RADIO_RX_PIN = 16;
constexpr int RADIO_TX_PIN = 17;

// The test clock returned by millis().
extern uint32_t testClockMs;

class HardwareSerial {
public:
    static constexpr size_t kMaxPackets = 512;
    static constexpr size_t kQueueSize = 64;

    // Radio behaviour: while powered, every VFO read (0x13, 0x23) is answered with `reply`
    // at once; the test may also push bytes by hand.
    bool powered = false;
    bool failWrites = false;
    // A write of more bytes than this takes only this many (and records nothing).
    size_t writeLimit = 5;
    uint8_t reply[5] = {0x14, 0x58, 0x00, 0x00, 0x08};
    // While powered, frequency and mode commands (either side) change `reply` as a radio would.
    bool followsCommands = false;

    // What the driver did to the port.
    int beginCalls = 0;
    uint32_t beginBaud = 0;
    int beginFormat = -1;
    int beginRxPin = -1;
    int beginTxPin = -1;
    int flushCalls = 0;
    int writeCalls = 0;
    size_t packetCount = 0;
    uint8_t packets[kMaxPackets][5] = {};
    uint32_t times[kMaxPackets] = {};

    void begin(uint32_t baud, int format, int rxPin, int txPin);
    int available();
    int read();
    size_t write(const uint8_t* data, size_t length);
    void flush();

    // Puts bytes into the receive queue as if the radio had sent them.
    void push(const uint8_t* data, size_t length);
    void push(uint8_t byte);
    bool lastPacketIs(const uint8_t (&expected)[5]) const;

private:
    uint8_t queue[kQueueSize] = {};
    size_t head = 0;
    size_t count = 0;
};

// The debug log: keeps every complete line (up to kMaxLines) for the tests to read.
class Log {
public:
    static constexpr size_t kMaxLines = 256;
    static constexpr size_t kLineSize = 160;

    void print(const char* text);
    void println(const char* text);
    void printf(const char* format, ...) TEST_BOARD_PRINTF_FORMAT;  // checks the driver's formats

    void clear();
    size_t lineCount() const { return lines; }
    const char* line(size_t index) const { return stored[index]; }
    // Number of stored lines equal to text.
    size_t count(const char* text) const;
    // Number of stored lines starting with prefix.
    size_t countPrefix(const char* prefix) const;

private:
    void append(const char* text);
    void endLine();

    char stored[kMaxLines][kLineSize] = {};
    size_t lines = 0;
    char current[kLineSize] = {};
    size_t currentLength = 0;
};

extern Log Serial;

// Settings and notifications as the tests arrange and observe them.
struct TestHooks {
    uint32_t radioBaud = 4800;
    bool baudAllowed = true;
    int lastRadioAsked = -1;
    uint32_t lastBaudAsked = 0;

    int subCalls = 0;
    uint64_t subHz = 0;
    bool subFlag = false;
    int mainCalls = 0;
    uint64_t mainHz = 0;
    // Called from the notification hooks, after they recorded the call.
    void (*onSub)(uint64_t hz) = nullptr;
    void (*onMain)(uint64_t hz) = nullptr;
};

extern TestHooks testHooks;

// Puts the clock, log and hooks back to their start values.
void resetTestBoard(uint32_t clockStart);
