/**
 * @file scene_manager.h
 * Scenes of an application: each screen is a scene (three handlers and the size of a private
 * data block), and the manager keeps the stack of scenes the application walked through. Every
 * switch calls the exit handler of the scene being left, changes the stack, then calls the enter
 * handler of the scene now on top.
 *
 * The manager has no lock: an application uses its manager from its own thread only. Scenes
 * build their widgets themselves, under the GUI lock.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2, /**< reserved: nothing sends it */
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event; /**< the custom event id; 0 for Back */
} SceneManagerEvent;

typedef void (*SceneEnterCallback)(void* context);
typedef void (*SceneExitCallback)(void* context);
/** Returns true when the scene consumed the event. */
typedef bool (*SceneEventCallback)(const SceneManagerEvent* event, void* context);

/** One row of an application's scene table. */
typedef struct {
    SceneEnterCallback enter_callback;
    SceneExitCallback exit_callback;
    SceneEventCallback event_callback;
    size_t data_size; /**< bytes of the scene's private data block; 0 for none */
} Scene;

/** An application's table is an array of these, one per scene id (the id is the index). */
typedef const Scene* const SceneArray;

/** A scene's private data block. */
typedef void SceneData;

typedef struct SceneManager SceneManager;

/** A manager over `scene_count` scenes of `scenes` (borrowed), with an empty stack. Each scene's
 *  data block is allocated now, zero-filled, and lives as long as the manager. A null table or
 *  a count of 0 halts. */
SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context);

/** Exits the current scene (if any), then frees the stack, the data blocks and the manager. */
void scene_manager_free(SceneManager* scene_manager);

/** Exits the current scene (if any), pushes `scene_id` and enters it. An id not below the scene
 *  count halts. */
void scene_manager_next_scene(SceneManager* scene_manager, uint32_t scene_id);

/** Exits and pops the current scene, then enters the one below. False when the stack was or
 *  became empty (no enter handler is called then). */
bool scene_manager_previous_scene(SceneManager* scene_manager);

/** Exits and pops the current scene, cuts the stack back to the topmost entry `scene_id` below
 *  it and enters that scene again. The scenes cut off are not exited. The id must stand below
 *  the current scene: otherwise the system halts. False only when there is no current scene. */
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* scene_manager,
                                                       uint32_t scene_id);

/** The current scene's answer to {Custom, event}; false when there is no current scene. */
bool scene_manager_handle_custom_event(SceneManager* scene_manager, uint32_t event);

/** {Back, 0} to the current scene; when it does not consume it, goes to the previous scene. */
bool scene_manager_handle_back_event(SceneManager* scene_manager);

/** The id on top of the stack; an empty stack halts. */
uint32_t scene_manager_get_current_scene_id(SceneManager* scene_manager);

/** The current scene's table row, or null when the stack is empty. */
const Scene* scene_manager_get_current_scene(SceneManager* scene_manager);

/** The current scene's data block (null for a scene without one); an empty stack halts. */
SceneData* scene_manager_get_current_scene_data(SceneManager* scene_manager);

#ifdef __cplusplus
}
#endif
