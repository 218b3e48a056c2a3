// The FT847 state machine: operations record what is to be done, update() carries it out one
// packet at a time on the board clock. Owner: the controller's main loop thread only.
// Every time test subtracts two clock values as unsigned 32-bit numbers, so the clock may wrap.
#include "ft847.h"

#include <cstring>

namespace {

constexpr uint32_t kPacketSpacingMs = 100;
constexpr uint32_t kReplyTimeoutMs = 500;
constexpr uint32_t kAfterCatOnMs = 500;
constexpr uint32_t kAfterSatOnMs = 1000;
constexpr uint32_t kPresetWaitMs = 100;
constexpr uint32_t kBackoffMs = 3000;

constexpr uint8_t kOpCatOn = 0x00;
constexpr uint8_t kOpSatOn = 0x4E;
constexpr uint8_t kOpReadRx = 0x13;
constexpr uint8_t kOpReadTx = 0x23;
constexpr uint8_t kOpSetRxFreq = 0x11;
constexpr uint8_t kOpSetTxFreq = 0x21;
constexpr uint8_t kOpSetRxMode = 0x17;
constexpr uint8_t kOpSetTxMode = 0x27;
constexpr uint8_t kOpSetTxTone = 0x2B;
constexpr uint8_t kOpTxToneMode = 0x2A;
constexpr uint8_t kToneEncoderOn = 0x4A;
constexpr uint8_t kToneEncoderOff = 0x8A;

constexpr uint8_t kPacketCatOn[5] = {0, 0, 0, 0, kOpCatOn};
constexpr uint8_t kPacketSatOn[5] = {0, 0, 0, 0, kOpSatOn};

uint32_t elapsedSince(uint32_t then) {
    return uint32_t(uint32_t(millis()) - then);
}

}  // namespace

FT847::FT847(HardwareSerial& radioPort) : port(radioPort) {}

bool FT847::begin() {
    Serial.println("[FT847 BUILD] PRESET-100MS-TONE-5");
    const uint32_t baud = settingsGetRadio();
    if (!settingsRadioBaudAllowed(1, baud)) return false;
    port.begin(baud, SERIAL_8N2, RADIO_RX_PIN, RADIO_TX_PIN);

    state = State::Idle;
    begun = true;
    initDone = false;
    faulted = false;
    selectedRx = true;
    freqCheckPending = false;
    modeCheckPending = false;
    responseLen = 0;
    rxHz = 0;
    txHz = 0;
    hasSent = false;
    drain();

    Serial.printf("FT847 INIT: UART1 %lu bps, 8N2, RX=%u TX=%u\n", (unsigned long)baud,
                  (unsigned)RADIO_RX_PIN, (unsigned)RADIO_TX_PIN);
    state = State::SendCatOn;
    Serial.println("FT847: asynchronous CAT/SAT startup scheduled");
    return true;
}

void FT847::update() {
    if (!begun) return;
    switch (state) {
    case State::Idle:
    case State::Ready:
        return;
    case State::AwaitReply:
        collectResponse();
        return;
    case State::SendCatOn:
        if (sendPacket(kPacketCatOn)) {
            stepMs = millis();
            state = State::WaitAfterCatOn;
        }
        return;
    case State::WaitAfterCatOn:
        if (elapsedSince(stepMs) >= kAfterCatOnMs) state = State::SendSatOn;
        return;
    case State::SendSatOn:
        if (sendPacket(kPacketSatOn)) {
            stepMs = millis();
            state = State::WaitAfterSatOn;
        }
        return;
    case State::WaitAfterSatOn:
        if (elapsedSince(stepMs) >= kAfterSatOnMs) {
            drain();
            state = State::StartReadRx;
        }
        return;
    case State::FailedBackoff:
        if (elapsedSince(failMs) >= kBackoffMs) {
            drain();
            Serial.println("FT847: retrying CAT/SAT connection");
            state = State::SendCatOn;
        }
        return;
    case State::PresetSendSatOn:
        if (sendPacket(kPacketSatOn)) {
            stepMs = millis();
            Serial.printf("FT847 PRESET: SAT ON sent; wait %lu ms before RX/TX settings\n",
                          (unsigned long)kPresetWaitMs);
            state = State::PresetWait;
        }
        return;
    case State::PresetWait:
        if (elapsedSince(stepMs) >= kPresetWaitMs) {
            drain();
            state = State::Ready;
        }
        return;
    case State::StartReadRx:
        beginRead(true, Purpose::StartupRx);
        return;
    case State::StartReadTx:
        beginRead(false, Purpose::StartupTx);
        return;
    case State::SendCommand:
        if (sendPacket(pendingCmd)) {
            if (modeCheckPending) {
                Serial.printf("FT847 MODE TX: %02X 00 00 00 %02X (%s)\n", (unsigned)pendingCmd[0],
                              (unsigned)pendingCmd[4], targetRx ? "RX" : "TX");
            }
            state = State::StartReadBack;
        }
        return;
    case State::StartReadBack:
        beginRead(targetRx, modeCheckPending ? Purpose::VerifyMode : Purpose::VerifyFrequency);
        return;
    case State::SendToneCode: {
        const uint8_t packet[5] = {toneCode, 0, 0, 0, kOpSetTxTone};
        if (sendPacket(packet)) state = State::SendToneMode;
        return;
    }
    case State::SendToneMode: {
        const uint8_t packet[5] = {toneOn ? kToneEncoderOn : kToneEncoderOff, 0, 0, 0, kOpTxToneMode};
        if (sendPacket(packet)) state = State::Ready;
        return;
    }
    }
}

