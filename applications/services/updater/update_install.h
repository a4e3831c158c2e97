/**
 * @file update_install.h
 * What every way of installing an update package shares: the staging folder of uploads and
 * downloads, the temporary archive they are stored in, and the lock that lets one installation
 * run at a time (an upload, or the "update" command's install, install_tar and install_web).
 *
 * The lock is taken before anything is written to the card and given back when the
 * installation has failed; one that has set the boot mode to Update keeps it until the reset.
 */
#pragma once

#include <stdbool.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The folder uploaded packages are staged in, each in a folder of its name. */
#define UPDATE_INSTALL_STAGING_ROOT "/ext/update"
/** The archive an upload or a download is stored in before it is unpacked. */
#define UPDATE_INSTALL_TEMP_TAR_NAME "upload.tar"
#define UPDATE_INSTALL_TEMP_TAR_PATH UPDATE_INSTALL_STAGING_ROOT "/" UPDATE_INSTALL_TEMP_TAR_NAME

/** True when no other installation runs: the caller's runs now and gives the lock back with
 *  update_install_unlock. Never waits. */
bool update_install_try_lock(void);

/** Gives the lock back (halts when it is not taken). */
void update_install_unlock(void);

/** Opens path for writing as a new, empty file without waiting for anyone: an old file is
 *  removed first, and a file held open elsewhere (which the open would wait for) fails with
 *  FSE_ALREADY_OPEN in the handle. */
bool update_install_open_new_file(File* file, const char* path);

#ifdef __cplusplus
}
#endif
