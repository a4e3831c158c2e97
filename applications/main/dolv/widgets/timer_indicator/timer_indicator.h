/**
 * @file timer_indicator.h
 * The timer indicator: an animated image showing the state of the interval timer, one looping
 * ".anim" file a state. Going from the big work label (the Infinite timer) to the small one (a
 * countdown) plays a transition file while the widget narrows from 70 to 40 pixels in 666 ms; a
 * state set meanwhile ends the transition and shows at once.
 *
 * The indicator is as large as its content. All operations are called under the GUI lock; a
 * null indicator halts.
 */
#pragma once

#include <stdint.h>

#include "anim_image.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimerIndicator TimerIndicator;

typedef enum __attribute__((packed)) {
    TimerIndicatorStateWork = 0,
    TimerIndicatorStateRest = 1,
    TimerIndicatorStateWorkBig = 2,
    TimerIndicatorStateRestBig = 3,
    TimerIndicatorStateMax = 4,
} TimerIndicatorState;

typedef enum __attribute__((packed)) {
    TimerIndicatorTransitionOffToSimple = 0,
    TimerIndicatorTransitionMax = 1,
} TimerIndicatorTransition;

/** The ".anim" files: one looping animation a state and the transitions (kept by pointer). */
typedef struct {
    const char* states[TimerIndicatorStateMax];
    const char* transitions[TimerIndicatorTransitionMax];
} TimerIndicatorAnimSources;

typedef struct {
    int32_t start_width;
    int32_t end_width;
    uint32_t duration_ms;
} TimerTransitionPreset;

/** By transition: OffToSimple narrows from 70 to 40 pixels in 666 ms. */
extern const TimerTransitionPreset timer_indicator_transition_presets[TimerIndicatorTransitionMax];

/** The class "widget-timer-indicator" (base anim_image_lvgl_class), as large as its content. */
extern const lv_obj_class_t timer_indicator_lvgl_class;

/** Creates the indicator under `parent` (null halts), with no state yet. */
TimerIndicator* timer_indicator_alloc(Widget* parent);
void timer_indicator_free(TimerIndicator* indicator);
Widget* timer_indicator_get_base(TimerIndicator* indicator);

/** Copies the file paths (null halts). */
void timer_indicator_set_anim_sources(TimerIndicator* indicator,
                                      const TimerIndicatorAnimSources* sources);
/** Shows the state's animation, through the transition from WorkBig to Work; a state above
 *  RestBig, or a state whose file path is not set, halts. */
void timer_indicator_set_state(TimerIndicator* indicator, TimerIndicatorState state);
/** The underlying animated image (to stop and start it). */
AnimImage* timer_indicator_get_anim_image(TimerIndicator* indicator);

#ifdef __cplusplus
}
#endif
