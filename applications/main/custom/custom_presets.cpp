// The custom status screen's preset tables: screen transitions, status lights and the timer
// indicator's animations.

#include "custom_i.h"

// Constant rows that the scenes reach by enum value: custom_prepare_transition and
// custom_set_status_lights index the first two tables after checking the type, and the status
// scene hands the third to its indicator by address. The rows carry no key of their own, so their
// order must follow the enums in custom_i.h.
#define CUSTOM_ANIMATIONS_PATH CUSTOM_ASSETS_PATH "animations/"

// Default covers the way back from the status screen, Select the way in. Fields a row leaves out
// are zero, so the colour row has a null file_path.
const TransitionOverlayPreset custom_transitions[CustomTransitionTypeMax] = {
    /* CustomTransitionTypeDefault */
    {.type = TransitionOverlayTypeColor,
     .blend_mode = TransitionOverlayBlendModeNormal,
     .timings = {.in_ms = 200, .out_ms = 200},
     .effect = TransitionOverlayEffectNone,
     .color = {.blue = 0, .green = 0, .red = 0}},
    /* CustomTransitionTypeSelect */
    {.type = TransitionOverlayTypeMask,
     .blend_mode = TransitionOverlayBlendModeAdd,
     .timings = {.in_ms = 100, .out_ms = 1000},
     .effect = TransitionOverlayEffectPress,
     .file_path = CUSTOM_ANIMATIONS_PATH "transition_select_72x16.anim"},
};

const StatusLightsCommand custom_status_lights[CustomStatusLightsTypeMax] = {
    /* CustomStatusLightsTypeOff */
    {.preset = StatusLightsPresetOff, .color = {.b = 0, .g = 0, .r = 0}},
    /* CustomStatusLightsTypeWork */
    {.preset = StatusLightsPresetStaticColor, .color = {.b = 0, .g = 0, .r = 150}},
};

// The literals join at compile time: the WorkBig entry becomes
// /ext/apps_assets/custom/animations/keepout_label_72x16.anim.
const TimerIndicatorAnimSources custom_indicator_anim_sources = {
    .states =
        {
            /* TimerIndicatorStateWork */ CUSTOM_ANIMATIONS_PATH "NULL_WORK",
            /* TimerIndicatorStateRest */ CUSTOM_ANIMATIONS_PATH "NULL_REST",
            /* TimerIndicatorStateWorkBig */ CUSTOM_ANIMATIONS_PATH "keepout_label_72x16.anim",
            /* TimerIndicatorStateRestBig */ CUSTOM_ANIMATIONS_PATH "NULL_REST_BIG",
        },
    .transitions =
        {
            [TimerIndicatorTransitionOffToSimple] =
                CUSTOM_ANIMATIONS_PATH "custom_label_transition_70x14.anim",
        },
};
