// The application's preset tables: screen transitions, status lights, progress bar and timer
// indicator.

#include "dolv_i.h"

// Adjacent string literals are joined at compile time, so each path in the tables is one constant
// string and needs no buffer. The closing slash is needed because the file names follow directly.
#define DOLV_ANIMATIONS_PATH DOLV_ASSETS_PATH "animations/"

namespace {

// Builds a row whose shape comes from an animation file. Being constexpr, it lets the table be
// computed at compile time. The row keeps the bare pointer, so file_path must outlive the table,
// as string literals do.
constexpr TransitionOverlayPreset mask(TransitionOverlayBlendMode blend, uint32_t in_ms,
                                       uint32_t out_ms, TransitionOverlayEffect effect,
                                       const char* file_path) {
    // Starting from an empty preset leaves the fields that this type does not set, such as color,
    // at zero.
    TransitionOverlayPreset preset = {};
    preset.type = TransitionOverlayTypeMask;
    preset.blend_mode = blend;
    preset.timings = {.in_ms = in_ms, .out_ms = out_ms};
    preset.effect = effect;
    preset.file_path = file_path;
    return preset;
}

// Builds a row that passes through a plain colour. It needs no animation, so file_path stays null.
constexpr TransitionOverlayPreset color(Color color, uint32_t in_ms, uint32_t out_ms) {
    TransitionOverlayPreset preset = {};
    preset.type = TransitionOverlayTypeColor;
    preset.blend_mode = TransitionOverlayBlendModeNormal;
    preset.timings = {.in_ms = in_ms, .out_ms = out_ms};
    preset.effect = TransitionOverlayEffectNone;
    preset.color = color;
    return preset;
}

constexpr StatusLightsCommand static_color(uint8_t red, uint8_t green, uint8_t blue) {
    // The arguments come as red, green, blue, but the initialisers follow the order of the fields,
    // blue first. So static_color(10, 150, 5) gives r 10, g 150 and b 5.
    return {.preset = StatusLightsPresetStaticColor, .color = {.b = blue, .g = green, .r = red}};
}

} // namespace

// dolv_prepare_transition uses the type as the index, so the rows must stay in the order of
// DolvTransitionType. The two numbers are the times in and out: Select takes 100 ms in and 1000 ms
// out, 1.1 seconds together, while Default takes 200 ms each way through black.
const TransitionOverlayPreset dolv_transitions[DolvTransitionTypeMax] = {
    /* DolvTransitionTypeDefault */ color({.blue = 0, .green = 0, .red = 0}, 200, 200),
    /* DolvTransitionTypeAutomatic */ mask(TransitionOverlayBlendModeMultiply, 340, 340,
                                         TransitionOverlayEffectNone,
                                         DOLV_ANIMATIONS_PATH "transition_oval_72x16.anim"),
    /* DolvTransitionTypeSkip */ mask(TransitionOverlayBlendModeAdd, 250, 250,
                                    TransitionOverlayEffectNone,
                                    DOLV_ANIMATIONS_PATH "transition_skip_72x16.anim"),
    /* DolvTransitionTypeSelect */ mask(TransitionOverlayBlendModeAdd, 100, 1000,
                                      TransitionOverlayEffectPress,
                                      DOLV_ANIMATIONS_PATH "transition_select_72x16.anim"),
    /* DolvTransitionTypeWork */ mask(TransitionOverlayBlendModeAdd, 100, 1000,
                                    TransitionOverlayEffectPress,
                                    DOLV_ANIMATIONS_PATH "transition_select_red_72x16.anim"),
    /* DolvTransitionTypeRest */ mask(TransitionOverlayBlendModeAdd, 100, 1000,
                                    TransitionOverlayEffectPress,
                                    DOLV_ANIMATIONS_PATH "transition_select_green_72x16.anim"),
    /* DolvTransitionTypeWorkDone */ mask(TransitionOverlayBlendModeAdd, 134, 1000,
                                        TransitionOverlayEffectNone,
                                        DOLV_ANIMATIONS_PATH "transition_done_red_72x16.anim"),
    /* DolvTransitionTypeRestDone */ mask(TransitionOverlayBlendModeAdd, 134, 1000,
                                        TransitionOverlayEffectNone,
                                        DOLV_ANIMATIONS_PATH "transition_done_green_72x16.anim"),
};

// Indexed by DolvStatusLightsType. Off has a preset of its own instead of a black static colour;
// Work is red and Rest mostly green, both with a strongest channel of 150.
const StatusLightsCommand dolv_status_lights[DolvStatusLightsTypeMax] = {
    /* DolvStatusLightsTypeOff */ {.preset = StatusLightsPresetOff, .color = {.b = 0, .g = 0, .r = 0}},
    /* DolvStatusLightsTypeWork */ static_color(150, 0, 0),
    /* DolvStatusLightsTypeRest */ static_color(10, 150, 5),
};

// The troughs follow the colours of the status lights: dark red for work, a dark green with some
// blue for rest.
const ProgressBarPreset dolv_progress_bar[2] = {
    {.file_path = DOLV_ANIMATIONS_PATH "progress_bar_dolv_71x1.anim",
     .trough_color = {.blue = 0, .green = 0, .red = 74}},
    {.file_path = DOLV_ANIMATIONS_PATH "progress_bar_rest_71x1.anim",
     .trough_color = {.blue = 40, .green = 59, .red = 0}},
};

// The states are filled by position, so their order must match the indicator's states. The
// transitions are filled by index, and an entry not named there stays null.
const TimerIndicatorAnimSources dolv_indicator_anim_sources = {
    .states =
        {
            /* TimerIndicatorStateWork */ DOLV_ANIMATIONS_PATH "dolv_label_40x14.anim",
            /* TimerIndicatorStateRest */ DOLV_ANIMATIONS_PATH "rest_label_40x14.anim",
            /* TimerIndicatorStateWorkBig */ DOLV_ANIMATIONS_PATH "dolv_label_70x14.anim",
            /* TimerIndicatorStateRestBig */ DOLV_ANIMATIONS_PATH "rest_label_70x14.anim",
        },
    .transitions =
        {
            [TimerIndicatorTransitionOffToSimple] =
                DOLV_ANIMATIONS_PATH "dolv_label_transition_70x14.anim",
        },
};
