/**
 * @file matter.h
 * The two virtual on/off switches that the co-processor exposes over Matter, mirrored by the
 * service "MatterSrv" (record "matter"): this firmware sets them, and learns of changes made on
 * the Matter side, which it announces on its hub.
 *
 * The calls wait for the service, never for the link: the service stores each switch's newest
 * state (and a factory reset) and sends it once the link takes it.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovu/core/event_flag.h"
#include "tovu/core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_MATTER "matter"

/* The enumerations of the frames are one byte wide with a fixed type, so that whatever byte the
 * link brings is a value of them (to be checked before use). */
typedef enum : uint8_t {
    MatterIntercomFrameTypeUpdate = 0,  /**< co-processor: a switch changed on the Matter side */
    MatterIntercomFrameTypeRequest = 1, /**< this firmware: set a switch */
    MatterIntercomFrameTypeReset = 2,   /**< this firmware: a Matter factory reset */
} MatterIntercomFrameType;

typedef enum : uint8_t {
    MatterVirtualDeviceSwitch1 = 0,
    MatterVirtualDeviceSwitch2 = 1,
} MatterVirtualDevice;

#define MATTER_VIRTUAL_DEVICE_COUNT 2

typedef struct __attribute__((packed)) {
    MatterVirtualDevice device;
    uint8_t bool_val; /**< 0 off, 1 on */
} MatterVirtualDeviceState;

/** A frame on the link's Matter channel, both ways. */
typedef struct __attribute__((packed)) {
    MatterIntercomFrameType type;
    MatterVirtualDeviceState state;
} MatterIntercomFrame;

typedef enum __attribute__((packed)) {
    MatterEventTypeStateUpdate = 0,
} MatterEventType;

/** On the hub: a switch changed on the Matter side. */
typedef struct __attribute__((packed)) {
    MatterEventType type;
    struct __attribute__((packed)) {
        MatterVirtualDeviceState new_state;
    } update;
} MatterEvent;

typedef enum __attribute__((packed)) {
    MatterApiRequestTypeGetState = 0,
    MatterApiRequestTypeSetState = 1,
    MatterApiRequestTypeReset = 2,
} MatterApiRequestType;

typedef struct {
    TovuApiLock lock;
    MatterApiRequestType type;
    MatterVirtualDevice device;
    MatterVirtualDeviceState state;
} MatterApiRequest;

typedef struct MatterSrv MatterSrv;

/** The stored state of that switch (no link traffic). */
MatterVirtualDeviceState matter_get_state(MatterSrv* matter, MatterVirtualDevice device);

/** Stores the state of the switch it names and has it sent to the co-processor. */
void matter_set_state(MatterSrv* matter, MatterVirtualDeviceState state);

/** Has a Matter factory reset sent to the co-processor; the stored states stay. */
void matter_factory_reset(MatterSrv* matter);

/** The hub of MatterEvent messages; callbacks run in the service's thread. */
TovuPubSub* matter_get_pubsub(MatterSrv* matter);

#ifdef __cplusplus
}

/** Entry of the service thread "MatterSrv" (a services-table row). */
int32_t matter_srv(void* context);
#endif
