// The timer indicator: an animated image whose width is animated during a transition. The
// width animation has the indicator as its variable; setting a state deletes it first, so a
// transition never loads its state after a newer one was set.

#include "timer_indicator_i.h"

#include "widget_i.h"

#include "tovu/core/check.h"

const TimerTransitionPreset timer_indicator_transition_presets[TimerIndicatorTransitionMax] = {
    {70, 40, 666},
};

namespace {

TimerIndicator* indicator_of(void* obj) { return static_cast<TimerIndicator*>(obj); }

lv_obj_t* indicator_obj(TimerIndicator* indicator) {
    tovu_check(indicator != nullptr);
    return &indicator->base.base.base;
}

void show_state(TimerIndicator* indicator, TimerIndicatorState state) {
    const char* path = indicator->sources.states[state];
    tovu_check(path != nullptr);
    lv_obj_set_width(indicator_obj(indicator), LV_SIZE_CONTENT);
    anim_image_set_source(&indicator->base, path); // plays all its frames in a loop
}

void width_exec(void* var, int32_t width) { lv_obj_set_width(indicator_obj(indicator_of(var)), width); }

// The transition has narrowed the indicator: the state it was started for is still the
// current one (a newer state deletes the animation).
void transition_completed(lv_anim_t* anim) {
    TimerIndicator* indicator = indicator_of(anim->var);
    show_state(indicator, indicator->state);
}

void run_transition(TimerIndicator* indicator, TimerIndicatorTransition transition) {
    const char* path = indicator->sources.transitions[transition];
    tovu_check(path != nullptr);
    const TimerTransitionPreset& preset = timer_indicator_transition_presets[transition];
    anim_image_set_source(&indicator->base, path);
    anim_image_set_loop(&indicator->base, false);
    lv_obj_set_width(indicator_obj(indicator), preset.start_width);

    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, indicator);
    lv_anim_set_exec_cb(&anim, width_exec);
    lv_anim_set_values(&anim, preset.start_width, preset.end_width);
    lv_anim_set_duration(&anim, preset.duration_ms);
    lv_anim_set_path_cb(&anim, lv_anim_path_custom_bezier3);
    lv_anim_set_bezier3_param(&anim, 307, 0, 307, 1024);
    lv_anim_set_completed_cb(&anim, transition_completed);
    lv_anim_start(&anim);
}

void timer_indicator_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    indicator_of(obj)->state = TimerIndicatorStateMax;
}

} // namespace

constinit const lv_obj_class_t timer_indicator_lvgl_class = widget_class({
    .base_class = &anim_image_lvgl_class,
    .constructor_cb = timer_indicator_lvgl_constructor,
    .name = "widget-timer-indicator",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(TimerIndicator),
});

TimerIndicator* timer_indicator_alloc(Widget* parent) {
    return indicator_of(widget_alloc_of_class(&timer_indicator_lvgl_class, parent));
}

void timer_indicator_free(TimerIndicator* indicator) { lv_obj_delete(indicator_obj(indicator)); }

Widget* timer_indicator_get_base(TimerIndicator* indicator) {
    indicator_obj(indicator);
    return &indicator->base.base;
}

void timer_indicator_set_anim_sources(TimerIndicator* indicator,
                                      const TimerIndicatorAnimSources* sources) {
    indicator_obj(indicator);
    tovu_check(sources != nullptr);
    indicator->sources = *sources;
}

void timer_indicator_set_state(TimerIndicator* indicator, TimerIndicatorState state) {
    indicator_obj(indicator);
    tovu_check(state < TimerIndicatorStateMax);
    lv_anim_delete(indicator, width_exec); // a running transition ends here
    TimerIndicatorState previous = indicator->state;
    indicator->state = state;
    if (previous == TimerIndicatorStateWorkBig && state == TimerIndicatorStateWork) {
        run_transition(indicator, TimerIndicatorTransitionOffToSimple);
    } else {
        show_state(indicator, state);
    }
}

AnimImage* timer_indicator_get_anim_image(TimerIndicator* indicator) {
    indicator_obj(indicator);
    return &indicator->base;
}
