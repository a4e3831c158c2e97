// The back display service on the emulated core, with the SSD1320's model behind SPI1: frames
// as the panel's refreshes showed them, the frame signal as the model raises it, contrast and
// sleep as the controller received them.

#include "board_chips_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/gpio.h"

#include "back_display_i.h"
#include "light_sensor.h"

#include "tovu/core/kernel.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_i2c.h"
#include "tovu_hal_spi.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::HaltCase;
using dolv::test::run_firmware;
namespace sim = dolv::sim;

namespace {

FirmwareOptions display_board() {
    return board_test::board_with_chips();
}

sim::Ssd1320& oled() {
    return *sim::board_chips()->oled;
}

TovuPubSub* light_hub; // the test's own "light_sensor_events", unless the real service runs

// Starts the service as the services table does (appid "back_display"); with `own_hub` the test
// publishes the light levels itself.
BackDisplaySrv* start_display(bool own_hub = true) {
    board_test::init_early();
    tovu_hal_clock_init();
    tovu_hal_spi_config_init_early();
    if (own_hub) {
        light_hub = tovu_pubsub_alloc();
        tovu_record_create(RECORD_LIGHT_SENSOR_EVENTS, light_hub);
    }
    TovuThread* thread =
        tovu_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr);
    tovu_thread_set_appid(thread, "back_display");
    tovu_thread_start(thread);
    return static_cast<BackDisplaySrv*>(tovu_record_open(RECORD_BACK_DISPLAY));
}

void publish_level(uint8_t level,
                   LightSensorEventType type = LightSensorEventTypeLightLevelChanged) {
    LightSensorEvent event = {type, level};
    tovu_pubsub_publish(light_hub, &event);
}

using Frame = std::vector<uint8_t>; // 160 x 80 L8

Frame make_frame(const std::function<uint8_t(unsigned x, unsigned y)>& f) {
    Frame frame(BACK_DISPLAY_INPUT_SIZE);
    for (unsigned y = 0; y < BACK_DISPLAY_HEIGHT; ++y) {
        for (unsigned x = 0; x < BACK_DISPLAY_WIDTH; ++x) {
            frame[y * BACK_DISPLAY_WIDTH + x] = f(x, y);
        }
    }
    return frame;
}

// Panel pixels that the last completed refresh showed differently from `frame`'s upper nibbles.
unsigned refreshed_mismatches(const Frame& frame) {
    unsigned wrong = 0;
    for (unsigned y = 0; y < BACK_DISPLAY_HEIGHT; ++y) {
        for (unsigned x = 0; x < BACK_DISPLAY_WIDTH; ++x) {
            wrong += oled().refreshed_pixel(x, y) != frame[y * BACK_DISPLAY_WIDTH + x] >> 4;
        }
    }
    return wrong;
}

// Waits until a refresh has begun (the frame signal rose) and the service has had its turn.
void wait_for_refresh_start() {
    uint64_t count = oled().refreshes();
    while (oled().refreshes() == count) {
        tovu_delay_ms(1);
    }
}

// Rising edges of the frame signal, with the display-data bytes the controller had received
// by then.
struct Edge {
    uint64_t at_ns;
    uint64_t data_bytes;
};
std::vector<Edge> edges;

void record_edges() {
    static bool last = false;
    sim::watch_pin(sim::pin('C', 5), [](bool level) {
        if (level && !last) {
            edges.push_back({dolv::cpu::now_ns(), oled().data_bytes()});
        }
        last = level;
    });
}

} // namespace

// A frame drawn through back_display_draw reaches the panel pixel for pixel: the upper nibble
// of each byte, the even pixel in the low nibble of the controller's byte. The first two pixels
// 0x12, 0xAB make the byte 0xA1.
TEST(BackDisplay, FrameOnThePanelPixelForPixel) {
    CoreResult r = run_firmware(
        [] {
            BackDisplaySrv* display = start_display();
            EXPECT_EQ(back_display_get_width(), 160U);
            EXPECT_EQ(back_display_get_height(), 80U);
            Frame frame = make_frame([](unsigned x, unsigned y) {
                if (y == 0 && x < 2) {
                    return uint8_t(x == 0 ? 0x12 : 0xAB);
                }
                return uint8_t(x * 7 + y * 13 + (x * y) % 5);
            });
            back_display_draw(display, frame.data());
            tovu_delay_ms(25); // the next frame signal, then a whole refresh
            EXPECT_EQ(refreshed_mismatches(frame), 0U);
            EXPECT_EQ(oled().pixel(0, 0), 0x1);
            EXPECT_EQ(oled().pixel(1, 0), 0xA);
            EXPECT_EQ(display->send_buffer[0], 0xA1);
            EXPECT_TRUE(oled().lit());
            EXPECT_EQ(oled().torn_refreshes(), 0U);
            EXPECT_EQ(oled().format_errors(), 0U);
            EXPECT_EQ(oled().unknown_commands(), 0U);
        },
        display_board());
    EXPECT_CORE_PASSED(r);
}

