// What the OS layer offers beyond the library's own API: the library's global lock (lv_lock,
// the GUI lock) taken with a time limit, for a thread that must not wait long for the GUI
// thread. It is released with the library's lv_unlock.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Waits at most `timeout_ms` milliseconds for the library's global lock, blocked in the runtime
 *  (no polling); true when it is now held by the caller (release with lv_unlock). Not from an
 *  interrupt; the library must have been initialised (otherwise it halts). */
bool lv_os_tovu_lock_timeout(uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
