// Benchmark: host time (medians) to render one frame of the wave for the front display's 72 x 16 canvas
// and the back display's 160 x 80 one, by the renderer alone and through the service while it
// plays (the host time between two pictures, in virtual time where waiting costs nothing). Both
// run in the board's child process: the renderer's own globals must not exist before the fork.

#include "lottie_test_util.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>
#include <rlottie_capi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace lottie_test;

namespace {

using Clock = std::chrono::steady_clock;

struct Gaps {
    std::vector<double> us;
    Clock::time_point last;
    bool started = false;
};

void on_frame(const uint32_t*, void* context) {
    Gaps* g = static_cast<Gaps*>(context);
    Clock::time_point now = Clock::now();
    if (g->started) g->us.push_back(std::chrono::duration<double, std::micro>(now - g->last).count());
    g->last = now;
    g->started = true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

TEST(LottieBench, RenderTimePerFrame) {
    struct Size {
        const char* file;
        int w, h;
    };
    const Size sizes[] = {{"wave.json", 72, 16}, {"wave_160x80.json", 160, 80}};
    for (const Size& s : sizes) {
        std::string json = asset(s.file);
        dolv::test::CoreResult r = with_service({{"/ext/bench.json", json}}, [s, json](LottieService* service) {
            static Gaps gaps;
            LottieServiceTask* task = lottie_service_task_alloc(service, on_frame, &gaps);
            ASSERT_TRUE(lottie_service_task_set_source(task, "/ext/bench.json"));
            ASSERT_TRUE(lottie_service_task_start(task));
            tovu_delay_ms(4000);
            lottie_service_task_free(task);
            // The renderer alone: every frame of the animation, ten times over.
            Lottie_Animation* a = lottie_animation_from_data(json.c_str(), "bench", "");
            ASSERT_NE(a, nullptr);
            std::vector<uint32_t> picture(size_t(s.w * s.h));
            std::vector<double> each;
            for (int round = 0; round < 10; ++round) {
                for (size_t f = 0; f < 60; ++f) {
                    auto t0 = Clock::now();
                    lottie_animation_render(a, f, picture.data(), size_t(s.w), size_t(s.h), size_t(s.w) * 4);
                    each.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                }
            }
            double renderer = median(each);
            lottie_animation_destroy(a);
            std::printf("BENCH renderer alone %.1f us a frame; through the service %.1f us a frame\n",
                        renderer, median(gaps.us));
        });
        ASSERT_EQ(r.exit_code, 0) << r.output;
        size_t at = r.output.find("BENCH ");
        ASSERT_NE(at, std::string::npos) << r.output;
        std::printf("%dx%d: %s\n", s.w, s.h, r.output.substr(at + 6, r.output.find('\n', at) - at - 6).c_str());
    }
}

} // namespace