bool FT847::isConnected() const {
    return begun && initDone && !faulted;
}

size_t FT847::write(const uint8_t*, size_t) {
    return 0;  // every packet goes through the state machine
}

bool FT847::commandsAccepted() const {
    return begun && initDone && !faulted && state == State::Ready;
}

bool FT847::setFrequency(uint64_t hz) {
    if (!commandsAccepted()) return false;
    uint8_t bcd[4];
    if (!encodeFrequency(hz, bcd)) return false;
    std::memcpy(pendingCmd, bcd, sizeof bcd);
    targetRx = selectedRx;
    requestedHz = hz / 10 * 10;
    if (requestedHz == (targetRx ? rxHz : txHz)) return true;  // the radio already has it
    pendingCmd[4] = targetRx ? kOpSetRxFreq : kOpSetTxFreq;
    freqCheckPending = true;
    modeCheckPending = false;
    state = State::SendCommand;
    return true;
}

bool FT847::setMode(uint8_t code) {
    if (!commandsAccepted()) return false;
    targetRx = selectedRx;
    requestedMode = code;
    modeCheckPending = true;
    freqCheckPending = false;
    pendingCmd[0] = code;
    pendingCmd[1] = 0;
    pendingCmd[2] = 0;
    pendingCmd[3] = 0;
    pendingCmd[4] = targetRx ? kOpSetRxMode : kOpSetTxMode;
    state = State::SendCommand;
    return true;
}

bool FT847::setModeLsb() {
    return setMode(0x00);
}

bool FT847::setModeUsb() {
    return setMode(0x01);
}

bool FT847::setModeCw(bool narrow) {
    return setMode(narrow ? 0x82 : 0x02);
}

bool FT847::setModeFm() {
    return setMode(0x08);
}

bool FT847::setTxTone(double hz) {
    if (!commandsAccepted() || !canSend()) return false;
    const bool on = hz != 0.0;
    uint8_t code = toneCode;
    if (on && !encodeTone(hz, code)) return false;
    toneCode = code;
    toneOn = on;
    state = on ? State::SendToneCode : State::SendToneMode;
    Serial.printf("FT847 TX TONE: %.1f Hz %s\n", hz, on ? "ENC ON" : "OFF");
    return true;
}

bool FT847::requestSatelliteMode() {
    if (!begun || !initDone) return false;
    drain();
    faulted = false;
    freqCheckPending = false;
    modeCheckPending = false;
    rxHz = 0;
    txHz = 0;
    state = State::PresetSendSatOn;
    return true;
}

bool FT847::requestRxRead() {
    if (!initDone || faulted || state != State::Ready || !canSend()) return false;
    freqCheckPending = false;
    modeCheckPending = false;
    return beginRead(true, Purpose::RequestRx);
}

bool FT847::requestTxRead() {
    if (!initDone || faulted || state != State::Ready || !canSend()) return false;
    freqCheckPending = false;
    modeCheckPending = false;
    return beginRead(false, Purpose::RequestTx);
}

