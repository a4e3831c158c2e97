/*
 * Drives an SSD1320 OLED from one service thread, on behalf of other threads that deliver frames,
 * brightness, sleep requests and light levels. They change the shared state under one of two
 * mutexes, one for the buffers and one for the properties, then set an event bit; the event
 * callback does the talking to the panel. A frame is packed into the draw buffer, swapped into the
 * send buffer on the draw event and sent at the next frame signal. Setup runs on the same thread
 * before the loop and publishes the record last.
 */
#include "back_display_i.h"

#include "light_sensor.h"

#include "tovu_hal_gpio.h"
#include "tovu_hal_resources.h"
#include "tovu_hal_spi.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <math.h>
#include <stdlib.h>

#define TAG "BackDisplay"

// back_display_convert reads up to index 2 * i + 1, so this makes its last read the last byte of
// the input.
static_assert(BACK_DISPLAY_INPUT_SIZE == 2 * BACK_DISPLAY_FRAME_SIZE, "two pixels a byte");

// ---- Contrast ----------------------------------------------------------------------------------

uint8_t back_display_contrast_fixed(int brightness) {
    // Clamped first, so the result stays within 1 to 118 and is never 0. The division truncates:
    // 50 gives 5850 / 100 = 58, plus 1 is 59.
    int b = brightness < 0 ? 0 : (brightness > 100 ? 100 : brightness);
    return uint8_t(b * 117 / 100 + 1);
}

uint8_t back_display_contrast_auto(uint8_t light_level) {
    unsigned level =
        light_level > BACK_DISPLAY_LIGHT_LEVEL_MAX ? BACK_DISPLAY_LIGHT_LEVEL_MAX : light_level;
    // Exponential: each level multiplies the contrast by about 1.32, and the cast drops the
    // fraction. Before the limits below, level 0 gives 7 and level 5 gives 29.
    unsigned contrast = unsigned(powf(1.3242648f, float(level)) * 7.1433773f);
    if (contrast < BACK_DISPLAY_CONTRAST_MIN) {
        contrast = BACK_DISPLAY_CONTRAST_MIN;
    } else if (contrast > BACK_DISPLAY_CONTRAST_MAX) {
        contrast = BACK_DISPLAY_CONTRAST_MAX;
    }
    return uint8_t(contrast);
}

// Under property_mutex.
static void back_display_update_brightness(BackDisplaySrv* display) {
    // The automatic setting is a marker value in the override field, so it has to be told apart
    // before the percentage formula, which would clamp it like any other number.
    uint8_t contrast = display->brightness_override == BACK_DISPLAY_BRIGHTNESS_AUTO
                           ? display->sensor_contrast
                           : back_display_contrast_fixed(display->brightness_override);
    ssd1320_set_contrast(contrast);
}

static void back_display_lock(TovuMutex* mutex) {
    tovu_check(tovu_mutex_acquire(mutex, TovuWaitForever) == TovuStatusOk);
}

static void back_display_unlock(TovuMutex* mutex) {
    tovu_check(tovu_mutex_release(mutex) == TovuStatusOk);
}

// ---- Interface (other threads) -----------------------------------------------------------------

void back_display_convert(BackDisplaySrv* display, const uint8_t* frame) {
    // Callable from any thread that may block on the mutex. It only marks the frame as pending;
    // without a draw event the frame stays in the draw buffer, and a further call overwrites it.
    tovu_check(display != NULL);
    tovu_check(frame != NULL);
    back_display_lock(display->buffers_mutex);
    uint8_t* out = display->draw_buffer;
    for (size_t i = 0; i < BACK_DISPLAY_FRAME_SIZE; ++i) {
        // Keeps the upper four bits of each pixel, with the first pixel of the pair in the low
        // half: 0xAB followed by 0xCD becomes 0xCA.
        out[i] = uint8_t((frame[2 * i + 1] & 0xF0U) | (frame[2 * i] >> 4));
    }
    display->draw_pending = true;
    back_display_unlock(display->buffers_mutex);
}

