/**
 * @file timer_indicator_i.h
 * The timer indicator's instance (for the module and its tests).
 */
#pragma once

#include "timer_indicator.h"

#include "anim_image_i.h"

struct TimerIndicator {
    AnimImage base;
    TimerIndicatorAnimSources sources;
    TimerIndicatorState state; /**< Max until the first state is set */
};
