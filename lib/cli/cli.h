/**
 * @file cli.h
 * The command line's small helpers for commands: the usage line, and the Ctrl+C check with
 * which long-running commands stop.
 */
#pragma once

#include <stdbool.h>

#include "args.h"
#include "cli_registry.h"
#include "pipe.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The ASCII end-of-text character that Ctrl+C sends. */
#define CLI_SYMBOL_ASCII_ETX 0x03

/** Prints "<command>: illegal option -- <argument>\r\nusage: <command> <usage>". */
void cli_print_usage(const char* command, const char* usage, const char* argument);

/** True when the pipe is broken, or when the next waiting input character (consumed, whatever
 * it is) is Ctrl+C. Never waits. */
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);

#ifdef __cplusplus
}
#endif
