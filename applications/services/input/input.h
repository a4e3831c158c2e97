/**
 * @file input.h
 * The input service: the key reports that the co-processor sends on the link's input channel
 * become key events.
 *
 * The device has three buttons (OK, Back, Start), an encoder whose steps act as Up and Down,
 * and a five-position mode switch, whose positions are the keys Dolv to Settings. The service
 * "InputSrv" publishes Press, Release, Short, Long and Repeat events on its hub (record
 * "input_events") and keeps the absolute state of the buttons and the switch (record "input").
 * Other code injects key presses with input_key_press, input_key_release and input_key_toggle.
 *
 * A key held for less than 300 ms gives Press, Short, Release; held longer it gives Press, Long
 * at 300 ms, Repeat every 150 ms after that, and Release. Every event of one press carries the
 * press's sequence number.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INPUT "input"
#define RECORD_INPUT_EVENTS "input_events"

typedef enum __attribute__((packed)) {
    InputKeyUp = 0,
    InputKeyDown = 1,
    InputKeyRight = 2, /**< never produced by the hardware */
    InputKeyLeft = 3,  /**< never produced by the hardware */
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyStart = 6,
    InputKeyDolv = 7, /**< Dolv to Settings: the mode switch's five positions */
    InputKeyStatus = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
} InputKey;

typedef enum __attribute__((packed)) {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

/** One key event. Consumers often test key and type together as key + 256 x type. */
typedef struct {
    InputKey key;
    InputType type;
    uint8_t sequence_source; /**< always 0 */
    uint32_t
        sequence_number; /**< the press this event belongs to, the same from Press to Release */
} InputEvent;

/* The co-processor's 4-byte report on the input channel. */

typedef enum __attribute__((packed)) {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
} InputDevice;

typedef enum __attribute__((packed)) {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
} InputButton;

/** Every non-zero action counts as a release. */
typedef enum __attribute__((packed)) {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

typedef enum __attribute__((packed)) {
    InputSwitchPositionDolv = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
} InputSwitchPosition;

typedef struct __attribute__((packed)) {
    InputDevice device;
    uint8_t padding;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            InputButton button;
            InputAction action;
        };
        InputSwitchPosition switch_position;
        int16_t encoder_delta; /**< little-endian */
    };
} InputCommonEvent;

/** A bit is set while its button is held. */
typedef enum __attribute__((packed)) {
    InputButtonMaskOk = 1,
    InputButtonMaskBack = 2,
    InputButtonMaskStart = 4,
} InputButtonMask;

typedef struct {
    InputButtonMask buttons;
    InputSwitchPosition switch_position; /**< of the last switch report; 0 before any */
} InputAbsoluteState;

typedef struct Input Input;

/** Any thread: a press of `key`. */
void input_key_press(Input* input, InputKey key);

/** Any thread: a release of `key`. */
void input_key_release(Input* input, InputKey key);

/** Any thread: a full click of `key` (Press, Short, Release). */
void input_key_toggle(Input* input, InputKey key);

/** The buttons held and the switch position. Waits 700 ms first, then asks the service. Not
 *  from the service's own thread. */
InputAbsoluteState input_get_absolute_state(Input* input);

/** "InputKeyUp" ... "InputKeySettings"; any other value halts. */
const char* input_get_key_name(InputKey key);

/** "InputTypePress" ... "InputTypeRepeat"; any other value halts. */
const char* input_get_type_name(InputType type);

#ifdef __cplusplus
}

/** Entry of the service thread "InputSrv" (a services-table row, C++ linkage). */
int32_t input_srv(void* context);
#endif
