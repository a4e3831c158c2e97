// Benchmark: the whole firmware playing one long sound file from the card through the audio
// service, in the board's virtual time (in real time the host cannot keep the SAI's 44,642
// frames a second coming, and the sound would play slow). Reports the refill delay (from the
// DMA's half event to the end of the refill of that half, which must come before the other half
// has played: 2048 samples, about 46 ms) as its worst, mean and 99th percentile, and the
// processor share of each thread over the sound (the kernel's run-time counters, in the emulated
// core's time). It only reports.
//
// The half events and the refills are seen through two link-time wrappers: one around the
// SAI's callback registration (the callback is timed on its way in), one around the buffer fill.

#include "audio_board.h"
#include "audio_i.h"

#include "dolv/cpu.h"
#include "dolv/sim/sai.h"
#include "tovu_hal_sai.h"

#include "tovu/core/kernel.h"
#include "tovu/core/thread.h"
#include "tovu/core/thread_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern "C" void __real_tovu_hal_sai_set_callback(TovuHalSaiCallback callback, void* context);
extern "C" uint32_t __real_audio_buffer_fill(Audio* audio, int16_t* destination, uint32_t samples);

namespace {

unsigned g_seconds = 10;
TovuHalSaiCallback g_callback = nullptr;
uint64_t g_event_ns = 0; // the last half event not yet refilled
std::vector<uint64_t> g_delays_ns;

void timed_callback(TovuHalSaiEvent event, void* context) {
    g_event_ns = dolv::cpu::now_ns();
    g_callback(event, context);
}

void scenario(Audio* audio) {
    tovu_delay_ms(500); // settle
    TovuThreadList* list = tovu_thread_list_alloc();
    tovu_thread_enumerate(list);
    const uint32_t t0 = tovu_get_tick();
    if (!audio_play_file(audio, "/ext/sounds/long.snd")) {
        std::printf("BENCH the sound did not start\n");
        return;
    }
    for (unsigned i = 0; i < (g_seconds + 5) * 100 && dolv::sim::sai1_running(); ++i) {
        tovu_delay_ms(10);
    }
    tovu_thread_enumerate(list);
    const double s = (tovu_get_tick() - t0) / 1000.0;
    for (size_t i = 0; i < tovu_thread_list_size(list); i++) {
        TovuThreadListItem* item = tovu_thread_list_get_at(list, i);
        std::printf("BENCH thread %s %.2f %%\n", item->name, double(item->cpu));
    }
    std::vector<uint64_t> d = g_delays_ns;
    std::sort(d.begin(), d.end());
    double sum = 0;
    for (uint64_t v : d) {
        sum += double(v);
    }
    if (!d.empty()) {
        std::printf("BENCH refills %zu, delay worst %.3f ms, mean %.3f ms, 99th percentile %.3f "
                    "ms (budget 46.4 ms)\n",
                    d.size(), d.back() / 1e6, sum / double(d.size()) / 1e6,
                    d[std::min(d.size() - 1, d.size() * 99 / 100)] / 1e6);
    }
    std::printf("BENCH window %.2f s, underruns %llu\n", s,
                (unsigned long long)dolv::sim::sai1_underruns());
    std::fflush(stdout);
}

} // namespace

extern "C" void __wrap_tovu_hal_sai_set_callback(TovuHalSaiCallback callback, void* context) {
    g_callback = callback;
    __real_tovu_hal_sai_set_callback(timed_callback, context);
}

extern "C" uint32_t __wrap_audio_buffer_fill(Audio* audio, int16_t* destination, uint32_t samples) {
    uint32_t got = __real_audio_buffer_fill(audio, destination, samples);
    if (samples == AUDIO_HALF_SAMPLES && g_event_ns != 0) {
        g_delays_ns.push_back(dolv::cpu::now_ns() - g_event_ns);
        g_event_ns = 0;
    }
    return got;
}

int main(int argc, char** argv) {
    if (argc > 1) {
        g_seconds = unsigned(std::strtoul(argv[1], nullptr, 10));
        if (g_seconds == 0 || g_seconds > 60) {
            std::fprintf(stderr, "usage: audio_bench [SECONDS 1-60]\n");
            return 2;
        }
    }
    std::vector<int16_t> samples(size_t(g_seconds) * 44100);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = int16_t((i * 7919u) % 40000u) - 20000;
    }
    std::string card = audio_board::make_card({{"sounds/long.snd", audio_board::snd(samples)}});
    dolv::test::CoreResult r =
        audio_board::boot(card, scenario, dolv::cpu::TimeMode::Virtual, int(g_seconds) * 10 + 120);
    std::istringstream in(r.output);
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        if (line.rfind("BENCH ", 0) == 0) {
            std::printf("%s\n", line.c_str() + 6);
            any = true;
        }
    }
    if (r.exit_code != 0 || !any) {
        std::fprintf(stderr, "audio_bench: the board did not finish (exit %d)\n%s\n", r.exit_code,
                     r.output.c_str());
        return 1;
    }
    return 0;
}
