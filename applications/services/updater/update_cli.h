/**
 * @file update_cli.h
 * The "update" command:
 *
 *     update <917|917_ta[|917_probe]|install|install_tar|install_web> path
 *
 * - install MANIFEST: validates an unpacked package's manifest, writes the pointer file, sets
 *   the boot mode to Update and resets the chip.
 * - install_tar ARCHIVE: unpacks a plain tar archive into the folder "update" beside it, then
 *   as install.
 * - install_web URL: downloads the archive to /ext/update/upload.tar, then as install_tar.
 * - 917 IMAGE / 917_ta IMAGE: flashes the co-processor's application or stack image through its
 *   boot loader, in up to three attempts at falling line rates.
 * - 917_probe (debug mode only): reads the co-processor boot loader's version.
 *
 * One installation runs at a time, whether from a shell or an upload over the web API.
 */
#pragma once

#include "pipe.h"

#include "tovu/core/tovu_string.h"

/** The command's entry (a row of the command table, which declares it as a C++ function). */
void update_cli_command(PipeSide* pipe, TovuString* args, void* context);
