/**
 * @file cli_intercom.h
 * The bridge to the co-processor's own command line: one pipe side of this firmware joined to it
 * over the link's command-line channel, so that what a shell or a program writes into the pipe
 * reaches the co-processor's command line and its output comes back.
 *
 * The service "CliIntercomSrv" owns the bridge and publishes it as the record "cli_intercom".
 * One pipe is bridged at a time. The bridge ends when the co-processor sends Disconnect or when
 * the other end of the bridged pipe is freed (the bridge then sends Disconnect); the bridged side
 * itself stays owned, and is freed, by whoever spawned it.
 *
 * Frames on the channel, both ways: one status byte (type in bits 7-6, payload length in bits
 * 5-0), then the payload. Spawn and Disconnect carry nothing; Data carries 1 to 63 bytes.
 */
#pragma once

#include <stdint.h>

#include "pipe.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CLI_INTERCOM "cli_intercom"

typedef enum {
    CliIntercomSpawnStatusOk = 0,
    CliIntercomSpawnStatusChannelTaken = 1, /**< another pipe is bridged; it is left as it is */
    CliIntercomSpawnStatusTimeout = 2,      /**< attached, but the Spawn frame did not leave in
                                                 100 ms: free the pipe's other side to end it */
} CliIntercomSpawnStatus;

/** What the bridge did not take from the co-processor, since the service started. */
typedef struct {
    uint32_t ignored_frames; /**< of a wrong size, of type 3, Spawn or Disconnect with a payload */
    uint32_t dropped_events; /**< Spawn or Disconnect frames that found the service's queue full */
    uint32_t dropped_bytes;  /**< output that found no room (the pipe was not read) or no bridge */
} CliIntercomStats;

typedef struct CliIntercom CliIntercom;

/** Bridges `pipe` (not null) and tells the co-processor to open a command line on it. Waits for
 *  the service's answer. */
CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* cli_intercom, PipeSide* pipe);

/** Waits until the current bridge ends; returns at once when nothing is bridged. */
void cli_intercom_join(CliIntercom* cli_intercom);

/** The counters of what was ignored or dropped (any thread). */
CliIntercomStats cli_intercom_get_stats(CliIntercom* cli_intercom);

#ifdef __cplusplus
}

/** Entry of the service thread "CliIntercomSrv" (a services-table row, C++ linkage). */
int32_t cli_intercom_srv(void* context);
#endif
