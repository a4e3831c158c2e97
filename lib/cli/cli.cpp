#include "cli.h"

#include "tovu/core/check.h"

#include <stdio.h>

void cli_print_usage(const char* command, const char* usage, const char* argument) {
    tovu_check(command != NULL);
    tovu_check(usage != NULL);
    tovu_check(argument != NULL);
    printf("%s: illegal option -- %s\r\nusage: %s %s", command, argument, command, usage);
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    tovu_check(pipe != NULL);
    if (pipe_state(pipe) == PipeStateBroken) {
        return true;
    }
    if (pipe_bytes_available(pipe) == 0) {
        return false;
    }
    char c = 0;
    if (pipe_receive_timeout(pipe, &c, 1, 0) != 1) {
        return false;
    }
    return c == CLI_SYMBOL_ASCII_ETX;
}
