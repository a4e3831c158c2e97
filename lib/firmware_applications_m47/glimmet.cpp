/*
 * Logs the build information and the boot mode, then turns each row of the services table into a
 * running thread. The steps run in sequence on the caller's thread, but a service can run as soon
 * as its thread starts, so its own output may come between the start-up lines.
 */
#include "glimmet.h"

#include "glimmet_tables.h"

#include "tovu/core/log.h"
#include "tovu/core/thread.h"

#include <tovu_hal_nvm.h>
#include <tovu_hal_version.h>

#define TAG "Glimmet"
#define TAG_SERVICES "SvcStartup"

void glimmet_print_version(const char* label, const Version* version) {
    if (version == NULL) {
        TOVU_LOG_I(TAG, "No build info for %s", label);
        return;
    }
    TOVU_LOG_I(
        TAG,
        "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit "
        "Branch:\t\t%s",
        label, version_get_version(version), version_get_builddate(version),
        version_get_githash(version), version_get_gitbranchnum(version),
        version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
}

void glimmet_init_services(void) {
    TOVU_LOG_I(TAG_SERVICES, "Starting %d services", (int)GLIMMET_SERVICES_COUNT);
    for (size_t i = 0; i < GLIMMET_SERVICES_COUNT; ++i) {
        const GlimmetInternalApplication* row = &GLIMMET_SERVICES[i];
        TOVU_LOG_D(TAG_SERVICES, "Starting service %s", row->name);
        TovuThread* thread =
            tovu_thread_alloc_service(row->name, (uint32_t)row->stack_size, row->app, NULL);
        // Set before the start: the service may run, and ask for its own appid, before
        // tovu_thread_start returns. The appid comes from the row and can differ from the thread's
        // name.
        tovu_thread_set_appid(thread, row->appid);
        // At the default priority the service runs at once, ahead of "Init", until it blocks.
        tovu_thread_start(thread);
    }
}

void glimmet_init(void) {
    glimmet_print_version("Firmware", tovu_hal_version_get_firmware_version());
    TOVU_LOG_I(TAG, "Boot mode %d", (int)tovu_hal_nvm_get_boot_mode());
    glimmet_init_services();
    TOVU_LOG_I(TAG, "Startup complete");
}
