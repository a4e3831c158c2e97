// Benchmark: host time to render one frame of the wave for the front display's 72 x 16 canvas
// and the back display's 160 x 80 one, by the renderer alone and through the service while it
// plays (the host time between two pictures, in virtual time where waiting costs nothing).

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
        // The renderer alone: every frame of the animation, ten times over.
        Lottie_Animation* a = lottie_animation_from_data(json.c_str(), "bench", "");
        ASSERT_NE(a, nullptr);
        std::vector<uint32_t> picture(size_t(s.w * s.h));
        auto t0 = Clock::now();
        for (int round = 0; round < 10; ++round) {
            for (size_t f = 0; f < 60; ++f) {
                lottie_animation_render(a, f, picture.data(), size_t(s.w), size_t(s.h), size_t(s.w) * 4);
            }
        }
        double renderer = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / 600;
        lottie_animation_destroy(a);

        dolv::test::CoreResult r = with_service({{"/ext/bench.json", json}}, [s](LottieService* service) {
            static Gaps gaps;
            LottieServiceTask* task = lottie_service_task_alloc(service, on_frame, &gaps);
            ASSERT_TRUE(lottie_service_task_set_source(task, "/ext/bench.json"));
            ASSERT_TRUE(lottie_service_task_start(task));
            tovu_delay_ms(4000);
            lottie_service_task_free(task);
            std::printf("BENCH %dx%d service %.1f us\n", s.w, s.h, median(gaps.us));
        });
        ASSERT_EQ(r.exit_code, 0) << r.output;
        size_t at = r.output.find("BENCH ");
        ASSERT_NE(at, std::string::npos) << r.output;
        std::printf("%dx%d: renderer alone %.1f us a frame; %s\n", s.w, s.h,
                    renderer, r.output.substr(at + 6, r.output.find('\n', at) - at - 6).c_str());
    }
}

} // namespace