void back_display_draw(BackDisplaySrv* display, const uint8_t* frame) {
    back_display_convert(display, frame);
    tovu_event_loop_set_custom_event(display->event_loop, BackDisplayEventDraw);
}

void back_display_set_brightness(BackDisplaySrv* display, uint8_t brightness) {
    tovu_check(display != NULL);
    back_display_lock(display->property_mutex);
    // Only stored here; the service thread sends the contrast and writes the setting when it
    // handles the two events.
    display->brightness_override = brightness;
    back_display_unlock(display->property_mutex);
    tovu_event_loop_set_custom_event(display->event_loop,
                                     BackDisplayEventLightLevelUpdate | BackDisplayEventSaveConfig);
}

uint8_t back_display_get_brightness(BackDisplaySrv* display) {
    tovu_check(display != NULL);
    return uint8_t(display->brightness_override);
}

void back_display_sleep_mode(BackDisplaySrv* display, bool sleep) {
    tovu_check(display != NULL);
    back_display_lock(display->property_mutex);
    if (sleep) {
        // A count, not a flag: with two holders, the panel wakes only after both have released it.
        display->sleep_holders++;
    } else {
        display->sleep_holders--; // unsigned: an unpaired wake-up wraps and keeps it asleep
    }
    back_display_unlock(display->property_mutex);
    tovu_event_loop_set_custom_event(display->event_loop,
                                     BackDisplayEventUpdateSleep | BackDisplayEventSaveConfig);
}

uint32_t back_display_get_width(void) {
    return BACK_DISPLAY_WIDTH;
}

uint32_t back_display_get_height(void) {
    return BACK_DISPLAY_HEIGHT;
}

// ---- Service thread ----------------------------------------------------------------------------

// The light sensor's thread: the contrast of the new level, for the service to send.
static void back_display_light_sensor_callback(const void* message, void* context) {
    BackDisplaySrv* display = static_cast<BackDisplaySrv*>(context);
    const LightSensorEvent* event = static_cast<const LightSensorEvent*>(message);
    if (event->type != LightSensorEventTypeLightLevelChanged) {
        return;
    }
    back_display_lock(display->property_mutex);
    // Updated even while a fixed brightness is set, so a return to automatic starts from the
    // latest reported level.
    display->sensor_contrast = back_display_contrast_auto(event->light_level);
    back_display_unlock(display->property_mutex);
    tovu_event_loop_set_custom_event(display->event_loop, BackDisplayEventLightLevelUpdate);
}

// The frame signal's rising edge, in its interrupt.
static void back_display_tearing_callback(void* context) {
    BackDisplaySrv* display = static_cast<BackDisplaySrv*>(context);
    tovu_event_loop_set_custom_event(display->event_loop, BackDisplayEventTearing);
}

