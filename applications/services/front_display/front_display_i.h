/**
 * @file front_display_i.h
 * The front display service's object and messages, and what it needs of modules that join it
 * later (front_display_seam.h).
 */
#pragma once

#include "front_display.h"
#include "front_display_driver.h"

#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/pubsub.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_QUEUE_SIZE 8U
#define FRONT_DISPLAY_POWER_SETTLE_MS 50U
#define FRONT_DISPLAY_START_SETTLE_MS 5U

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
} FrontDisplayMessageType;

typedef struct {
    TovuApiLock api_lock; /**< only for Draw */
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer;
        uint8_t brightness;
    };
} FrontDisplayMessage;

struct FrontDisplaySrv {
    uint32_t sensor_level;   /**< the last light level, 0 to 10 */
    int brightness_override; /**< 0 to 100 percent, or 255: automatic */
    void* power;             /**< the power service */
    TovuEventLoop* event_loop;
    TovuMessageQueue* message_queue; /**< FRONT_DISPLAY_QUEUE_SIZE FrontDisplayMessage */
    TovuPubSub* light_sensor_pubsub;
    bool enabled;          /**< the LED driver and the scanning run */
    bool send_in_progress; /**< a frame transfer runs */
    bool need_update;      /**< last_frame holds a frame not yet sent */
    bool have_frame;       /**< last_frame holds a drawn frame */
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
    /** An On posted by the power-good interrupt waits in the queue (set there, cleared when
     *  the service takes it or the interrupt posts Off): the two edges of a drop that came and
     *  went before the line was read post one On between them. */
    volatile bool power_on_posted;
};

/** The hub callback of "light_sensor_events": an event of type 0 (level change) posts
 *  LightSensor with its level, waiting for room; other types are ignored. */
void front_display_light_sensor_callback(const void* message, void* context);

/** The power-good line's interrupt: high posts On (one for the edges that find it high while
 *  an On waits), low posts Off. */
void front_display_power_good_callback(void* context);

#ifdef __cplusplus
}
#endif