// Frames leave only on the frame signal: a draw just after an edge waits for the next one, and
// two draws before an edge send only the second, once.
TEST(BackDisplay, FramesLeaveOnlyOnTheFrameSignal) {
    CoreResult r = run_firmware(
        [] {
            BackDisplaySrv* display = start_display();
            record_edges();
            Frame first = make_frame([](unsigned x, unsigned) { return uint8_t(x); });
            Frame second = make_frame([](unsigned, unsigned y) { return uint8_t(255 - 3 * y); });
            wait_for_refresh_start();
            const uint64_t before = oled().data_bytes();
            edges.clear();
            back_display_draw(display, first.data());
            back_display_draw(display, second.data());
            tovu_delay_ms(5);
            EXPECT_EQ(oled().data_bytes(), before) << "sent before the frame signal";
            tovu_delay_ms(30);
            ASSERT_GE(edges.size(), 3U);
            EXPECT_EQ(edges[0].data_bytes, before);
            EXPECT_EQ(edges[1].data_bytes, before + BACK_DISPLAY_FRAME_SIZE) << "one frame";
            EXPECT_EQ(edges.back().data_bytes, before + BACK_DISPLAY_FRAME_SIZE) << "only once";
            EXPECT_EQ(refreshed_mismatches(second), 0U);
            EXPECT_EQ(oled().torn_refreshes(), 0U);
        },
        display_board());
    EXPECT_CORE_PASSED(r);
}

// Draws at times unrelated to the frame signal, some in every phase of the refresh and several
// between two edges: every refresh shows one whole frame that was drawn (each frame is one grey
// level, the row number added, so a mixed refresh shows rows of two frames).
TEST(BackDisplay, DrawsRacingTheFrameSignalTearNothing) {
    static std::vector<unsigned> mixed; // refreshes whose rows came from two frames
    CoreResult r = run_firmware(
        [] {
            BackDisplaySrv* display = start_display();
            static std::vector<Frame> frames; // frame i is frames[i % 16]
            for (unsigned i = 0; i < 16; ++i) {
                frames.push_back(
                    make_frame([i](unsigned, unsigned y) { return uint8_t(((i + y) % 16) << 4); }));
            }
            auto frame_of = [](unsigned i) -> const Frame& { return frames[i % 16]; };
            back_display_draw(display, frame_of(0).data());
            tovu_delay_ms(25);
            oled().set_refresh_observer([] {
                // Rows are taken whole, so a few columns of each row show a mix.
                const unsigned columns[] = {0, 1, 80, 158, 159};
                int frame = -1;
                for (unsigned y = 0; y < BACK_DISPLAY_HEIGHT; ++y) {
                    for (unsigned x : columns) {
                        int id = (oled().refreshed_pixel(x, y) + 16 - y % 16) % 16;
                        if (frame < 0) {
                            frame = id;
                        } else if (id != frame) {
                            mixed.push_back(unsigned(oled().refreshes()));
                            return;
                        }
                    }
                }
            });
            const uint64_t refreshes_before = oled().refreshes();
            for (unsigned i = 1; i < 150; ++i) {
                back_display_draw(display, frame_of(i).data());
                // 0 to 12 ms between draws, in steps that drift against the 10 ms refresh.
                tovu_delay_ms((i * 7) % 13);
            }
            tovu_delay_ms(25);
            EXPECT_GT(oled().refreshes() - refreshes_before, 70U);
            EXPECT_TRUE(mixed.empty())
                << mixed.size() << " mixed refreshes, first " << (mixed.empty() ? 0 : mixed[0]);
            EXPECT_EQ(oled().torn_refreshes(), 0U);
            EXPECT_EQ(refreshed_mismatches(frame_of(149)), 0U) << "the newest frame at the end";
        },
        display_board());
    EXPECT_CORE_PASSED(r);
}

