/*
 * Turns raw reports and injected keys into timed key events. The link's callback and the injection
 * functions run on other threads and only set press and release bits on the service's event loop;
 * the service thread turns the bits into events, runs a press timer for each key and publishes on
 * the hub. Once the loop runs, the key states and the absolute state are touched by the service
 * thread alone, so they carry no lock. A caller that wants the absolute state sends a request
 * through a queue and waits for the reply.
 */
#include "input_i.h"

#include "intercom.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/record.h"

#include <stdlib.h>
#include <string.h>

static_assert(sizeof(InputEvent) == 8, "an event is 8 bytes");
static_assert(sizeof(InputCommonEvent) == 4, "a report is 4 bytes");
static_assert(sizeof(InputAbsoluteState) == 2, "the absolute state is 2 bytes");
// Twelve keys take 24 bits: presses 0 to 11, releases 12 to 23.
static_assert(2U * InputKeyMAX <= 32U, "press and release bits of every key fit the custom events");

// Indexed by the key's value, so the order must follow InputKey.
static const char* const input_key_names[InputKeyMAX] = {
    "InputKeyUp",     "InputKeyDown", "InputKeyRight", "InputKeyLeft",
    "InputKeyOk",     "InputKeyBack", "InputKeyStart", "InputKeyDolv",
    "InputKeyStatus", "InputKeyOff",  "InputKeyApps",  "InputKeySettings",
};

static const char* const input_type_names[InputTypeMAX] = {
    "InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong", "InputTypeRepeat",
};

const char* input_get_key_name(InputKey key) {
    if ((unsigned)key >= InputKeyMAX) {
        tovu_crash(NULL);
    }
    return input_key_names[key];
}

const char* input_get_type_name(InputType type) {
    if ((unsigned)type >= InputTypeMAX) {
        tovu_crash(NULL);
    }
    return input_type_names[type];
}

// ---- Injected keys (any thread) ----------------------------------------------------------------

static void input_raise(Input* input, InputKey key, uint32_t events) {
    tovu_check(input != NULL);
    tovu_check((unsigned)key < InputKeyMAX);
    tovu_event_loop_set_custom_event(input->event_loop, events);
}

void input_key_press(Input* input, InputKey key) {
    input_raise(input, key, INPUT_EVENT_PRESS(key));
}

void input_key_release(Input* input, InputKey key) {
    input_raise(input, key, INPUT_EVENT_RELEASE(key));
}

void input_key_toggle(Input* input, InputKey key) {
    // Both bits go in one call, and the service handles a key's press before its release. For Ok,
    // key 4, they are bits 4 and 16.
    input_raise(input, key, INPUT_EVENT_PRESS(key) | INPUT_EVENT_RELEASE(key));
}

// ---- Reports from the co-processor (the link's receive thread) ---------------------------------

static void input_intercom_callback(const uint8_t* data, size_t size, void* context) {
    Input* input = static_cast<Input*>(context);
    if (size != sizeof(InputCommonEvent)) {
        return;
    }
    // The report comes from outside: its bytes are checked as numbers before any of them is taken
    // as one of the report's enumerations.
    const uint8_t device = data[0];
    const uint8_t value = data[2];
    const uint8_t action = data[3];
    switch (device) {
        case InputDeviceButton: {
            if (value > InputButtonStart) {
                return;
            }
            InputKey key = InputKey(unsigned(InputKeyOk) + value);
            tovu_event_loop_set_custom_event(input->event_loop, action == InputActionPress
                                                                    ? INPUT_EVENT_PRESS(key)
                                                                    : INPUT_EVENT_RELEASE(key));
            break;
        }
        case InputDeviceSwitch: {
            if (value > InputSwitchPositionSettings) {
                return;
            }
            InputKey key = InputKey(unsigned(InputKeyDolv) + value);
            // The switch reports a position and no release, so each report becomes a full click.
            // Position 3 gives key 10, Apps.
            tovu_event_loop_set_custom_event(input->event_loop,
                                             INPUT_EVENT_PRESS(key) | INPUT_EVENT_RELEASE(key));
            break;
        }
        case InputDeviceEncoder: {
            // Low byte first: 0xFF, 0xFF is -1 and gives Down; 0x02, 0x00 is 2 and gives Up. Only
            // the sign counts: a larger step is still one click.
            const int16_t delta = int16_t(uint16_t(value) | uint16_t(action) << 8);
            InputKey key = delta > 0 ? InputKeyUp : InputKeyDown;
            tovu_event_loop_set_custom_event(input->event_loop,
                                             INPUT_EVENT_PRESS(key) | INPUT_EVENT_RELEASE(key));
            break;
        }
        default:
            break;
    }
}