static void back_display_event_callback(uint32_t events, void* context) {
    BackDisplaySrv* display = static_cast<BackDisplaySrv*>(context);
    // Handled before the frame signal, so when both bits arrive together the new frame goes out in
    // this same pass.
    if (events & BackDisplayEventDraw) {
        back_display_lock(display->buffers_mutex);
        // Two draws can end in one swap, with a second event still to come. Without this check
        // that event would swap the older frame back into the send buffer.
        if (display->draw_pending) {
            // Swapping pointers avoids copying a frame and keeps the lock short.
            uint8_t* sent = display->send_buffer;
            display->send_buffer = display->draw_buffer;
            display->draw_buffer = sent;
            display->draw_pending = false;
            display->dirty = true;
        }
        back_display_unlock(display->buffers_mutex);
    }
    // At most one transfer per frame signal, and none when nothing new was drawn. The send buffer
    // is read without the mutex: only this thread swaps the buffers, and writers touch just the
    // draw buffer, so they need not wait for the transfer.
    if ((events & BackDisplayEventTearing) && display->dirty) {
        // A frame the controller did not take is not sent again: the next one follows.
        bool drawn = ssd1320_draw(display->send_buffer);
        // Logs only when the outcome changes, so a panel that keeps failing gives one error line
        // instead of one per frame.
        if (drawn != display->draw_ok) {
            if (drawn) {
                TOVU_LOG_I(TAG, "OLED takes frames again");
            } else {
                TOVU_LOG_E(TAG, "OLED write failed");
            }
            display->draw_ok = drawn;
        }
        display->dirty = false;
    }
    if (events & (BackDisplayEventLightLevelUpdate | BackDisplayEventUpdateSleep |
                  BackDisplayEventSaveConfig)) {
        // Held across the panel commands and the config write, so threads setting brightness or
        // sleep, and the light sensor's callback, wait until these are done.
        back_display_lock(display->property_mutex);
        if (events & BackDisplayEventLightLevelUpdate) {
            back_display_update_brightness(display);
        }
        if (events & BackDisplayEventUpdateSleep) {
            // Sends the state the count has now, so several requests merged into one event still
            // end in the right mode.
            ssd1320_sleep_mode(display->sleep_holders != 0);
        }
        if (events & BackDisplayEventSaveConfig) {
            back_display_config_write_brightness(display->brightness_override);
        }
        back_display_unlock(display->property_mutex);
    }
}

static BackDisplaySrv* back_display_alloc(void) {
    BackDisplaySrv* display = static_cast<BackDisplaySrv*>(calloc(1, sizeof(BackDisplaySrv)));
    tovu_check(display != NULL);
    display->event_loop = tovu_event_loop_alloc();
    display->buffers_mutex = tovu_mutex_alloc(TovuMutexTypeNormal);
    display->property_mutex = tovu_mutex_alloc(TovuMutexTypeNormal);
    display->send_buffer = display->data[0];
    display->draw_buffer = display->data[1];
    display->dirty = false;
    display->draw_pending = false;
    display->brightness_override =
        back_display_config_read_brightness(BACK_DISPLAY_BRIGHTNESS_AUTO);
    display->sleep_holders = 0;
    // Set before subscribing, so this starting value for level 0 cannot overwrite a level the
    // sensor has reported. The mutex and event loop its callback uses exist by then too.
    display->sensor_contrast = back_display_contrast_auto(0);
    display->light_sensor_events =
        static_cast<TovuPubSub*>(tovu_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    tovu_pubsub_subscribe(display->light_sensor_events, back_display_light_sensor_callback,
                          display);
    tovu_event_loop_set_custom_event_callback(display->event_loop, back_display_event_callback,
                                              display);
    // A failed start is logged but does not end the service. The result also seeds the comparison
    // in the event callback, so the first frame that gets through reports the recovery.
    display->draw_ok = ssd1320_init(&tovu_hal_spi_bus_handle_back_display);
    if (!display->draw_ok) {
        TOVU_LOG_E(TAG, "OLED init failed");
    }
    back_display_lock(display->property_mutex);
    // Sends the stored or automatic contrast once, as no event has asked for it yet.
    back_display_update_brightness(display);
    back_display_unlock(display->property_mutex);
    tovu_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    // Attached only now because the interrupt sets events on the loop, which must already exist.
    tovu_hal_gpio_add_int_callback(&gpio_back_display_fr, back_display_tearing_callback, display);
    tovu_thread_set_current_priority(TovuThreadPriorityHigh);
    // Last step, so whoever opens the record gets a display with its buffers, mutexes and event
    // loop ready.
    tovu_record_create(RECORD_BACK_DISPLAY, display);
    return display;
}

int32_t back_display_srv(void* context) {
    (void)context;
    BackDisplaySrv* display = back_display_alloc();
    tovu_event_loop_run(display->event_loop);
    // The loop is meant to run for good; its return is treated as fatal, since frames and settings
    // would no longer be handled.
    tovu_crash("BackDisplaySrv loop returned");
    return 0;
}
