// Stand-ins of the scenes whose screens are not built yet: each enters and exits without a
// widget and takes every event, so that Back never ends the application (it never ends by
// itself). A scene that gets built replaces its row here with a file of its own.

#include "dolv_scene.h"

namespace {

void dolv_scene_stand_in_on_enter(void* context) {
    (void)context;
}

void dolv_scene_stand_in_on_exit(void* context) {
    (void)context;
}

bool dolv_scene_stand_in_on_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    return true;
}

constexpr Scene dolv_scene_stand_in = {
    .enter_callback = dolv_scene_stand_in_on_enter,
    .exit_callback = dolv_scene_stand_in_on_exit,
    .event_callback = dolv_scene_stand_in_on_event,
    .data_size = 0,
};

} // namespace

const Scene dolv_scene_start = dolv_scene_stand_in;
const Scene dolv_scene_overview = dolv_scene_stand_in;
const Scene dolv_scene_timer = dolv_scene_stand_in;
const Scene dolv_scene_next = dolv_scene_stand_in;
const Scene dolv_scene_progress = dolv_scene_stand_in;
const Scene dolv_scene_setup = dolv_scene_stand_in;
const Scene dolv_scene_setup_timer = dolv_scene_stand_in;
const Scene dolv_scene_setup_theme = dolv_scene_stand_in;