// The conversion and its Draw event are two steps: when the service swaps between them (it
// woke for an earlier Draw while the GUI was converting the next frame), the late Draw finds no
// new conversion and must not swap back the frame that was sent before.
TEST(BackDisplay, LateDrawEventDoesNotBringBackAnOlderFrame) {
    CoreResult r = run_firmware(
        [] {
            BackDisplaySrv* display = start_display();
            Frame f1 = make_frame([](unsigned, unsigned) { return uint8_t(0x10); });
            Frame f2 = make_frame([](unsigned, unsigned) { return uint8_t(0x20); });
            Frame f3 = make_frame([](unsigned, unsigned) { return uint8_t(0x30); });
            back_display_draw(display, f1.data());
            tovu_delay_ms(25);
            ASSERT_EQ(refreshed_mismatches(f1), 0U);
            // The service busy with its properties while the GUI draws on.
            ASSERT_EQ(tovu_mutex_acquire(display->property_mutex, TovuWaitForever), TovuStatusOk);
            tovu_event_loop_set_custom_event(display->event_loop, BackDisplayEventLightLevelUpdate);
            back_display_draw(display, f2.data()); // its Draw waits in the loop
            back_display_convert(display, f3.data());
            ASSERT_EQ(tovu_mutex_release(display->property_mutex), TovuStatusOk);
            // The service swapped for f2's Draw and took f3; f3's own Draw comes now.
            tovu_event_loop_set_custom_event(display->event_loop, BackDisplayEventDraw);
            tovu_delay_ms(25);
            EXPECT_EQ(refreshed_mismatches(f3), 0U);
            EXPECT_EQ(refreshed_mismatches(f1), BACK_DISPLAY_INPUT_SIZE);
        },
        display_board());
    EXPECT_CORE_PASSED(r);
}

// The contrast the controller received: fixed brightness by percent, automatic by light level
// (only level-change events count), and the start in automatic mode at level 0.
TEST(BackDisplay, ContrastTablesAsTheControllerReceivedThem) {
    CoreResult r = run_firmware(
        [] {
            BackDisplaySrv* display = start_display();
            tovu_delay_ms(5);
            EXPECT_EQ(back_display_get_brightness(display), BACK_DISPLAY_BRIGHTNESS_AUTO);
            EXPECT_EQ(oled().contrast(), 7) << "automatic, level 0";

            const uint8_t automatic[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118};
            for (uint8_t level = 0; level <= 10; ++level) {
                publish_level(level);
                tovu_delay_ms(2);
                EXPECT_EQ(oled().contrast(), automatic[level]) << "level " << unsigned(level);
            }
            publish_level(3);
            publish_level(11, LightSensorEventType(1)); // not a level change: ignored
            tovu_delay_ms(2);
            EXPECT_EQ(oled().contrast(), 16);
            publish_level(200);
            tovu_delay_ms(2);
            EXPECT_EQ(oled().contrast(), 118) << "levels above 10 count as 10";

            publish_level(7);
            struct Row {
                uint8_t brightness;
                uint8_t contrast;
            };
            const Row fixed[] = {{0, 1},     {1, 2},     {50, 59},   {99, 116},
                                 {100, 118}, {101, 118}, {254, 118}, {255, 51}};
            for (const Row& row : fixed) {
                back_display_set_brightness(display, row.brightness);
                tovu_delay_ms(2);
                EXPECT_EQ(oled().contrast(), row.contrast)
                    << "brightness " << unsigned(row.brightness);
                EXPECT_EQ(back_display_get_brightness(display), row.brightness);
            }
            back_display_set_brightness(display, 100);
            publish_level(0);
            tovu_delay_ms(2);
            EXPECT_EQ(oled().contrast(), 118) << "fixed brightness whatever the light";
            EXPECT_EQ(oled().last_parameters(0x81), (std::vector<uint8_t>{118}));
        },
        display_board());
    EXPECT_CORE_PASSED(r);
}

// The automatic contrast from the light sensor service itself: a steady 1000 lux reaches level
// 7 after five readings, and the controller gets contrast 51.
TEST(BackDisplay, AutomaticContrastFollowsTheLightSensor) {
    CoreResult r = run_firmware(
        [] {
            static int power_stand_in;
            sim::board_chips()->light_sensor->set_lux(1000);
            board_test::init_early();
            tovu_hal_clock_init();
            tovu_hal_i2c_init_early();
            tovu_record_create("power", &power_stand_in);
            TovuThread* sensor =
                tovu_thread_alloc_service("LightSensorSrv", 1024, light_sensor_srv, nullptr);
            tovu_thread_start(sensor);
            start_display(false);
            tovu_delay_ms(1500);
            EXPECT_EQ(oled().contrast(), 21) << "level 4";
            tovu_delay_ms(4000);
            EXPECT_EQ(light_sensor_get_light_level(), 7);
            EXPECT_EQ(oled().contrast(), 51);
        },
        display_board());
    EXPECT_CORE_PASSED(r);
}

