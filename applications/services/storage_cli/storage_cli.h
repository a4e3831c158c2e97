/**
 * @file storage_cli.h
 * The command "storage <cmd> <path> <args>": the card's volumes from the command line through
 * the storage service. The subcommand and the path may each be a double-quoted text.
 */
#pragma once

#include "cli.h"

#include "tovu/core/tovu_string.h"

/** Bytes of one read of `read_chunks`: a chunk larger than this is sent in several reads. */
#define STORAGE_CLI_READ_BUFFER_SIZE 16384U
/** Bytes collected by `write` before each write to the file. */
#define STORAGE_CLI_WRITE_BUFFER_SIZE 512U
/** Largest piece that `write_chunk` receives and appends at a time. */
#define STORAGE_CLI_CHUNK_PIECE_SIZE 1024U

/** The command-table row "storage" (C++ linkage). */
void storage_command(PipeSide* pipe, TovuString* args, void* context);
