// Benchmark: TCP throughput between two firmware threads over the loopback interface, on the
// emulated core in real time (the stack's work is the host's work here: no peripheral paces it).
// Reports MB/s for a few send sizes.

#include "firmware_test.h"
#include "loopback.h"

#include "network.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace {

TEST(LoopbackBench, TcpBetweenTwoThreads) {
    dolv::test::FirmwareOptions o;
    o.core.mode = dolv::cpu::TimeMode::Real;
    o.core.timeout_seconds = 240;
    dolv::test::CoreResult r = dolv::test::run_firmware(
        [] {
            network_on_system_start();
            constexpr size_t kBytes = 32u << 20;
            uint16_t port = 6000;
            for (size_t chunk : {536u, 1460u, 8192u, 65536u}) {
                auto start = std::chrono::steady_clock::now();
                loopback::Transfer t = loopback::tcp_transfer(port++, kBytes, chunk);
                double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                EXPECT_EQ(t.received, kBytes);
                EXPECT_TRUE(t.intact && t.answered);
                std::printf(
                    "BENCH loopback TCP, sends of %5zu bytes: %6.2f MB/s (%zu MiB in %.2f s)\n",
                    chunk, kBytes / s / 1e6, kBytes >> 20, s);
            }
        },
        o);
    EXPECT_CORE_PASSED(r);
    std::printf("%s", r.output.c_str());
}

} // namespace
