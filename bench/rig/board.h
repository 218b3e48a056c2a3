// Benchmark board for rig_bench: a radio port whose answers the benchmark feeds by hand, a
// clock the benchmark sets, and a log that discards everything. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SERIAL_8N2 = 2;
constexpr int RADIO_RX_PIN = 1;
constexpr int RADIO_TX_PIN = 2;

extern uint32_t benchClockMs;

class HardwareSerial {
public:
    // While true, each VFO read is answered at once with 14 58 00 00 08.
    bool answers = true;

    void begin(uint32_t baud, int format, int rxPin, int txPin);
    int available();
    int read();
    size_t write(const uint8_t* data, size_t length);
    void flush();
    void push(uint8_t byte);

private:
    uint8_t queue[16] = {};
    size_t head = 0;
    size_t count = 0;
};

class Log {
public:
    void print(const char*) {}
    void println(const char*) {}
    template <typename... Args>
    void printf(const char*, Args&&...) {}
};

extern Log Serial;
