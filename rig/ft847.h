// FT847: the non-blocking CAT driver for a Yaesu FT-847 in satellite operation. It starts the
// radio up, verifies both satellite VFOs and carries out frequency, mode and tone commands one at
// a time with read-back. Owner: the controller's main loop thread (begin(), then update() as
// often as it can); notification hooks are called from inside update() on that thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board.h"
#include "board_hooks.h"
#include "serial_transport.h"

class FT847 : public SerialTransport {
public:
    enum class State : uint8_t {
        Idle = 0,
        SendCatOn = 1,
        WaitAfterCatOn = 2,
        SendSatOn = 3,
        WaitAfterSatOn = 4,
        FailedBackoff = 5,
        PresetSendSatOn = 6,
        PresetWait = 7,
        StartReadRx = 8,
        StartReadTx = 9,
        Ready = 10,
        SendCommand = 11,
        StartReadBack = 12,
        AwaitReply = 13,
        SendToneCode = 14,
        SendToneMode = 15,
    };

    // Why the read in progress was sent; decides what its answer leads to.
    enum class Purpose : uint8_t {
        StartupRx = 0,
        StartupTx = 1,
        RequestRx = 2,
        RequestTx = 3,
        VerifyFrequency = 4,
        VerifyMode = 5,
    };

    explicit FT847(HardwareSerial& port);
    ~FT847() override = default;
    FT847(const FT847&) = delete;
    FT847& operator=(const FT847&) = delete;

    bool begin() override;
    void update() override;
    bool isConnected() const override;
    size_t write(const uint8_t* data, size_t length) override;
    bool setFrequency(uint64_t hz) override;
    bool selectVfoA() override;
    bool selectVfoB() override;
    bool selectMain() override;
    bool selectSub() override;
    bool swapMainSub() override;
    bool setModeLsb() override;
    bool setModeUsb() override;
    bool setModeCw(bool narrow) override;
    bool setModeFm() override;

    // Satellite operations of this radio alone.
    bool requestSatelliteMode();
    bool requestRxRead();
    bool requestTxRead();
    bool cancelAndSelectRx();
    bool setTxTone(double hz);  // 0 turns the tone encoder off
    bool setMode(uint8_t code);
    bool busy() const;
    bool initialized() const;
    bool failed() const;

    // CAT codec. Each returns false and leaves its output untouched when it refuses.
    // 10..999,999,990 Hz -> 4 BCD bytes of 10 Hz units, most significant first.
    static bool encodeFrequency(uint64_t hz, uint8_t* bcd);
    // 4 BCD bytes -> hertz; refuses a nibble above 9 and zero.
    static bool decodeFrequency(const uint8_t* bcd, uint64_t& hz);
    // CTCSS tone in hertz -> FT-847 tone code; only the 39 standard tones.
    static bool encodeTone(double hz, uint8_t& code);

private:
    bool canSend() const;
    bool sendPacket(const uint8_t* packet);
    void drain();
    void fail(const char* error);
    bool beginRead(bool rx, Purpose why);
    void collectResponse();
    void finishResponse();
    bool commandsAccepted() const;

    HardwareSerial& port;
    State state = State::Idle;
    Purpose purpose = Purpose::RequestRx;
    bool begun = false;
    bool initDone = false;
    bool faulted = false;
    bool selectedRx = true;
    bool targetRx = true;
    bool freqCheckPending = false;
    bool modeCheckPending = false;
    uint8_t pendingCmd[5] = {0, 0, 0, 0, 0};
    uint8_t response[5] = {0, 0, 0, 0, 0};
    uint8_t responseLen = 0;
    uint8_t requestedMode = 0;
    uint64_t requestedHz = 0;
    uint64_t rxHz = 0;
    uint64_t txHz = 0;
    uint32_t lastSendMs = 0;
    uint32_t readStartMs = 0;
    uint32_t stepMs = 0;
    uint32_t failMs = 0;
    bool hasSent = false;
    uint8_t toneCode = 0;
    bool toneOn = false;
};
