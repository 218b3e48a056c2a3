// What the rig driver calls in the firmware around it, besides the objects of board.h
// (HardwareSerial, Serial, the serial-format constant and the radio port's pins). The firmware
// defines these functions; the driver calls them only from its owner's loop thread.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary start, wrapping at 2^32. A board.h whose framework already
// declares millis() (Arduino: unsigned long millis()) defines BOARD_DECLARES_MILLIS.
#ifndef BOARD_DECLARES_MILLIS
uint32_t millis();
#endif

// Configured speed of the radio's CAT port in bit/s.
uint32_t settingsGetRadio();
// Whether the speed is allowed for the radio; the FT-847 is radio 1.
bool settingsRadioBaudAllowed(int radio, uint32_t baud);
// A read of the TX (main) VFO asked for by the controller has completed.
void rigControlFrequencyReceived(uint64_t hz);
// A read of the RX (sub) VFO asked for by the controller has completed; the flag is always true.
void rigControlSubFrequencyReceived(uint64_t hz, bool flag);
