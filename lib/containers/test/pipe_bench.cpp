// Pipe benchmark on the emulated core in real time: bytes per second from one thread to another
// through a 1024-byte pipe (trigger level 1), for several write sizes, the reader taking what
// is there up to 1024 bytes at a time. It only reports; nothing is checked.
#include "firmware_test.h"

#include "pipe.h"

#include "tovu/core/thread.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t kBytes = 8u << 20;

PipeSideBundle pipe;
size_t chunk;
std::chrono::steady_clock::time_point t_end;

void scenario() {
    for (size_t size : {1u, 64u, 512u, 4096u}) {
        pipe = pipe_alloc(1024, 1);
        chunk = size;
        size_t total = chunk == 1 ? kBytes / 16 : kBytes;
        TovuThread* writer = tovu_thread_alloc_ex(
            "Writer", 4096,
            [](void* context) -> int32_t {
                size_t total = *static_cast<size_t*>(context);
                std::vector<uint8_t> data(chunk, 0x5A);
                for (size_t sent = 0; sent < total; sent += chunk) {
                    pipe_send(pipe.alices_side, data.data(), chunk);
                }
                t_end = std::chrono::steady_clock::now();
                pipe_free(pipe.alices_side);
                return 0;
            },
            &total);
        auto t0 = std::chrono::steady_clock::now();
        tovu_thread_start(writer);
        // Whole buffers while the writer writes; the last, short one once it has freed its side.
        uint8_t buffer[1024];
        size_t received = 0, n;
        while ((n = pipe_receive(pipe.bobs_side, buffer, sizeof buffer)) == sizeof buffer) {
            received += n;
        }
        received += n;
        double s = std::chrono::duration<double>(t_end - t0).count();
        std::printf("writes of %4zu bytes: %zu bytes in %.3f s: %.2f MB/s\n", size, received, s,
                    received / s / 1e6);
        std::fflush(stdout);
        tovu_thread_join(writer);
        tovu_thread_free(writer);
        pipe_free(pipe.bobs_side);
    }
}

} // namespace

int main() {
    dolv::test::FirmwareOptions options;
    options.core.mode = dolv::cpu::TimeMode::Real;
    options.core.timeout_seconds = 240;
    dolv::test::CoreResult r = dolv::test::run_firmware(scenario, options);
    std::fputs(r.output.c_str(), stdout);
    return r.exit_code;
}
