// Proves that the FT847 driver never allocates: global operator new is counted while a whole
// scenario runs (start-up, commands with read-back, tone, requested reads, failure and retry).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "board.h"
#include "ft847.h"

namespace {
bool counting = false;
size_t allocations = 0;

void* allocate(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

void run(FT847& rig, uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
        ++testClockMs;
        rig.update();
    }
}

// The scenario, with no test macros inside so that only the driver and the board run.
bool scenario(HardwareSerial& port, FT847& rig) {
    bool ok = rig.begin();
    run(rig, 3000);                // silent radio: time-out and failure
    ok = ok && rig.failed();
    port.powered = true;
    run(rig, 5000);                // retry and start-up
    ok = ok && rig.isConnected();
    ok = ok && rig.setModeFm();
    run(rig, 300);
    ok = ok && rig.setFrequency(145900000);  // read-back mismatch: failure
    run(rig, 300);
    ok = ok && rig.failed();
    run(rig, 5000);
    ok = ok && rig.setTxTone(88.5);
    run(rig, 300);
    ok = ok && rig.requestRxRead();
    run(rig, 200);
    ok = ok && rig.requestTxRead();
    run(rig, 200);
    ok = ok && rig.requestSatelliteMode();
    run(rig, 300);
    return ok && rig.isConnected() && testHooks.subCalls == 1 && testHooks.mainCalls == 1;
}

TEST(Allocation, CounterSeesAllocations) {
    allocations = 0;
    counting = true;
    void* p = ::operator new(16);
    counting = false;
    ::operator delete(p);
    EXPECT_EQ(allocations, 1u);
}

TEST(Allocation, DriverNeverAllocates) {
    resetTestBoard(0);
    HardwareSerial port;
    allocations = 0;
    counting = true;
    FT847* rig = ::new (std::malloc(sizeof(FT847))) FT847(port);
    const bool ok = scenario(port, *rig);
    rig->~FT847();
    counting = false;
    std::free(rig);
    EXPECT_TRUE(ok);
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(Serial.lineCount(), 10u);
}

}  // namespace
