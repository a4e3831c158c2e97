/**
 * @file cli_shell_i.h
 * The shell's state, shared by the shell and its components (line editor, completions).
 */
#pragma once

#include "cli_ansi.h"
#include "cli_shell.h"

#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/mutex.h"
#include "tovu/core/thread.h"
#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_SHELL_STACK_SIZE 4096U
#define CLI_SHELL_API_QUEUE_SIZE 4U
/** Silence after a lone Esc that makes it the Esc key, in ticks. */
#define CLI_SHELL_ANSI_TIMEOUT_MS 10U

typedef enum {
    CliShellRegistryMain = 0,
    CliShellRegistryBuiltin = 1,
    CliShellRegistryCount = 2,
} CliShellRegistryIndex;

typedef enum {
    CliShellComponentCompletions = 0,
    CliShellComponentLine = 1,
    CliShellComponentCount = 2,
} CliShellComponent;

typedef enum {
    CliShellApiRequestTypeNotification = 0,
    CliShellApiRequestTypePosted = 1, /**< posted notifications wait: no lock, no text */
} CliShellApiRequestType;

typedef struct {
    CliShellApiRequestType type;
    TovuApiLock api_lock;
    TovuString* notification; /**< the caller's, valid until released */
} CliShellApiRequest;

typedef struct {
    CliRegistryCommand command;
    PipeSide* pipe;
    TovuString* args;
} CliCommandThreadData;

/** An action of a key table: true when it consumed the key. */
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* context);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

typedef struct {
    CliShellKeyComboAction fallback;
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[CliShellRegistryCount];
    const CliCommandExternalConfig* ext_config;
    TovuThread* thread;
    char* prompt; /**< own copy, or null */
    TovuMessageQueue* api_queue;
    TovuEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    TovuEventLoopTimer* ansi_parsing_timer;
    void* components[CliShellComponentCount];
    PipeSide* pipe;
    /* Posted notifications, oldest first, guarded by the mutex */
    TovuMutex* posted_mutex;
    TovuString* posted[CLI_SHELL_NOTIFICATION_KEEP];
    size_t posted_count;
    uint32_t posted_dropped; /**< dropped since the last print */
    bool posted_wake_queued; /**< a Posted request waits in the API queue */
};

/** The key tables, in dispatch order: completions, then line. */
extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;
extern const CliShellKeyComboSet cli_shell_line_key_combo_set;
extern const CliShellKeyComboSet* const component_key_combo_sets[CliShellComponentCount];

#ifdef __cplusplus
}
#endif
