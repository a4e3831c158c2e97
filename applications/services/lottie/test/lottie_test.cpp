// The Lottie service on the emulated core, reading the generated animations from the card: the
// still picture rendered once, the 60-frame wave at its own rate and where it stands after 2.5 s,
// a missing file, slot overrides (a recolour and refusals), files that are no animation, and the
// halts of null arguments. Pictures are compared with reference PNGs made with
// DOLV_UPDATE_REFERENCES=1 and checked by eye (scaled up): still.png, an orange dot on a blue
// square; wave_frame0.png, nine light-blue dots in a wave; wave_red.png, the same in red.

#include "lottie_test_util.h"

#include "lottie_service_i.h"

#include "tovu/core/kernel.h"
#include "tovu/core/memmgr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

// The copies an override makes (one of the slot's value for every property bound to it) must
// fit the heap: 2000 bound properties and a value of 1000 numbers are refused, the animation
// unchanged.
TEST(LottieService, AnOverrideWhoseCopiesWouldNotFitIsRefused) {
    std::string bound = "{\"extra\":[";
    for (int i = 0; i < 2000; ++i) {
        bound += "{\"sid\":\"big\"},";
    }
    bound.back() = ']';
    bound += "," + asset("wave.json").substr(1);
    std::string value = "{\"big\":{\"p\":{\"k\":[";
    for (int i = 0; i < 1000; ++i) {
        value += "0,";
    }
    value.back() = ']';
    value += "}}}";
    CoreResult r = with_service({{"/ext/bound.json", bound}}, [value](LottieService* service) {
        LottieServiceTask* task = lottie_service_task_alloc(service, nullptr, nullptr);
        ASSERT_TRUE(lottie_service_task_set_source(task, "/ext/bound.json"));
        size_t heap = memmgr_get_free_heap();
        EXPECT_FALSE(lottie_service_task_override_slot(task, value.c_str()));
        EXPECT_EQ(memmgr_get_free_heap(), heap);
        EXPECT_TRUE(lottie_service_task_override_slot(task, "{\"big\":{\"p\":{\"k\":[1]}}}"));
        lottie_service_task_free(task);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("No memory to override the slots: the copies need"), std::string::npos)
        << r.output;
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

// A copy of `json` with the first `from` replaced by `to`.
std::string with(std::string json, const std::string& from, const std::string& to) {
    size_t at = json.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? json : json.replace(at, from.size(), to);
}

// Files on the card are outside input: each one that would halt the firmware (a timer period of
// 0, a picture or a document larger than the heap, nesting deeper than the parser's stack
// allows) is refused with a line naming the problem, leaves nothing behind, and the next file
// loads.
TEST(LottieService, FilesBeyondItsLimitsAreRefusedWithAClearLine) {
    std::string wave = asset("wave.json");
    std::string array = "[";
    while (array.size() < 512 * 1024 - 2) {
        array += "0,";
    }
    array.back() = ']';
    std::string deep = "{\"v\":\"5.7.0\",\"x\":" + std::string(100, '[') + std::string(100, ']') + "}";
    struct Case {
        const char* path;
        std::string bytes;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"/ext/fr2000.json", with(wave, "\"fr\":30", "\"fr\":2000"),
         "Unsupported frame rate in /ext/fr2000.json: must be from 0.001 to 1000 frames a second"},
        {"/ext/fr1001.json", with(wave, "\"fr\":30", "\"fr\":1001"), "Unsupported frame rate in /ext/fr1001.json"},
        {"/ext/slow.json", with(wave, "\"fr\":30", "\"fr\":0.0001"), "Unsupported frame rate in /ext/slow.json"},
        {"/ext/1024.json", with(with(wave, "\"w\":72", "\"w\":1024"), "\"h\":16", "\"h\":1024"),
         "No memory for the 1024 x 1024 picture of /ext/1024.json (4194304 bytes)"},
        {"/ext/array.json", array, "No memory to parse /ext/array.json: it needs up to"},
        {"/ext/deep.json", deep, "/ext/deep.json is nested deeper than 64 levels"},
        {"/ext/large.json", std::string(512 * 1024 + 1, ' '), "/ext/large.json is larger than 524288 bytes"},
    };
    std::vector<std::pair<std::string, std::string>> files = {{"/ext/fr1000.json", with(wave, "\"fr\":30", "\"fr\":1000")},
                                                              {"/ext/good.json", wave}};
    for (const Case& c : cases) {
        files.emplace_back(c.path, c.bytes);
    }
    CoreResult r = with_service(files, [cases](LottieService* service) {
        static Frames frames;
        frames.pixels = 72 * 16;
        LottieServiceTask* task = lottie_service_task_alloc(service, record_frame, &frames);
        LottieServiceTaskInfo info = {};
        size_t heap = 0; // after the first file: the C library's streams keep a little
        for (const Case& c : cases) {
            EXPECT_FALSE(lottie_service_task_set_source(task, c.path)) << c.path;
            EXPECT_FALSE(lottie_service_task_get_info(task, &info)) << c.path;
            EXPECT_FALSE(lottie_service_task_start(task)) << c.path;
            heap = heap == 0 ? memmgr_get_free_heap() : heap;
            EXPECT_EQ(memmgr_get_free_heap(), heap) << c.path;
        }
        // 1000 frames a second is the fastest: a frame every millisecond.
        ASSERT_TRUE(lottie_service_task_set_source(task, "/ext/fr1000.json"));
        ASSERT_TRUE(lottie_service_task_start(task));
        tovu_delay_ms(20);
        EXPECT_GE(frames.ticks.size(), 15U);
        for (size_t i = 1; i < frames.ticks.size(); ++i) {
            EXPECT_EQ(frames.ticks[i] - frames.ticks[i - 1], 1U) << "picture " << i;
        }
        EXPECT_TRUE(lottie_service_task_set_source(task, "/ext/good.json"));
        EXPECT_TRUE(lottie_service_task_get_info(task, &info));
        lottie_service_task_free(task);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    for (const Case& c : cases) {
        EXPECT_NE(r.output.find(c.line), std::string::npos) << c.line << "\n" << r.output;
        EXPECT_NE(r.output.find(std::string("Failed to load ") + c.path), std::string::npos) << c.path;
    }
}

// What the JSON library's parse takes from the runtime heap is measured on the text beforehand:
// never less than it takes, and not so much more that a file that fits is refused.
TEST(LottieService, TheParsesCostIsKnownBeforeItIsMade) {
    std::string wave = asset("wave.json");
    CoreResult r = with_service({}, [wave](LottieService*) {
        std::string numbers = "[";
        for (int i = 0; i < 5000; ++i) {
            numbers += std::to_string(i * 7) + ".5,";
        }
        numbers.back() = ']';
        const std::string documents[] = {
            wave,
            numbers,
            "{\"a\":\"x\\n\\u00e9\\\"y\",\"b\":[true,false,null,{\"c\":{}}],\"\":\"\"}",
            "  [ \"key\" , \"value\" ]  ",
            "{\"names\":{\"first\":\"" + std::string(3000, 'n') + "\"}}",
            "\"alone\"",
            "7",
        };
        for (const std::string& doc : documents) {
            SCOPED_TRACE(doc.substr(0, 60));
            LottieJsonCost cost;
            ASSERT_TRUE(lottie_json_measure(doc.c_str(), &cost));
            size_t before = memmgr_get_free_heap();
            cJSON* tree = cJSON_Parse(doc.c_str());
            ASSERT_NE(tree, nullptr);
            size_t taken = before - memmgr_get_free_heap();
            EXPECT_GE(cost.bytes, taken);
            EXPECT_LE(cost.bytes, taken + taken / 3 + 64);
            // A print into a block of the bound's size succeeds.
            char* text = lottie_json_print(tree);
            ASSERT_NE(text, nullptr);
            EXPECT_LE(strlen(text), lottie_json_print_bound(tree));
            cJSON* again = cJSON_Parse(text);
            EXPECT_TRUE(cJSON_Compare(tree, again, true));
            cJSON_Delete(again);
            cJSON_free(text); // the runtime heap's, as the service allocates it
            cJSON_Delete(tree);
        }
        LottieJsonCost cost;
        EXPECT_TRUE(lottie_json_measure((std::string(64, '[') + std::string(64, ']')).c_str(), &cost));
        EXPECT_FALSE(lottie_json_measure((std::string(65, '{') + "}").c_str(), &cost));
        EXPECT_TRUE(cost.too_deep);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A failed source stops the animation that played (no more pictures, which would be empty); a
// new source plays only once started.
TEST(LottieService, SettingASourceStopsTheAnimationUntilTheNextStart) {
    std::string wave = asset("wave.json");
    CoreResult r = with_service({{kWavePath, wave}}, [](LottieService* service) {
        static Frames frames;
        frames.pixels = 72 * 16;
        LottieServiceTask* task = lottie_service_task_alloc(service, record_frame, &frames);
        ASSERT_TRUE(lottie_service_task_set_source(task, kWavePath));
        ASSERT_TRUE(lottie_service_task_start(task));
        tovu_delay_ms(200);
        ASSERT_GE(frames.ticks.size(), 6U);
        EXPECT_FALSE(lottie_service_task_set_source(task, "/ext/missing.json"));
        size_t shown = frames.ticks.size();
        tovu_delay_ms(500);
        EXPECT_EQ(frames.ticks.size(), shown);

        ASSERT_TRUE(lottie_service_task_set_source(task, kWavePath));
        tovu_delay_ms(500);
        EXPECT_EQ(frames.ticks.size(), shown);
        ASSERT_TRUE(lottie_service_task_start(task));
        tovu_delay_ms(100);
        EXPECT_GE(frames.ticks.size(), shown + 3U);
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
