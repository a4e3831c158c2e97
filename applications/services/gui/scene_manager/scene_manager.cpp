// The scene manager: a stack of scene ids over the application's table, and the handler order
// of every switch (exit of the scene left, stack change, enter of the scene on top).

#include "scene_manager.h"

#include "tovu/core/check.h"

#include <stdlib.h>

namespace {

// The stack of scene ids: a growable array whose last element is the current scene.
struct SceneIdStack_t {
    // Null until the first push: the manager is zero-filled by calloc, so a new stack is empty and
    // owns no memory.
    uint32_t* ids;
    size_t size;
    // Entries the array has room for. Popping lowers size alone, so the capacity stays at the
    // deepest growth until the manager is freed.
    size_t capacity;
};

void stack_push(SceneIdStack_t* stack, uint32_t id) {
    if (stack->size == stack->capacity) {
        // Doubling from 4 gives 4, 8, 16 and so on: the fifth push grows the array to 8. On a new
        // stack realloc gets a null pointer and acts as malloc.
        size_t capacity = stack->capacity ? stack->capacity * 2 : 4;
        stack->ids = static_cast<uint32_t*>(realloc(stack->ids, capacity * sizeof(uint32_t)));
        tovu_check(stack->ids);
        stack->capacity = capacity;
    }
    stack->ids[stack->size++] = id;
}

uint32_t stack_get(const SceneIdStack_t* stack, size_t index) {
    // Callers lean on this check for the empty stack: there size - 1 wraps to the largest size_t,
    // which fails here instead of reading outside the array.
    tovu_check(index < stack->size);
    return stack->ids[index];
}

} // namespace

struct SceneManager {
    const SceneArray* scenes;
    // Indexed by scene id like the table; null where the scene's data_size is 0. The manager owns
    // the blocks.
    SceneData** scene_data;
    uint32_t scene_count;
    SceneIdStack_t scene_id_stack;
    void* context;
};

namespace {

bool has_current(const SceneManager* manager) {
    return manager->scene_id_stack.size > 0;
}

uint32_t current_id(const SceneManager* manager) {
    return stack_get(&manager->scene_id_stack, manager->scene_id_stack.size - 1);
}

// Handlers left null in a table row are treated as doing nothing.
void enter_current(SceneManager* manager) {
    const Scene* scene = manager->scenes[current_id(manager)];
    if (scene->enter_callback) {
        scene->enter_callback(manager->context);
    }
}

// Has to run before the stack changes: the scene is found through the top entry, and a handler
// that asks for the current data still gets its own block.
void exit_current(SceneManager* manager) {
    const Scene* scene = manager->scenes[current_id(manager)];
    if (scene->exit_callback) {
        scene->exit_callback(manager->context);
    }
}

bool send_to_current(SceneManager* manager, SceneManagerEventType type, uint32_t event) {
    if (!has_current(manager)) {
        return false;
    }
    const Scene* scene = manager->scenes[current_id(manager)];
    if (!scene->event_callback) {
        return false;
    }
    // The event lives in this call's frame, so a handler must copy it to keep it beyond its
    // return.
    const SceneManagerEvent scene_event = {type, event};
    return scene->event_callback(&scene_event, manager->context);
}

} // namespace

SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context) {
    tovu_check(scenes);
    tovu_check(scene_count > 0);
    SceneManager* manager = static_cast<SceneManager*>(calloc(1, sizeof(SceneManager)));
    tovu_check(manager);
    manager->scenes = scenes;
    manager->scene_count = scene_count;
    manager->context = context;
    manager->scene_data = static_cast<SceneData**>(calloc(scene_count, sizeof(SceneData*)));
    tovu_check(manager->scene_data);
    for (uint32_t i = 0; i < scene_count; i++) {
        // Checking each row here lets the switches dereference it later without a null test.
        tovu_check(scenes[i]);
        if (scenes[i]->data_size > 0) {
            manager->scene_data[i] = calloc(1, scenes[i]->data_size);
            tovu_check(manager->scene_data[i]);
        }
    }
    return manager;
}

void scene_manager_free(SceneManager* scene_manager) {
    tovu_check(scene_manager);
    // The exit handler comes before the first free because it may still use its data block or ask
    // the manager for the current scene.
    if (has_current(scene_manager)) {
        exit_current(scene_manager);
    }
    free(scene_manager->scene_id_stack.ids);
    for (uint32_t i = 0; i < scene_manager->scene_count; i++) {
        free(scene_manager->scene_data[i]);
    }
    free(scene_manager->scene_data);
    free(scene_manager);
}

void scene_manager_next_scene(SceneManager* scene_manager, uint32_t scene_id) {
    tovu_check(scene_manager);
    // Tested before the exit handler, so a wrong id halts with the current scene not yet exited.
    tovu_check(scene_id < scene_manager->scene_count);
    if (has_current(scene_manager)) {
        exit_current(scene_manager);
    }
    stack_push(&scene_manager->scene_id_stack, scene_id);
    enter_current(scene_manager);
}

bool scene_manager_previous_scene(SceneManager* scene_manager) {
    tovu_check(scene_manager);
    if (!has_current(scene_manager)) {
        return false;
    }
    exit_current(scene_manager);
    scene_manager->scene_id_stack.size--;
    if (!has_current(scene_manager)) {
        return false;
    }
    enter_current(scene_manager);
    return true;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* scene_manager,
                                                       uint32_t scene_id) {
    tovu_check(scene_manager);
    tovu_check(scene_id < scene_manager->scene_count);
    if (!has_current(scene_manager)) {
        return false;
    }
    exit_current(scene_manager);
    SceneIdStack_t* stack = &scene_manager->scene_id_stack;
    stack->size--;
    // From the top down; running off the bottom fails the stack's index check.
    size_t index = stack->size;
    // The index starts one past the top, hence the decrement before the test. With A B A C and id
    // A: C is popped, size is 3, index 2 matches, the stack is cut to A B and the push restores A
    // B A. With no match, index 0 wraps on the next decrement and stack_get halts.
    do {
        index--;
    } while (stack_get(stack, index) != scene_id);
    // The found entry and all above it go; the id is pushed again in its place.
    stack->size = index;
    // The array has room without growing, as index is below the former size.
    stack_push(stack, scene_id);
    enter_current(scene_manager);
    return true;
}

bool scene_manager_handle_custom_event(SceneManager* scene_manager, uint32_t event) {
    tovu_check(scene_manager);
    return send_to_current(scene_manager, SceneManagerEventTypeCustom, event);
}

bool scene_manager_handle_back_event(SceneManager* scene_manager) {
    tovu_check(scene_manager);
    if (send_to_current(scene_manager, SceneManagerEventTypeBack, 0)) {
        return true;
    }
    // True therefore also covers a Back that was not consumed but uncovered a lower scene; false
    // means that no scene is left.
    return scene_manager_previous_scene(scene_manager);
}

uint32_t scene_manager_get_current_scene_id(SceneManager* scene_manager) {
    tovu_check(scene_manager);
    return current_id(scene_manager);
}

const Scene* scene_manager_get_current_scene(SceneManager* scene_manager) {
    tovu_check(scene_manager);
    if (!has_current(scene_manager)) {
        return nullptr;
    }
    return scene_manager->scenes[current_id(scene_manager)];
}

SceneData* scene_manager_get_current_scene_data(SceneManager* scene_manager) {
    tovu_check(scene_manager);
    return scene_manager->scene_data[current_id(scene_manager)];
}
