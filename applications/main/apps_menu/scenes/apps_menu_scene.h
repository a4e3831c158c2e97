/**
 * @file apps_menu_scene.h
 * The scenes of the applications menu, one `Scene` constant each, gathered in the table
 * apps_menu_scenes (apps_menu_scenes.cpp) in the order of AppsMenuSceneId. A scene's handlers
 * get the application (AppsMenu, apps_menu_i.h) as their context.
 */
#pragma once

#include "apps_menu_i.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Scene apps_menu_scene_start;
extern const Scene apps_menu_scene_main;

#ifdef __cplusplus
}
#endif
