// rig_bench: size of the FT847 driver and the cost of one update() when idle in Ready, while
// waiting for an answer, and of a whole requested read collected one byte per update().
// Usage: rig_bench            prints every figure
//        rig_bench idle|await N   only runs N updates of that kind, for instruction counts:
//          valgrind --tool=callgrind --toggle-collect='FT847::update()' build/rig_bench idle 1000000
//          (collected instructions / N = instructions per update())
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "ft847.h"

namespace {

constexpr long kCalls = 1000000;

// Runs the start-up with an answering radio until the driver is Ready and free to send.
void startUp(HardwareSerial& port, FT847& rig) {
    port.powered = true;
    rig.begin();
    for (int i = 0; i < 2000 && !rig.isConnected(); ++i) {
        ++clockMs;
        rig.update();
    }
    clockMs += 200;
    if (!rig.isConnected()) {
        std::fprintf(stderr, "start-up did not complete\n");
        std::exit(1);
    }
}

// Leaves the driver in AwaitReply with the radio silent; the clock stands still, so no time-out.
void toAwaitReply(HardwareSerial& port, FT847& rig) {
    startUp(port, rig);
    port.powered = false;
    if (!rig.requestRxRead()) {
        std::fprintf(stderr, "read refused\n");
        std::exit(1);
    }
}

// The owner's loop calls the driver through the interface.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void updates(SerialTransport& rig, long calls) {
    for (long i = 0; i < calls; ++i) rig.update();
}

double nsPerCall(SerialTransport& rig, long calls) {
    const auto start = std::chrono::steady_clock::now();
    updates(rig, calls);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / double(calls);
}

// One requested read: requestRxRead, then the answer arriving one byte per update(), fed by
// hand into the port's receive queue while the radio itself stays silent.
double nsPerReadCycle(HardwareSerial& port, FT847& rig, long cycles) {
    static const uint8_t answer[5] = {0x14, 0x58, 0x00, 0x00, 0x08};
    port.powered = false;
    SerialTransport& transport = rig;
    const auto start = std::chrono::steady_clock::now();
    for (long c = 0; c < cycles; ++c) {
        clockMs += 100;
        // The port records every packet; emptied each cycle, the record stays small and in cache.
        port.packets.clear();
        port.times.clear();
        if (!rig.requestRxRead()) std::abort();
        for (uint8_t byte : answer) {
            port.rxQueue.push_back(byte);
            transport.update();
        }
    }
    const auto end = std::chrono::steady_clock::now();
    if (!rig.isConnected()) std::abort();
    return std::chrono::duration<double, std::nano>(end - start).count() / double(cycles);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        HardwareSerial port;
        FT847 rig(port);
        const long calls = std::atol(argv[2]);
        if (std::strcmp(argv[1], "idle") == 0) {
            startUp(port, rig);
        } else if (std::strcmp(argv[1], "await") == 0) {
            toAwaitReply(port, rig);
        } else {
            std::fprintf(stderr, "usage: rig_bench [idle|await N]\n");
            return 2;
        }
        updates(rig, calls);
        return 0;
    }

    std::printf("sizeof(FT847): %zu bytes\n", sizeof(FT847));
    {
        HardwareSerial port;
        FT847 rig(port);
        startUp(port, rig);
        updates(rig, kCalls);  // warm-up
        std::printf("update() idle in Ready: %.2f ns per call (%ld calls)\n", nsPerCall(rig, kCalls),
                    kCalls);
    }
    {
        HardwareSerial port;
        FT847 rig(port);
        toAwaitReply(port, rig);
        updates(rig, kCalls);
        std::printf("update() awaiting an answer, no byte arrived: %.2f ns per call (%ld calls)\n",
                    nsPerCall(rig, kCalls), kCalls);
    }
    {
        HardwareSerial port;
        FT847 rig(port);
        startUp(port, rig);
        const long cycles = kCalls / 5;
        std::printf("requested read, answer collected one byte per update(): %.2f ns per read "
                    "(requestRxRead + 5 updates, %ld reads)\n",
                    nsPerReadCycle(port, rig, cycles), cycles);
    }
    return 0;
}