// Sleep by holders: two requests and one release keep the panel off, the second release turns
// it on. Frames go on flowing while it sleeps.
TEST(BackDisplay, SleepHoldersBalanced) {
    CoreResult r = run_firmware(
        [] {
            BackDisplaySrv* display = start_display();
            tovu_delay_ms(5);
            ASSERT_TRUE(oled().lit());
            back_display_sleep_mode(display, true);
            back_display_sleep_mode(display, true);
            tovu_delay_ms(2);
            EXPECT_FALSE(oled().display_on());
            back_display_sleep_mode(display, false);
            tovu_delay_ms(2);
            EXPECT_FALSE(oled().display_on()) << "one holder left";
            EXPECT_EQ(display->sleep_holders, 1U);
            Frame frame = make_frame([](unsigned x, unsigned y) { return uint8_t(x + y); });
            const uint64_t bytes = oled().data_bytes();
            back_display_draw(display, frame.data());
            tovu_delay_ms(30);
            EXPECT_FALSE(oled().lit());
            EXPECT_EQ(oled().data_bytes(), bytes + BACK_DISPLAY_FRAME_SIZE) << "sent asleep";
            EXPECT_EQ(refreshed_mismatches(frame), 0U);
            back_display_sleep_mode(display, false);
            tovu_delay_ms(2);
            EXPECT_TRUE(oled().display_on());
            EXPECT_TRUE(oled().lit());
            EXPECT_EQ(display->sleep_holders, 0U);
            EXPECT_EQ(oled().shown(1, 2), frame[2 * BACK_DISPLAY_WIDTH + 1] >> 4);
            // An unpaired release wraps the count: the panel stays off (callers pair them).
            back_display_sleep_mode(display, false);
            tovu_delay_ms(2);
            EXPECT_FALSE(oled().display_on());
        },
        display_board());
    EXPECT_CORE_PASSED(r);
}

// The brightness is kept for the back display's own application ("back_display"), never for
// the front display's; sleep changes rewrite it too.
TEST(BackDisplay, BrightnessSettingIsTheBackDisplaysOwn) {
    CoreResult r = run_firmware(
        [] {
            BackDisplaySrv* display = start_display();
            int32_t value = 0;
            uint32_t writes = 0;
            ASSERT_TRUE(back_display_config_peek("back_display", &value, &writes));
            EXPECT_EQ(value, 255) << "the default, written back at the start";
            back_display_set_brightness(display, 40);
            tovu_delay_ms(2);
            ASSERT_TRUE(back_display_config_peek("back_display", &value, &writes));
            EXPECT_EQ(value, 40);
            EXPECT_EQ(writes, 2U);
            back_display_sleep_mode(display, true);
            back_display_sleep_mode(display, false);
            tovu_delay_ms(2);
            ASSERT_TRUE(back_display_config_peek("back_display", &value, &writes));
            EXPECT_EQ(value, 40);
            EXPECT_GE(writes, 3U);
            EXPECT_FALSE(back_display_config_peek("front_display", &value, &writes));
            EXPECT_FALSE(back_display_config_peek("", &value, &writes));
        },
        display_board());
    EXPECT_CORE_PASSED(r);
}

TEST(BackDisplay, NullArgumentsHalt) {
    static const HaltCase cases[] = {
        {"draw without a display",
         [] {
             static uint8_t frame[BACK_DISPLAY_INPUT_SIZE];
             back_display_draw(nullptr, frame);
         },
         "tovu_check failed"},
        {"draw without a frame", [] { back_display_draw(start_display(), nullptr); },
         "tovu_check failed"},
        {"brightness without a display", [] { back_display_set_brightness(nullptr, 5); },
         "tovu_check failed"},
        {"sleep without a display", [] { back_display_sleep_mode(nullptr, true); },
         "tovu_check failed"},
    };
    FirmwareOptions o = display_board();
    dolv::test::expect_halts(cases, o);
}
