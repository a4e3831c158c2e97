/**
 * @file status_lights.h
 * The status lights that the co-processor drives: a preset and a colour, sent as a 4-byte
 * command on the link's status-lights channel by the service "StatusLightsSrv" (record
 * "status_lights").
 *
 * Senders never wait for the link. While the link takes commands they are sent in order,
 * unchanged; while it does not (before its first synchronisation, stalled, or given up after an
 * error) the service keeps the newest command and sends it once the link takes it again.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_LIGHTS "status_lights"

typedef enum __attribute__((packed)) {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetMax = 4,
} StatusLightsPreset;

/** The command as it goes on the link, byte for byte. */
typedef struct __attribute__((packed)) {
    StatusLightsPreset preset;
    struct __attribute__((packed)) {
        uint8_t b;
        uint8_t g;
        uint8_t r;
    } color;
} StatusLightsCommand;

typedef struct StatusLights StatusLights;

/** Hands the command to the service; returns at once. */
void status_lights_send_command(StatusLights* status_lights, StatusLightsCommand command);

#ifdef __cplusplus
}

/** Entry of the service thread "StatusLightsSrv" (a services-table row). */
int32_t status_lights_srv(void* context);
#endif
