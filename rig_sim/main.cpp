// ft847_sim: runs the FT-847 driver against the simulated radio and clock through a fixed
// power-loss scenario and prints one PASS line. Any failed check ends the program through
// assert, naming the check. Single-threaded; reads no input.
#undef NDEBUG
#include <cassert>
#include <cstdint>
#include <cstdio>

#include "board.h"
#include "ft847.h"

namespace {

// Advances the clock one millisecond at a time, updating the driver after each step.
void tick(FT847& driver, uint32_t ms) {
    SerialTransport& transport = driver;
    for (uint32_t i = 0; i < ms; ++i) {
        ++clockMs;
        transport.update();
    }
}

}  // namespace

int main() {
    // Phase 1: radio off at start, bounded retry, late power-on.
    HardwareSerial uart;
    FT847 rig(uart);
    assert(rig.begin());
    assert(clockMs==0);
    tick(rig, 2200);
    assert(!rig.isConnected());
    assert(!rig.initialized());
    assert(rig.failed());
    assert(!rig.busy());
    const size_t n = uart.packets.size();
    tick(rig, 1000);
    assert(uart.packets.size()==n);
    uart.powered = true;
    tick(rig, 5000);
    assert(rig.isConnected());
    assert(rig.initialized());
    assert(!rig.failed());

    // Phase 2: power cycle and cache reset.
    uart.powered = false;
    assert(rig.requestRxRead());
    tick(rig, 600);
    assert(!rig.initialized());
    assert(!rig.busy());
    assert(!rig.setFrequency(145900000));
    uart.powered = true;
    tick(rig, 5000);
    assert(rig.isConnected());
    assert(!rig.failed());

    // Phase 3: a command and the packet spacing.
    assert(rig.setModeFm());
    assert(rig.busy());
    tick(rig, 400);
    assert(rig.isConnected());
    for (size_t i = 1; i < uart.times.size(); ++i) {
        assert(uint32_t(uart.times[i]-uart.times[i-1])>=100);
    }

    // Phase 4: the clock wraps during start-up.
    clockMs = 4294967040u;
    HardwareSerial uart2;
    FT847 r2(uart2);
    assert(r2.begin());
    tick(r2, 2200);
    assert(r2.failed());
    uart2.powered = true;
    tick(r2, 5000);
    assert(r2.isConnected());

    // Phase 5: a port that refuses writes.
    HardwareSerial uart3;
    uart3.failWrites = true;
    FT847 r3(uart3);
    assert(r3.begin());
    tick(r3, 1);
    assert(r3.failed());
    assert(!r3.busy());
    uart3.failWrites = false;
    uart3.powered = true;
    tick(r3, 5000);
    assert(r3.isConnected());

    std::fputs("PASS: powered-off startup, bounded retry, late power-on, power cycle, cache reset, "
               "packet spacing, timer wrap and UART failure\n",
               stdout);
    return 0;
}