// ---- Events (service thread) -------------------------------------------------------------------

static void input_update_absolute_state(Input* input, const InputEvent* event) {
    InputKey key = event->key;
    if (key >= InputKeyOk && key <= InputKeyStart) {
        // Keys 4 to 6 map to bits 0 to 2, as in InputButtonMask: Start gives 1 << 2 = 4. Injected
        // presses change the mask too, since they arrive as the same bits.
        uint8_t bit = uint8_t(1U << (key - InputKeyOk));
        uint8_t buttons = uint8_t(input->absolute_state.buttons);
        if (event->type == InputTypePress) {
            buttons |= bit;
        } else if (event->type == InputTypeRelease) {
            buttons &= uint8_t(~bit);
        }
        input->absolute_state.buttons = InputButtonMask(buttons);
    } else if (key >= InputKeyDolv && key <= InputKeySettings && event->type == InputTypePress) {
        input->absolute_state.switch_position = InputSwitchPosition(key - InputKeyDolv);
    }
}

static void input_publish(Input* input, InputPinState* pin, InputType type) {
    InputEvent event = {pin->key, type, 0, pin->sequence};
    if (type == InputTypePress || type == InputTypeRelease) {
        input_update_absolute_state(input, &event);
    }
    tovu_pubsub_publish(input->event_pubsub, &event);
}

static void input_press_timer_callback(void* context) {
    InputPinState* pin = static_cast<InputPinState*>(context);
    // A stop takes effect at the loop's next pass: a tick that falls due in the pass that
    // handled the release still runs, and must not count towards the next press.
    pin->press_counter++;
    if (pin->press_counter == INPUT_LONG_PRESS_COUNTS) {
        // The first tick, at 150 ms, counts 1 and publishes nothing; the second, at 300 ms, gives
        // Long.
        input_publish(pin->input, pin, InputTypeLong);
    } else if (pin->press_counter > INPUT_LONG_PRESS_COUNTS) {
        // Falling back to 2 lets each later tick reach 3 and repeat, and keeps the one-byte
        // counter from wrapping.
        pin->press_counter = INPUT_LONG_PRESS_COUNTS;
        input_publish(pin->input, pin, InputTypeRepeat);
    }
}

static void input_custom_event_callback(uint32_t events, void* context) {
    Input* input = static_cast<Input*>(context);
    // Bits carry no order of arrival: keys handled in one pass go by key number, and within a key
    // the press comes first, which is what makes a click out of two bits.
    for (unsigned k = 0; k < InputKeyMAX; ++k) {
        InputPinState* pin = &input->pin_states[k];
        if (events & INPUT_EVENT_PRESS(k)) {
            pin->sequence = ++input->sequence;
            pin->held = true;
            tovu_event_loop_timer_start(pin->press_timer, INPUT_PRESS_TICK_MS);
            input_publish(input, pin, InputTypePress);
        }
        // A release of a key that is not held (a stray report, or a release injected twice)
        // has no press to end: it would otherwise give a Short and a Release under the
        // previous press's number.
        if ((events & INPUT_EVENT_RELEASE(k)) && pin->held) {
            tovu_event_loop_timer_stop(pin->press_timer);
            // Decided before the counter is cleared: a release after 200 ms finds 1 and gives
            // Short; after Long it finds 2 and gives none.
            if (pin->press_counter < INPUT_LONG_PRESS_COUNTS) {
                input_publish(input, pin, InputTypeShort);
            }
            pin->press_counter = 0;
            pin->held = false;
            input_publish(input, pin, InputTypeRelease);
        }
    }
}

