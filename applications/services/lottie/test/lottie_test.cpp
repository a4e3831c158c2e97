// The Lottie service on the emulated core, reading the generated animations from the card: the
// still picture rendered once, the 60-frame wave at its own rate and where it stands after 2.5 s,
// a missing file, slot overrides (a recolour and refusals), files that are no animation, and the
// halts of null arguments. Pictures are compared with reference PNGs made with
// DOLV_UPDATE_REFERENCES=1 and checked by eye (scaled up): still.png, an orange dot on a blue
// square; wave_frame0.png, nine light-blue dots in a wave; wave_red.png, the same in red.

#include "lottie_test_util.h"

#include "lottie_service_i.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using dolv::test::CoreResult;
using namespace lottie_test;

namespace {

constexpr const char* kWavePath = "/ext/apps_assets/lottie_player/wave.json";

TEST(LottieService, AStillPictureIsRenderedOnceAndTheTimerIsNotStarted) {
    CoreResult r = with_service({{"/ext/still.json", asset("still.json")}}, [](LottieService* service) {
        static Frames frames;
        LottieServiceTask* task = lottie_service_task_alloc(service, record_frame, &frames);
        ASSERT_NE(task, nullptr);
        ASSERT_TRUE(lottie_service_task_set_source(task, "/ext/still.json"));
        LottieServiceTaskInfo info = {};
        ASSERT_TRUE(lottie_service_task_get_info(task, &info));
        EXPECT_EQ(info.canvas_width, 16);
        EXPECT_EQ(info.canvas_height, 16);
        EXPECT_EQ(info.canvas_buf_size, 16U * 16U * 4U);
        EXPECT_EQ(task->max_frame, 0.0f);
        frames.pixels = 256;
        ASSERT_TRUE(lottie_service_task_start(task));
        tovu_delay_ms(1000);
        EXPECT_EQ(frames.ticks.size(), 1U);
        expect_picture(frames.last, 16, 16, "still");
        lottie_service_task_free(task);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(LottieService, TheWavePlaysAt30FramesASecondAndWrapsAfterItsLastFrame) {
    std::string wave = asset("wave.json");
    CoreResult r = with_service({{kWavePath, wave}}, [wave](LottieService* service) {
        static Frames frames;
        frames.pixels = 72 * 16;
        LottieServiceTask* task = lottie_service_task_alloc(service, record_frame, &frames);
        ASSERT_TRUE(lottie_service_task_set_source(task, kWavePath));
        EXPECT_EQ(task->max_frame, 59.0f);
        EXPECT_FLOAT_EQ(task->fps, 30.0f);
        ASSERT_TRUE(lottie_service_task_start(task));
        tovu_delay_ms(1); // the immediate first picture
        ASSERT_EQ(frames.ticks.size(), 1U);
        expect_picture(frames.last, 72, 16, "wave_frame0");
        uint32_t started = frames.ticks[0];
        tovu_delay_ms(2500);
        // One picture at the start, then one every 33 ms.
        ASSERT_GE(frames.ticks.size(), 70U);
        for (size_t i = 1; i < frames.ticks.size(); ++i) {
            EXPECT_EQ(frames.ticks[i] - frames.ticks[i - 1], 33U) << "picture " << i;
        }
        EXPECT_LE(frames.ticks.back() - started, 2500U);
        // After 2.5 s the count has wrapped once (by the last frame's number) and stands near 16;
        // the picture shown is that frame as the renderer draws it.
        float shown = std::round(task->current_frame);
        EXPECT_GE(shown, 15.0f);
        EXPECT_LE(shown, 17.0f);
        EXPECT_EQ(frames.last, render_directly(wave, size_t(shown), 72, 16)) << "frame " << shown;
        lottie_service_task_free(task);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(LottieService, AMissingFileAnswersFalseAndLeavesNoPicture) {
    CoreResult r = with_service({}, [](LottieService* service) {
        LottieServiceTask* task = lottie_service_task_alloc(service, nullptr, nullptr);
        LottieServiceTaskInfo info = {};
        EXPECT_FALSE(lottie_service_task_get_info(task, &info)); // nothing loaded yet
        EXPECT_FALSE(lottie_service_task_start(task));
        EXPECT_FALSE(lottie_service_task_set_source(task, "/ext/apps_assets/lottie_player/wave.json"));
        EXPECT_FALSE(lottie_service_task_get_info(task, &info));
        EXPECT_FALSE(lottie_service_task_start(task));
        EXPECT_FALSE(lottie_service_task_override_slot(task, "{\"wave_color\":{\"p\":{\"a\":0,\"k\":[1,0,0,1]}}}"));
        lottie_service_task_free(task);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(LottieService, ASlotOverrideRecoloursTheWaveAndAnUnknownSlotIsRefused) {
    CoreResult r = with_service({{kWavePath, asset("wave.json")}}, [](LottieService* service) {
        static Frames frames;
        frames.pixels = 72 * 16;
        LottieServiceTask* task = lottie_service_task_alloc(service, record_frame, &frames);
        ASSERT_TRUE(lottie_service_task_set_source(task, kWavePath));
        const char* refused[] = {
            "{\"no_such_slot\":{\"p\":{\"a\":0,\"k\":[1,0,0,1]}}}",
            // one good slot and one unknown: nothing is applied
            "{\"wave_color\":{\"p\":{\"a\":0,\"k\":[0,1,0,1]}},\"other\":{\"p\":{\"a\":0,\"k\":[0,0]}}}",
            "{\"wave_color\":{\"k\":[1,0,0,1]}}", // no property value
            "{\"wave_color\": ",                  // not JSON
            "{}",
            "[]",
            "",
        };
        for (const char* slot : refused) {
            EXPECT_FALSE(lottie_service_task_override_slot(task, slot)) << slot;
        }
        EXPECT_TRUE(lottie_service_task_override_slot(task, "{\"wave_color\":{\"p\":{\"a\":0,\"k\":[1,0,0,1]}}}"));
        // The player's own offset document moves the wave.
        EXPECT_TRUE(lottie_service_task_override_slot(
            task, "{ \"wave_offset\": {  \"p\": {   \"a\": 0,   \"k\": [     0.000000,     0.000000   ]}}}"));
        ASSERT_TRUE(lottie_service_task_start(task));
        tovu_delay_ms(1);
        ASSERT_EQ(frames.ticks.size(), 1U);
        expect_picture(frames.last, 72, 16, "wave_red");
        unsigned lit = 0;
        for (uint32_t p : frames.last) {
            if ((p >> 24) == 0) continue;
            ++lit;
            EXPECT_EQ(p & 0xffffU, 0U) << std::hex << p; // red only, no green or blue left
        }
        EXPECT_GT(lit, 100U);
        lottie_service_task_free(task);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(LottieService, FilesThatAreNoAnimationAnswerFalseAndTheServiceGoesOn) {
    std::string wave = asset("wave.json");
    std::vector<std::pair<std::string, std::string>> files = {
        {"/ext/half.json", wave.substr(0, wave.size() / 2)},
        {"/ext/one_byte_short.json", wave.substr(0, wave.size() - 3)},
        {"/ext/text.json", "this is not an animation"},
        {"/ext/empty.json", ""},
        {"/ext/array.json", "[1,2,3]"},
        {"/ext/object.json", "{\"a\":1}"},
        {"/ext/no_frames.json", "{\"v\":\"5.7.0\",\"fr\":30,\"ip\":0,\"op\":0,\"w\":72,\"h\":16,\"layers\":[]}"},
        {"/ext/no_size.json", "{\"v\":\"5.7.0\",\"fr\":30,\"ip\":0,\"op\":10,\"w\":0,\"h\":0,\"layers\":[]}"},
        {"/ext/huge.json", "{\"v\":\"5.7.0\",\"fr\":30,\"ip\":0,\"op\":10,\"w\":100000,\"h\":100000,\"layers\":[]}"},
        {"/ext/wrong_types.json", "{\"v\":5,\"fr\":\"x\",\"ip\":[],\"op\":{},\"w\":\"72\",\"h\":null,\"layers\":7}"},
        {"/ext/good.json", wave},
    };
    CoreResult r = with_service(files, [files](LottieService* service) {
        LottieServiceTask* task = lottie_service_task_alloc(service, nullptr, nullptr);
        LottieServiceTaskInfo info = {};
        for (size_t i = 0; i + 1 < files.size(); ++i) {
            EXPECT_FALSE(lottie_service_task_set_source(task, files[i].first.c_str())) << files[i].first;
            EXPECT_FALSE(lottie_service_task_get_info(task, &info)) << files[i].first;
        }
        EXPECT_TRUE(lottie_service_task_set_source(task, "/ext/good.json"));
        EXPECT_TRUE(lottie_service_task_get_info(task, &info));
        EXPECT_EQ(info.canvas_width, 72);
        lottie_service_task_free(task);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(LottieService, NullArgumentsHalt) {
    const struct {
        const char* name;
        void (*body)(LottieService*);
    } cases[] = {
        {"null task", [](LottieService*) { lottie_service_task_start(nullptr); }},
        {"null path", [](LottieService* s) {
             lottie_service_task_set_source(lottie_service_task_alloc(s, nullptr, nullptr), nullptr);
         }},
        {"null slot text", [](LottieService* s) {
             lottie_service_task_override_slot(lottie_service_task_alloc(s, nullptr, nullptr), nullptr);
         }},
        {"null service", [](LottieService*) { lottie_service_task_alloc(nullptr, nullptr, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreResult r = with_service({}, c.body);
        EXPECT_CRASH(r, "tovu_check failed");
    }
}

} // namespace
