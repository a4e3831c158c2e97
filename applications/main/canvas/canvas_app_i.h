// The canvas application's object and its parts, for the application and its tests.
#pragma once

#include "canvas_app.h"

#include "image.h"
#include "label.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/mutex.h"

/** What an element's lifetime timer knows: the canvas and the canvas's own copy of the id. */
typedef struct {
    CanvasApp* canvas;
    char* id;
} CanvasWidgetTimeoutContext;

/** One element shown. */
typedef struct {
    TovuEventLoopTimer* timeout_timer;              /**< one-shot, or none */
    CanvasWidgetTimeoutContext* timeout_context;    /**< made with its first lifetime */
    CanvasElementType type;
    union {
        Image* image;
        Label* text;
    };
    size_t image_bytes; /**< the decoded picture's memory (images) */
} CanvasWidget;

/** The elements shown, by id: keys are the canvas's copies, hashed (FNV-1a) and compared as
 *  texts; at most CANVAS_WIDGETS_MAX. */
typedef struct {
    struct Entry {
        char* key;
        uint32_t hash;
        CanvasWidget value;
    } entries[CANVAS_WIDGETS_MAX];
    size_t count;
} CanvasWidgetsDict;

typedef enum : uint8_t {
    CanvasAppEventExit = 0,
    CanvasAppEventSetTimeout = 1,
} CanvasAppEventType;

/** A message of the application's queue; a SetTimeout owns its copy of the id. */
typedef struct {
    CanvasAppEventType type;
    char* element_id;
    uint32_t timeout_value; /**< seconds */
} CanvasAppQueueEvent;

/** The depth of the application's queue. */
#define CANVAS_APP_QUEUE_DEPTH 16U

struct CanvasApp {
    TovuEventLoop* event_loop;
    TovuMessageQueue* event_queue;
    TovuMutex* widget_list_mutex; /**< guards widgets; taken before the GUI lock */
    Gui* gui;
    CanvasWidgetsDict widgets;
    TovuString* app_id; /**< the owner; empty until the first call */
};

/** In the application's thread: the object, its loop, queue and mutex, its input callback on
 *  the Main layer. */
CanvasApp* canvas_app_alloc(void);
/** In the application's thread, its loop stopped: every element, then the object. */
void canvas_app_free(CanvasApp* canvas);
