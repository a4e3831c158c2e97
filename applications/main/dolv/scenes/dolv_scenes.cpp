// The scene table of the interval timer application, indexed by DolvAppSceneId.

#include "dolv_scene.h"

const SceneArray dolv_scenes[DolvAppSceneIdMax] = {
    &dolv_scene_start,       // DolvAppSceneIdStart
    &dolv_scene_overview,    // DolvAppSceneIdOverview
    &dolv_scene_timer,       // DolvAppSceneIdTimer
    &dolv_scene_next,        // DolvAppSceneIdNext
    &dolv_scene_progress,    // DolvAppSceneIdProgress
    &dolv_scene_setup,       // DolvAppSceneIdSetup
    &dolv_scene_setup_timer, // DolvAppSceneIdSetupTimer
    &dolv_scene_setup_theme, // DolvAppSceneIdSetupTheme
};
