// The smallest board a bare-metal Cortex-M4 firmware could give the rig driver: declarations
// only, as a firmware's headers would make them. Used to compile the driver for that target;
// nothing here is linked or run.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SERIAL_8N2 = 0x83C;
constexpr int RADIO_RX_PIN = 16;
constexpr int RADIO_TX_PIN = 17;

class HardwareSerial {
 public:
  void begin(uint32_t baud, int format, int rxPin, int txPin);
  int available();
  int read();
  size_t write(const uint8_t* data, size_t length);
  void flush();
};

class DebugLog {
 public:
  void print(const char* text);
  void println(const char* text);
  int printf(const char* format, ...);
};

extern DebugLog Serial;
