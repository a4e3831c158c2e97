/**
 * @file lottie_service.h
 * The Lottie service "LottieSrv" (record "lottie"): renders Lottie animations in its own thread
 * at each file's frame rate into the task's ARGB8888 picture and hands every frame to the task's
 * callback, in the service thread.
 *
 * Every call posts one request and waits until the service has handled it.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOTTIE "lottie"

typedef struct LottieService LottieService;
typedef struct LottieServiceTask LottieServiceTask;

typedef struct {
    int32_t canvas_width;
    int32_t canvas_height;
    uint32_t canvas_buf_size; /**< bytes: width x height x 4 */
} LottieServiceTaskInfo;

/** Called in the service thread after each rendered frame with the task's picture. */
typedef void (*LottieServiceTaskCallback)(const uint32_t* buffer, void* context);

LottieServiceTask* lottie_service_task_alloc(LottieService* service,
                                             LottieServiceTaskCallback callback, void* context);
void lottie_service_task_free(LottieServiceTask* task);

/** Loads the animation from a file on the card; false when missing or not a Lottie file. */
bool lottie_service_task_set_source(LottieServiceTask* task, const char* file_path);

/** Overrides slots with a slot document ({"slot id": {"p": property}, ...}); false when it is no
 * such document, a slot id is not in the animation, or no animation is loaded. */
bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_str);

/** The picture's size once a source is loaded (false before). */
bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info);

/** Starts playing (a still picture is rendered once); false before a source is loaded. */
bool lottie_service_task_start(LottieServiceTask* task);

#ifdef __cplusplus
}

/** The service's entry (services table). */
int32_t lottie_srv(void* context);
#endif
