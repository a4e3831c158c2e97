/**
 * @file per_cli.h
 * The command-line client that the packet-error-rate tests share: a shell on the co-processor's
 * own command line through the command-line bridge, the test program's commands typed into it
 * and the statistics lines it prints read back.
 *
 * A client has two threads: the pipe thread, which owns the pipe whose other side the bridge
 * joins to the co-processor and moves what arrives into the receive stream, and the worker,
 * which assembles the lines, parses them and hands the statistics to the application. Each test
 * kind (Bluetooth, Wi-Fi) describes itself with a PerCliKind and keeps its one client in its
 * own singleton.
 *
 * Statistics lines have the form "<word> <key> <value>": the leading word is dropped, the key is
 * one of the table's five, the value a decimal 32-bit number (0 when it is none). "rssi:" takes
 * the value, the others add it (saturating at the 32-bit range). A line that grows beyond
 * PER_CLI_LINE_MAX bytes keeps its first PER_CLI_LINE_MAX.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "pipe.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/stream_buffer.h"
#include "tovu/core/thread.h"
#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliIntercom CliIntercom;

#define PER_CLI_RX_BUFFER_SIZE 1024U
#define PER_CLI_PIPE_SIZE 1024U
#define PER_CLI_PIPE_READ 512U
#define PER_CLI_THREAD_STACK 2048U
#define PER_CLI_LINE_MAX 256U
#define PER_CLI_START_LIMIT_MS 5000U

/** The rows of the statistics table, in its order. */
typedef enum {
    PerCliStatStartApp = 0,
    PerCliStatTxDones = 1,
    PerCliStatCrcFailCnt = 2,
    PerCliStatCrcPassCnt = 3,
    PerCliStatRssi = 4,
    PerCliStatCount = 5,
} PerCliStat;

typedef struct {
    const char* cmd; /**< the key as the co-processor prints it */
    int32_t value;
} PerCliStatRow;

/** A kind's statistics table, in the rows' order, every value 0. */
#define PER_CLI_STATS_INIT                                                                         \
    {                                                                                              \
        {"start_app:", 0}, {"tx_dones:", 0}, {"crc_fail_cnt:", 0}, {"crc_pass_cnt:", 0},           \
            {"rssi:", 0},                                                                          \
    }

/** The worker's thread flags. */
typedef enum {
    PerCliThreadEventStop = 1,
    PerCliThreadEventRxData = 2,
} PerCliThreadEvent;

/** Shows the statistics (worker thread): tx dones, crc fail count, crc pass count, rssi. */
typedef void (*PerCliUpdateCallback)(void* app, int32_t tx_dones, int32_t crc_fail_cnt,
                                     int32_t crc_pass_cnt, int32_t rssi);

/** What a test kind brings: its names, its program and its statistics table. */
typedef struct {
    const char* tag;               /**< the log tag */
    const char* worker_name;       /**< the worker thread's name */
    const char* event_loop_name;   /**< the pipe thread's name */
    const char* program;           /**< the command that opens the test program */
    PerCliStatRow* stats;          /**< PerCliStatCount rows */
    PerCliUpdateCallback update;   /**< shows the statistics */
    bool shows_zero_at_start;      /**< shows zero statistics before the program is typed */
} PerCliKind;

/** The client (one per test kind). */
typedef struct {
    TovuStreamBuffer* rx_buffer;          /**< the pipe thread's bytes for the worker */
    uint8_t rx_data[PER_CLI_RX_BUFFER_SIZE];
    TovuThread* thread;                   /**< the worker */
    TovuThread* thread_event_loop;        /**< the pipe thread */
    TovuString* rx_msg;                   /**< the line being assembled */
    void* app_handle;                     /**< the test application */
    CliIntercom* cli_intercom;
    PipeSide* own_pipe;
    PipeSide* shell_pipe;
    TovuEventLoop* event_loop;            /**< the pipe thread's loop */
    // How the pipe thread's start went: set before `spawned` is released.
    const PerCliKind* kind;
    bool spawn_ok;
    TovuSemaphore* spawned;
    volatile bool stopping;               /**< the client is being taken down */
    bool line_cut;                        /**< the current line was cut at PER_CLI_LINE_MAX */
} CliCommandSlCli;

/** Starts a client for `app`: both threads, the bridge, then the test program. Null when the
 *  bridge refused the pipe (another holds it, or the co-processor's link did not take the
 *  spawn): then nothing was sent and everything is freed again. Otherwise the client, whose
 *  program answered "start_app:" within PER_CLI_START_LIMIT_MS when `*started` is true. */
CliCommandSlCli* per_cli_open(const PerCliKind* kind, void* app, bool* started);

/** Types `text` into the shell. False (logged) when the text is empty or the co-processor's
 *  command line did not take all of it within a second. */
bool per_cli_data_tx(CliCommandSlCli* client, const char* text);

/** Leaves the test program ("exit", then 500 ms), stops both threads and frees the client. */
void per_cli_close(CliCommandSlCli* client);

/** Parses one line into the kind's statistics; true when it named one of them. */
bool per_cli_parse_msg(const PerCliKind* kind, const char* line);

/** Sets every statistic to 0. */
void per_cli_clear_stats(const PerCliKind* kind);

/** Shows the statistics through the kind's update callback. */
void per_cli_show_stats(const PerCliKind* kind, void* app);

#ifdef __cplusplus
}
#endif
