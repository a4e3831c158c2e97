/**
 * @file custom_scene.h
 * The scenes of the custom status screen, one `Scene` constant each, gathered in the table
 * custom_scenes (custom_scenes.cpp) in the order of CustomAppSceneId. A scene's handlers get
 * the application (CustomApp, custom_i.h) as their context.
 */
#pragma once

#include "custom_i.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Scene custom_scene_start;
extern const Scene custom_scene_timer;
extern const Scene custom_scene_setup;
extern const Scene custom_scene_setup_theme;

#ifdef __cplusplus
}
#endif
