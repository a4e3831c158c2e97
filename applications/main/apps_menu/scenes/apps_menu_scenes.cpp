// The scene table of the applications menu, indexed by AppsMenuSceneId.

#include "apps_menu_scene.h"

const SceneArray apps_menu_scenes[AppsMenuSceneIdMax] = {
    &apps_menu_scene_start, // AppsMenuSceneIdStart
    &apps_menu_scene_main,  // AppsMenuSceneIdMain
};
