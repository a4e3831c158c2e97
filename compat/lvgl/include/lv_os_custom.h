// This project's own implementation of LVGL 9's public API, written from the library's public
// documentation; none of the library's own source is copied.
// The graphics library's OS types. The library runs its render thread and guards its state only
// through the OS functions declared in lvgl.h; the firmware's OS layer (lib/lvgl_addons) defines
// them over the runtime's threads, mutexes and thread flags.
#ifndef LV_OS_CUSTOM_H
#define LV_OS_CUSTOM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TovuThread TovuThread;
typedef struct TovuMutex TovuMutex;
typedef void* TovuThreadId;

typedef struct {
    TovuThread* tovu_thread;
    void (*callback)(void* user_data);
    void* user_data;
} lv_thread_t;

typedef struct {
    TovuMutex* tovu_mutex;
} lv_mutex_t;

typedef struct {
    TovuThreadId sync_thread; /* the thread waiting, or null */
    bool sync_pending; /* a signal arrived while nobody waited */
} lv_thread_sync_t;

#ifdef __cplusplus
}
#endif

#endif