bool FT847::cancelAndSelectRx() {
    if (!initDone || state != State::Ready) return false;
    selectedRx = true;
    faulted = false;
    return true;
}

bool FT847::selectVfoA() {
    return selectMain();
}

bool FT847::selectVfoB() {
    return selectSub();
}

bool FT847::selectMain() {
    selectedRx = false;
    return begun;
}

bool FT847::selectSub() {
    selectedRx = true;
    return begun;
}

bool FT847::swapMainSub() {
    return false;
}

bool FT847::busy() const {
    return begun && state != State::FailedBackoff && !(state == State::Ready && canSend());
}

bool FT847::initialized() const {
    return initDone;
}

bool FT847::failed() const {
    return faulted;
}

bool FT847::canSend() const {
    return !hasSent || elapsedSince(lastSendMs) >= kPacketSpacingMs;
}

bool FT847::sendPacket(const uint8_t* packet) {
    if (!canSend()) return false;
    if (port.write(packet, 5) != 5) {
        fail("UART write failed");
        return false;
    }
    port.flush();
    lastSendMs = millis();
    hasSent = true;
    return true;
}

void FT847::drain() {
    while (port.available() > 0) port.read();
    responseLen = 0;
}

void FT847::fail(const char* error) {
    faulted = true;
    initDone = false;
    state = State::FailedBackoff;
    responseLen = 0;
    txHz = 0;
    rxHz = 0;
    failMs = millis();
    freqCheckPending = false;
    modeCheckPending = false;
    Serial.print("FT847 ERROR: ");
    Serial.println(error);
}

bool FT847::beginRead(bool rx, Purpose why) {
    if (!canSend()) return false;
    drain();
    const uint8_t packet[5] = {0, 0, 0, 0, rx ? kOpReadRx : kOpReadTx};
    if (!sendPacket(packet)) return false;
    targetRx = rx;
    purpose = why;
    responseLen = 0;
    readStartMs = millis();
    state = State::AwaitReply;
    return true;
}

void FT847::collectResponse() {
    while (responseLen < 5 && port.available() > 0) {
        response[responseLen++] = uint8_t(port.read() & 0xFF);
    }
    if (responseLen == 5) {
        if (port.available() > 0) {
            drain();
            fail("Unexpected extra CAT response bytes");
            return;
        }
        finishResponse();
        return;
    }
    const uint32_t elapsed = elapsedSince(readStartMs);
    if (elapsed >= kReplyTimeoutMs) {
        Serial.printf("FT847 RX TIMEOUT: opcode=0x%02X, received=%u/5, elapsed=%lu ms\n",
                      (unsigned)(targetRx ? kOpReadRx : kOpReadTx), (unsigned)responseLen,
                      (unsigned long)elapsed);
        drain();
        fail("Read timeout (500 ms)");
    }
}

void FT847::finishResponse() {
    uint64_t hz = 0;
    if (!decodeFrequency(response, hz)) {
        fail("Invalid BCD response");
        return;
    }
    if (purpose == Purpose::VerifyFrequency && freqCheckPending && hz != requestedHz) {
        fail("Frequency read-back mismatch");
        return;
    }
    if (purpose == Purpose::VerifyMode && modeCheckPending && response[4] != requestedMode) {
        Serial.printf(
            "FT847 MODE WARNING: %s requested=0x%02X actual=0x%02X; frequency setup continues\n",
            targetRx ? "RX" : "TX", (unsigned)requestedMode, (unsigned)response[4]);
    }
    if (targetRx) {
        rxHz = hz;
    } else {
        txHz = hz;
    }
    freqCheckPending = false;
    modeCheckPending = false;

    if (purpose == Purpose::StartupRx) {
        state = State::StartReadTx;
        return;
    }
    state = State::Ready;
    switch (purpose) {
    case Purpose::StartupTx:
        initDone = true;
        faulted = false;
        Serial.println("FT847: CAT/SAT RX and TX reads verified; ready");
        break;
    case Purpose::RequestRx:
        rigControlSubFrequencyReceived(hz, true);
        break;
    case Purpose::RequestTx:
        rigControlFrequencyReceived(hz);
        break;
    case Purpose::StartupRx:
    case Purpose::VerifyFrequency:
    case Purpose::VerifyMode:
        break;
    }
}
