/**
 * @file cli_registry.h
 * Commands registered by name, looked up and run by shells. Every operation holds the
 * registry's recursive mutex, and a shell holds it (lock, unlock) while it walks the commands,
 * so commands may be added and removed from any thread at any time.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "pipe.h"

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A command's entry: the shell connection's pipe side, the argument string (everything after
 * the command's name and one space) and the context it was registered with. */
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, TovuString* args, void* context);

/** Only DontAttachStdio and UseShellThread change how a shell runs a command. One byte, named
 * so that the generated command table's header can declare it (glimmet_tables.h). */
typedef enum CliCommandFlag : uint8_t {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = (1 << 0),
    CliCommandFlagInsomniaSafe = (1 << 1),
    CliCommandFlagDontAttachStdio = (1 << 2), /**< the thread does not get the pipe as stdio */
    CliCommandFlagUseShellThread = (1 << 3),  /**< runs inside the shell's own thread */
    CliCommandFlagExternal = (1 << 4),
} CliCommandFlag;

#define CLI_COMMAND_DEFAULT_STACK_SIZE 4096U

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth; /**< bytes of the command thread's stack */
} CliRegistryCommand;

/** The commands of a registry by name, walked in the dictionary's own order. */
typedef struct CliCommandDict CliCommandDict;

typedef struct {
    const CliCommandDict* dict;
    size_t bucket;
    const void* entry;
} CliCommandDictIt;

/** Walks the dictionary: for (it(&i, d); !end_p(&i); next(&i)). Only between lock and unlock,
 * and without adding or removing commands meanwhile. */
void cli_command_dict_it(CliCommandDictIt* it, const CliCommandDict* dict);
bool cli_command_dict_end_p(const CliCommandDictIt* it);
void cli_command_dict_next(CliCommandDictIt* it);
const TovuString* cli_command_dict_it_name(const CliCommandDictIt* it);
const CliRegistryCommand* cli_command_dict_it_command(const CliCommandDictIt* it);
size_t cli_command_dict_size(const CliCommandDict* dict);

typedef struct CliRegistry CliRegistry;

CliRegistry* cli_registry_alloc(void);
void cli_registry_free(CliRegistry* registry);

/** Registers a command; the same name again replaces it. The name may not hold a space, and
 * UseShellThread and DontAttachStdio exclude each other. */
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 size_t stack_size);
/** The same with a stack of CLI_COMMAND_DEFAULT_STACK_SIZE bytes. */
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);

/** Removes the command: the name is trimmed and its inner spaces become "_". */
void cli_registry_delete_command(CliRegistry* registry, const char* name);

/** Copies the command's entry into result; false when there is none. */
bool cli_registry_get_command(CliRegistry* registry, const TovuString* name,
                              CliRegistryCommand* result);

void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);

/** The dictionary, to be walked only between lock and unlock. */
CliCommandDict* cli_registry_get_commands(CliRegistry* registry);

#ifdef __cplusplus
}
#endif
