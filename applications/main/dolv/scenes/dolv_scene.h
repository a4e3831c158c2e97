/**
 * @file dolv_scene.h
 * The scenes of the interval timer application, one `Scene` constant each, gathered in the
 * table dolv_scenes (dolv_scenes.cpp) in the order of DolvAppSceneId. A scene's handlers get the
 * application (DolvApp, dolv_i.h) as their context.
 */
#pragma once

#include "dolv_i.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Scene dolv_scene_start;
extern const Scene dolv_scene_overview;
extern const Scene dolv_scene_timer;
extern const Scene dolv_scene_next;
extern const Scene dolv_scene_progress;
extern const Scene dolv_scene_setup;
extern const Scene dolv_scene_setup_timer;
extern const Scene dolv_scene_setup_theme;

#ifdef __cplusplus
}
#endif
