/**
 * @file mongoose_glue.h
 * What the networking library asks of the platform: its clock, random bytes, log lines in the
 * firmware's log format, and the file-system table on the storage service through which the web
 * server serves and stores files.
 */
#pragma once

#include "mongoose.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * The storage-backed file-system table. Opening for writing opens for reading and writing in
 * append mode (created when missing); directories are listed, never opened; rename always fails.
 * A file of 4 GiB or more has no size the table can give, so its stat fails.
 */
struct mg_fs* http_fs_get(void);

#ifdef __cplusplus
}
#endif
