/**
 * @file glimmet.h
 * Start-up inside "Init": the version block, the boot mode and the services of the generated
 * services table.
 */
#pragma once

#include "version/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Logs the version block, the boot mode, starts the services and logs "Startup complete". */
void glimmet_init(void);

/** Starts every service of the services table, in table order. */
void glimmet_init_services(void);

/** Logs the version block of `version` under `label` ("No build info for ..." without one). */
void glimmet_print_version(const char* label, const Version* version);

#ifdef __cplusplus
}
#endif
