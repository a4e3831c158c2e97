/**
 * @file back_display_i.h
 * The back display service's object, its event bits, the contrast rules and its settings.
 */
#pragma once

#include "back_display.h"

#include "ssd1320.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/mutex.h"
#include "tovu/core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BACK_DISPLAY_FRAME_SIZE SSD1320_FRAME_SIZE /* 6400: two pixels a byte */
#define BACK_DISPLAY_INPUT_SIZE (BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT)

#define BACK_DISPLAY_CONTRAST_MIN 1U
#define BACK_DISPLAY_CONTRAST_MAX 118U
#define BACK_DISPLAY_LIGHT_LEVEL_MAX 10U

/** Custom-event bits of the service loop. */
typedef enum {
    BackDisplayEventDraw = 1,             /**< a frame was converted */
    BackDisplayEventTearing = 2,          /**< rising edge of the frame signal */
    BackDisplayEventLightLevelUpdate = 4, /**< the contrast to send changed */
    BackDisplayEventSaveConfig = 8,       /**< the settings must be written */
    BackDisplayEventUpdateSleep = 16,     /**< the sleep holders changed */
} BackDisplayEvent;

struct BackDisplaySrv {
    TovuEventLoop* event_loop;
    uint8_t data[2][BACK_DISPLAY_FRAME_SIZE];
    TovuMutex* buffers_mutex; /**< guards the two buffer pointers and draw_pending */
    uint8_t* send_buffer;     /**< the converted frame to send */
    uint8_t* draw_buffer;     /**< the buffer the next conversion fills */
    bool dirty;               /**< send_buffer holds a frame not yet sent */
    TovuPubSub* light_sensor_events;
    TovuMutex* property_mutex; /**< guards the three fields below and contrast and sleep */
    uint8_t sensor_contrast;   /**< the contrast of the last light level */
    int brightness_override;   /**< 0 to 100, or 255: automatic */
    uint32_t sleep_holders;
    /** draw_buffer holds a conversion not yet handed to send_buffer. A Draw whose conversion an
     *  earlier swap already took must not swap again: that would hand back the older frame. */
    bool draw_pending;
    bool draw_ok; /**< the controller took the last frame (a failure is logged once a run) */
};

/** The contrast of a fixed brightness: 1 at 0 %, 59 at 50 %, 118 at 100 % and above. */
uint8_t back_display_contrast_fixed(int brightness);

/** The contrast of a light level (above 10 counts as 10): 7 at 0 up to 118 at 10. */
uint8_t back_display_contrast_auto(uint8_t light_level);

/** The frame conversion alone (under buffers_mutex, without the Draw event). */
void back_display_convert(BackDisplaySrv* display, const uint8_t* frame);

/* The settings: the key "brightness" of the application's "/data/config.json". */
#define BACK_DISPLAY_CONFIG_PATH "/data/config.json"
#define BACK_DISPLAY_CONFIG_KEY_BRIGHTNESS "brightness"

/** The stored brightness of the calling thread's application, or `default_value` (which is then
 *  stored). */
int32_t back_display_config_read_brightness(int32_t default_value);
/** Stores the brightness for the calling thread's application. */
void back_display_config_write_brightness(int32_t brightness);
/** The tests' stand-in only: what is stored for application `appid` (false when nothing;
 *  `writes` counts the stores). */
bool back_display_config_peek(const char* appid, int32_t* brightness, uint32_t* writes);

#ifdef __cplusplus
}
#endif
