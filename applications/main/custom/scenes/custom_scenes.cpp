// The scene table of the custom status screen, indexed by CustomAppSceneId.

#include "custom_scene.h"

const SceneArray custom_scenes[CustomAppSceneIdMax] = {
    &custom_scene_start,        // CustomAppSceneIdStart
    &custom_scene_timer,        // CustomAppSceneIdTimer
    &custom_scene_setup,        // CustomAppSceneIdSetup
    &custom_scene_setup_theme,  // CustomAppSceneIdSetupTheme
};
