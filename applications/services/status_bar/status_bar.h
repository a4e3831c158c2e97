/**
 * @file status_bar.h
 * The status bar service "StatusBarSrv" (record "status_bar"): a 12-pixel column of status
 * icons at the right edge of the back display, on the GUI's System layer, so that it stays
 * above every application. From the top: Bluetooth, Wi-Fi, the loudspeaker (sound on or off),
 * the USB plug (only while USB power is present); at the bottom the battery gauge with its
 * percentage, a charging mark and an error mark.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_BAR "status_bar"

typedef struct StatusBar StatusBar;

#ifdef __cplusplus
}

/** Entry of the service thread "StatusBarSrv" (a services-table row, C++ linkage): builds the
 *  bar and runs its loop for ever. */
int32_t status_bar_srv(void* context);
#endif
