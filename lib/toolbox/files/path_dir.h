/**
 * @file path_dir.h
 * Creating a directory with every missing parent.
 */
#pragma once

#include "storage.h"

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Creates the directory `path` and its missing parents (an existing directory and the volume
 * roots "/ext" and "/bkp" are FSE_OK). Returns the first failure of the storage service.
 */
FS_Error path_recursive_create_dir(Storage* storage, const TovuString* path);

#ifdef __cplusplus
}
#endif
