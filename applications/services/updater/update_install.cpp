// The one-installation lock, and the open that never waits for a file held elsewhere (a web
// thread that waited there could be waiting for itself).

#include "update_install.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

namespace {

bool install_running = false;

} // namespace

bool update_install_try_lock(void) {
    bool taken = false;
    TOVU_CRITICAL_ENTER();
    if (!install_running) {
        install_running = true;
        taken = true;
    }
    TOVU_CRITICAL_EXIT();
    return taken;
}

void update_install_unlock(void) {
    TOVU_CRITICAL_ENTER();
    bool was_running = install_running;
    install_running = false;
    TOVU_CRITICAL_EXIT();
    tovu_check(was_running);
}

bool update_install_open_new_file(File* file, const char* path) {
    tovu_check(file != NULL);
    tovu_check(path != NULL);
    // A remove refuses a file that is open, where the open itself would wait for its close
    FS_Error removed = storage_common_remove(file->storage, path);
    if (removed != FSE_OK && removed != FSE_NOT_EXIST) {
        file->error_id = removed;
        return false;
    }
    return storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
}
