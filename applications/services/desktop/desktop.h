/**
 * @file desktop.h
 * The desktop "DesktopSrv" (record "desktop") decides which application runs.
 *
 * Each position of the mode switch has a default application. When the switch moves, the
 * desktop shows its transition overlay on the front display, tells the running application that
 * a switch is coming (thread signal 1), and 300 ms after the switch has come to rest asks the
 * loader to stop it and starts the application of the new position. Other code asks it to
 * replace the running application with a named one; when any application ends by itself the
 * default of the current position follows. A start that the loader refuses is shown by the
 * "message" application with the loader's text.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

/** The direction of the last move of the mode switch. */
typedef enum : uint8_t {
    DesktopSwitchDirectionUp = 0,   /**< the new position number is not higher */
    DesktopSwitchDirectionDown = 1, /**< the new position number is higher */
} DesktopSwitchDirection;

/**
 * Any thread: asks the desktop to replace the running application with `name` (display name or
 * application id), started with `args` (null or empty: none). Does not wait; false when three
 * requests are already waiting, and the request is then discarded. A null desktop or name halts.
 */
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);

/**
 * While pinned, moves of the mode switch are ignored (the running application sees them as
 * keys). Unpinning reads the switch's position again, so that the application that follows is
 * the one of the position the switch stands at.
 */
void desktop_pin_current_app(Desktop* desktop, bool pin);

/** The direction of the last move; applications pick their slide-in and slide-out by it. */
DesktopSwitchDirection desktop_get_switch_direction(Desktop* desktop);

#ifdef __cplusplus
}

/** Entry of the service thread "DesktopSrv" (a services-table row, C++ linkage). */
int32_t desktop_srv(void* context);
#endif
