/**
 * @file event_loop_link.h
 * The link every subscribable object carries, through which an event loop watching it learns
 * that the object changed.
 */
#pragma once

#include "tovu/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TovuEventLoopItem TovuEventLoopItem;

/** Event-loop directions and flags. */
typedef enum {
    TovuEventLoopEventIn = 0x00000001U,  /**< ready to read: messages, bytes, count, flags */
    TovuEventLoopEventOut = 0x00000002U, /**< ready to write: space, not all flags set */
    TovuEventLoopEventMask = 0x00000003U,

    TovuEventLoopEventFlagEdge = 0x00000004U,
    TovuEventLoopEventFlagOnce = 0x00000008U,
    TovuEventLoopEventFlagMask = 0xFFFFFFFCU,

    TovuEventLoopEventReserved = 0xFFFFFFFFU,
} TovuEventLoopEvent;

typedef struct {
    TovuEventLoopItem* item_in;
    TovuEventLoopItem* item_out;
} TovuEventLoopLink;

/** What an event loop needs of a type of subscribable object. */
typedef struct {
    TovuEventLoopLink* (*get_link)(void* object);
    bool (*get_level)(void* object, TovuEventLoopEvent event);
} TovuEventLoopContract;

/** Tells the subscriber of that direction (if any) that the object changed. */
void tovu_event_loop_link_notify(TovuEventLoopLink* link, TovuEventLoopEvent event);

#ifdef __cplusplus
}
#endif
