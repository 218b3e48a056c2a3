// The abstract rig-driver interface of the station controller. The controller's main loop owns
// one driver behind this interface and calls begin(), then update() as often as it can; every
// call happens on that one thread. FT847 (ft847.h) is the implementation delivered here.
#pragma once

#include <cstddef>
#include <cstdint>

class SerialTransport {
public:
    virtual ~SerialTransport() = 0;

    // Opens the radio port and schedules the start-up; false when the port may not be opened.
    virtual bool begin() = 0;
    // One step of the driver's work; never blocks.
    virtual void update() = 0;
    virtual bool isConnected() const = 0;
    // Raw bytes to the radio; returns the count accepted.
    virtual size_t write(const uint8_t* data, size_t length) = 0;
    // Frequency in hertz for the selected side.
    virtual bool setFrequency(uint64_t hz) = 0;
    virtual bool selectVfoA() = 0;
    virtual bool selectVfoB() = 0;
    virtual bool selectMain() = 0;
    virtual bool selectSub() = 0;
    virtual bool swapMainSub() = 0;
    virtual bool setModeLsb() = 0;
    virtual bool setModeUsb() = 0;
    virtual bool setModeCw(bool narrow) = 0;
    virtual bool setModeFm() = 0;
};

inline SerialTransport::~SerialTransport() = default;