// ---- Requests ----------------------------------------------------------------------------------

static void input_request_callback(TovuEventLoopObject object, void* context) {
    Input* input = static_cast<Input*>(context);
    tovu_check(object == input->request_queue);
    InputRequest* request = NULL;
    // No wait: the loop calls this because a request is queued, and blocking here would hold up
    // every key.
    tovu_check(tovu_message_queue_get(input->request_queue, &request, 0) == TovuStatusOk);
    tovu_check(request != NULL);
    if (request->type != InputRequestTypeGetAbsState) {
        tovu_crash(NULL);
    }
    request->abs_state = input->absolute_state;
    // Must come last: the request is on the waiting caller's stack and may be gone once the lock
    // opens.
    api_lock_unlock(request->lock);
}

// On the service thread this would wait for a reply that the same thread has to give.
InputAbsoluteState input_get_absolute_state(Input* input) {
    tovu_check(input != NULL);
    tovu_delay_ms(INPUT_ABSOLUTE_STATE_DELAY_MS);
    InputRequest request = {};
    request.type = InputRequestTypeGetAbsState;
    request.lock = api_lock_alloc_locked();
    InputRequest* pointer = &request;
    // The queue carries pointers, so the pointer's address is passed. The request itself stays on
    // this stack, valid because the function waits below until it is answered.
    tovu_check(tovu_message_queue_put(input->request_queue, &pointer, TovuWaitForever) ==
               TovuStatusOk);
    api_lock_wait_unlock_and_free(request.lock);
    return request.abs_state;
}

// ---- Service -----------------------------------------------------------------------------------

int32_t input_srv(void* context) {
    (void)context;
    // Zeroed memory means no key held, press number 0, no button in the mask and the switch at
    // Dolv.
    Input* input = static_cast<Input*>(calloc(1, sizeof(Input)));
    tovu_check(input != NULL);
    input->event_pubsub = tovu_pubsub_alloc();
    input->event_loop = tovu_event_loop_alloc();
    input->request_queue =
        tovu_message_queue_alloc(INPUT_REQUEST_QUEUE_SIZE, sizeof(InputRequest*));
    tovu_event_loop_subscribe_message_queue(input->event_loop, input->request_queue,
                                            TovuEventLoopEventIn, input_request_callback, input);
    tovu_record_create(RECORD_INPUT_EVENTS, input->event_pubsub);

    for (unsigned k = 0; k < InputKeyMAX; ++k) {
        InputPinState* pin = &input->pin_states[k];
        // Each timer gets its own key state as context; the back pointer set below takes the
        // callback to the service.
        pin->press_timer = tovu_event_loop_timer_alloc(
            input->event_loop, input_press_timer_callback, TovuEventLoopTimerTypePeriodic, pin);
        pin->key = InputKey(k);
        pin->press_counter = 0;
        pin->input = input;
    }
    tovu_event_loop_set_custom_event_callback(input->event_loop, input_custom_event_callback,
                                              input);

    Intercom* intercom = static_cast<Intercom*>(tovu_record_open(RECORD_INTERCOM));
    intercom_set_rx_callback(intercom, IntercomChannelInput, input_intercom_callback, input);
    // Created after the loop's callback is set, because a client that opens it may inject keys at
    // once.
    tovu_record_create(RECORD_INPUT, input);
    input_log_start(input); // debug mode only

    tovu_event_loop_run(input->event_loop);
    tovu_crash("InputSrv loop returned");
    return 0;
}
