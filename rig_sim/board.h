// Host board of ft847_sim and rig_bench: a simulated radio port that records every packet and
// whose receive queue a program may also fill by hand, the simulated millisecond clock that only
// the program moves, a silent debug log and the radio port's constants. Single-threaded: the
// program's main routine and the driver it advances are the only users.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// Serial format 8 data bits, no parity, 2 stop bits, and the radio port's pins.
constexpr int SERIAL_8N2 = 2;
constexpr int RADIO_RX_PIN = 1;
constexpr int RADIO_TX_PIN = 2;

// The simulated clock: only the program moves it.
extern uint32_t clockMs;

// The radio's port with the radio behind it: answers every VFO read while powered.
class HardwareSerial {
public:
    bool powered = false;
    bool failWrites = false;
    std::deque<uint8_t> rxQueue;
    std::vector<std::array<uint8_t, 5>> packets;
    std::vector<uint32_t> times;

    void begin(uint32_t baud, int format, int rxPin, int txPin);
    int available();
    int read();
    size_t write(const uint8_t* data, size_t length);
    void flush();
};

// The debug log: accepts everything and writes nothing.
class Log {
public:
    void print(const char*) {}
    void println(const char*) {}
    template <typename... Args>
    void printf(const char*, Args&&...) {}
};

extern Log Serial;
