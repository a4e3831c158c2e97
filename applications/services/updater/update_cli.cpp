// The "update" command: installs an update package from an unpacked manifest, an archive on the
// card or a URL (pointer file, boot mode Update, reset), or flashes the co-processor's firmware
// through its boot loader. It runs in its own thread with the shell's pipe as standard output.

#include "update_cli.h"

#include "update_install.h"

#include "args.h"
#include "fetch.h"
#include "sl_updater.h"
#include "storage.h"
#include "tar_archive.h"
#include "toolbox/path.h"
#include "update_manifest.h"

#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <tovu_hal_nvm.h>
#include <tovu_hal_power.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Reads a sub-command and then either prepares an installation for the next boot or drives the
// co-processor's updater right away. The installing paths end alike: the manifest is loaded as a
// check, its path goes into the pointer file, the boot mode is set and the chip is reset, in that
// order, so a failure on the way leaves the boot mode as it was. A scoped lock keeps two
// installations apart, and the web path holds it over both download and unpacking. The
// co-processor commands do not take that lock and make up to three attempts.
#define TAG "UpdaterCli"

#define RED "\033[31m"
#define GREEN "\033[32m"
#define RESET "\033[0m"

namespace {

// The total number of attempts, the first included.
constexpr int kAttempts = 3;
constexpr uint8_t kInstallTimeoutStackSeconds = 30;
constexpr uint8_t kInstallTimeoutSeconds = 15;
constexpr uint32_t kResetDelayMs = 100;
constexpr const char* kStagingFolderName = "update";

void print_usage() {
    printf("Usage:\r");
    // The probe is listed only while the debug flag is set, the same condition under which
    // update_cli_command accepts it.
    printf("update <917|917_ta%s|install|install_tar|install_web> path\r\n",
           tovu_hal_nvm_is_flag_set(TovuHalNvmFlagDebug) ? "|917_probe" : "");
}

// The installation lock for one sub-command: refused (with a line) while another installation
// runs, given back at the end unless the chip resets first.
class InstallLock {
public:
    // The attempt does not wait: it either gets the lock or prints the refusal. Callers must ask
    // held() before they go on.
    InstallLock() : held_(update_install_try_lock()) {
        if (!held_) {
            printf(RED "Another update is being installed\r\n" RESET);
        }
    }
    ~InstallLock() {
        // Only an object that got the lock gives it back; an unlock without the lock halts the
        // system.
        if (held_) {
            update_install_unlock();
        }
    }
    // A copy would unlock a second time at its end.
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// The boot path follows the pointer on the card's two volumes only ("/ext" and "/bkp"): a path
// through an alias or elsewhere would set the boot mode for a boot that cannot find it.
bool is_on_a_volume(const char* path) {
    // Five characters cover the prefix and its slash, so "/ext/a" matches and "/extra/a" does not.
    return strncmp(path, STORAGE_EXT_PATH_PREFIX "/", 5) == 0 ||
           strncmp(path, STORAGE_BKP_PATH_PREFIX "/", 5) == 0;
}

UpdateConfigValidation validate(const char* manifest_path) {
    if (!is_on_a_volume(manifest_path)) {
        TOVU_LOG_E(TAG, "Manifest %s is not on /ext or /bkp", manifest_path);
        return UpdateConfigValidationManifestPathInvalid;
    }
    // Loaded only for the verdict; the configuration itself is thrown away at once.
    UpdateConfig* config = update_config_alloc();
    UpdateConfigValidation result = update_config_load(config, manifest_path);
    update_config_free(config);
    return result;
}

void install(const char* manifest_path) {
    // Declared first, so each early return below gives the lock back without a call of its own.
    InstallLock lock;
    if (!lock.held()) {
        return;
    }
    printf("Installing update bundle from: %s\r\n", manifest_path);
    UpdateConfigValidation result = validate(manifest_path);
    if (result != UpdateConfigValidationOK) {
        printf("Failed to load updater configuration: %s\r\n",
               update_config_validation_get_error_str(result));
        return;
    }
    printf("Updater configuration valid\r");
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    // The pointer is written before the boot mode is set: an update boot without it would have no
    // manifest to follow. If the write fails, the function returns with the boot mode unchanged.
    bool written = update_config_write_pointer_file(storage, manifest_path);
    tovu_record_close(RECORD_STORAGE);
    if (!written) {
        printf("Failed to write manifest path to pointer file.\r");
        return;
    }
    printf("Manifest path written to %s\r\n", UPDATE_MANIFEST_POINTER_FILE_PATH);
    tovu_hal_nvm_set_boot_mode(TovuHalNvmBootModeUpdate);
    printf("Boot mode set to Update. Rebooting...\r");
    tovu_hal_power_reset();
}

// A failure: logged, and printed in red.
__attribute__((format(printf, 1, 2))) void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Formatted once into a string that both outputs share, because a va_list that has been
    // consumed cannot be used for a second pass.
    TovuString* text = tovu_string_alloc_vprintf(format, args);
    va_end(args);
    TOVU_LOG_E(TAG, "%s", tovu_string_get_cstr(text));
    printf(RED "%s\r\n" RESET, tovu_string_get_cstr(text));
    tovu_string_free(text);
}

// Unpacks the archive into "update" beside it and installs the manifest found there; the caller
// holds the installation lock. The archive and the staging folder stay after a failure.
void install_tar_locked(const char* archive_path) {
    printf("Installing update bundle from: %s\r\n", archive_path);
    // For "/ext/pkg/new.tar" the staging folder is "/ext/pkg/update", and the manifest is expected
    // directly inside it under its default name.
    TovuString* staging = tovu_string_alloc();
    path_extract_dirname(archive_path, staging);
    path_append(staging, kStagingFolderName);
    TovuString* manifest = tovu_string_alloc_printf("%s/%s", tovu_string_get_cstr(staging),
                                                    UPDATE_MANIFEST_DEFAULT_NAME);
    // These pointers refer to the text of the two strings, which must not be changed or freed
    // until the end of the function.
    const char* staging_path = tovu_string_get_cstr(staging);
    const char* manifest_path = tovu_string_get_cstr(manifest);
    TOVU_LOG_D(TAG, "Final staging path: %s", staging_path);
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    // Carries the outcome from stage to stage: each stage runs only while it is true, and every
    // failure ends in the same clean-up at the bottom.
    bool ok = true;
    // Only a folder is cleared: a file of that name (the archive itself, say) is not removed
    if (storage_dir_exists(storage, staging_path)) {
        TOVU_LOG_I(TAG, "Cleaning up directory recursively: %s", staging_path);
        // Files left from an earlier package would otherwise mix with the new ones.
        ok = storage_simply_remove_recursive(storage, staging_path);
    }
    if (ok) {
        printf(GREEN "Creating staging directory: %s\r\n" RESET, staging_path);
        // Anything but FSE_OK counts as a failure, so a plain file that already has the folder's
        // name stops the installation here.
        ok = storage_common_mkdir(storage, staging_path) == FSE_OK;
    }
    if (!ok) {
        fail("Failed to create package directory: %s", staging_path);
    } else {
        printf(GREEN "Unpacking TAR contents to: %s\r\n" RESET, staging_path);
        TarArchive* archive = tar_archive_alloc(storage);
        if (!tar_archive_open(archive, archive_path, TarOpenModeRead)) {
            fail("Failed to open TAR file %s", archive_path);
            ok = false;
        } else if (!tar_archive_unpack_to(archive, staging_path, NULL)) {
            fail("Failed to unpack TAR contents to %s", staging_path);
            ok = false;
        }
        // Freed on success and failure alike, before the manifest is looked for.
        tar_archive_free(archive);
        if (!ok) {
            printf(RED "Failed to unpack update TAR.\r\n" RESET);
        }
    }
    if (ok) {
        printf(GREEN "TAR unpacked successfully\r\n" RESET);
        printf(GREEN "Checking for manifest: %s\r\n" RESET, manifest_path);
        // Asked separately from the validation, so that an archive without a manifest gets a
        // message of its own.
        ok = storage_file_exists(storage, manifest_path);
        if (!ok) {
            fail("Manifest file not found: %s", manifest_path);
        } else {
            printf(GREEN "Manifest found: %s\r\n" RESET, manifest_path);
        }
    }
    if (ok) {
        // The volume rule is applied here as well, to the manifest's path inside the staging
        // folder.
        UpdateConfigValidation result = validate(manifest_path);
        ok = result == UpdateConfigValidationOK;
        if (!ok) {
            fail("Failed to load updater configuration: %s",
                 update_config_validation_get_error_str(result));
        } else {
            printf(GREEN "Updater configuration valid\r\n" RESET);
        }
    }
    if (ok) {
        // Same order as in install: pointer file first, then the boot mode, then the reset.
        if (update_config_write_pointer_file(storage, manifest_path)) {
            printf(GREEN "Manifest path written to %s/%s\r\n" RESET, STORAGE_EXT_PATH_PREFIX,
                   ".sys_update.txt");
            tovu_hal_nvm_set_boot_mode(TovuHalNvmBootModeUpdate);
            printf(GREEN "Boot mode set to Update.\r\nRebooting...\r\n" RESET);
            tovu_delay_ms(kResetDelayMs);
            tovu_hal_power_reset();
        }
        // Comes after a failed pointer write, since the branch above ends in a reset.
        printf(RED "Failed to write manifest path to pointer file.\r\n" RESET);
    }
    tovu_record_close(RECORD_STORAGE);
    tovu_string_free(manifest);
    tovu_string_free(staging);
}

void install_tar(const char* archive_path) {
    InstallLock lock;
    if (lock.held()) {
        install_tar_locked(archive_path);
    }
}

void install_web(const char* url) {
    // Taken before the download starts, because the archive goes to one fixed path that two
    // downloads would overwrite for each other.
    InstallLock lock;
    if (!lock.held()) {
        return;
    }
    // The download prints its own progress and, when it fails, why (and removes the file)
    if (fetch_download_file(url, UPDATE_INSTALL_TEMP_TAR_PATH)) {
        // Calls the variant that expects the lock to be held; install_tar would try to take it
        // again and be refused, even in this same thread.
        install_tar_locked(UPDATE_INSTALL_TEMP_TAR_PATH);
    }
}

// The co-processor updater's progress, printed as it changes.
struct Progress {
    // The last percentage printed, or -1 before the first, which no reported value can equal, so a
    // report of 0 is printed too.
    int last_percentage;
};

void on_progress(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    Progress* progress = static_cast<Progress*>(context);
    if (phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL) {
        // The leading line feed keeps the last percentage on screen, as the progress lines end in
        // a bare carriage return and overwrite each other.
        printf("\nUpload complete. Awaiting installation...\r");
    } else if (int(percentage) != progress->last_percentage) {
        printf("Uploading: %d%%\r", int(percentage));
    }
    progress->last_percentage = percentage;
}

void flash_coprocessor(const char* path, bool stack_image) {
    SlUpdater* updater = sl_updater_alloc();
    Progress progress = {-1};
    // The updater gets a pointer to this local, so it must not run after the function returns; it
    // is freed at the end.
    sl_updater_set_progress_callback(updater, on_progress, &progress);
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        printf("Update in progress\r");
        // Each attempt reports from the start again: if one stopped at 0%, the next one's 0% would
        // otherwise look unchanged and not be printed.
        progress.last_percentage = -1;
        // A stack image gets the longer install timeout, 30 instead of 15, and the updater is told
        // which attempt this is, counted from 0.
        bool ok = sl_updater_run(updater, path, stack_image,
                                 stack_image ? kInstallTimeoutStackSeconds : kInstallTimeoutSeconds,
                                 uint8_t(attempt));
        if (ok) {
            printf("Update succeeded\r");
            break;
        }
        // The message counts from 1: the first failure prints (1/3), the second (2/3), and the
        // third prints the final line instead.
        if (attempt + 1 < kAttempts) {
            printf("Update failed, retrying (%d/%d)\r\n", attempt + 1, kAttempts);
        } else {
            printf("Update failed\r");
        }
    }
    sl_updater_free(updater);
}

void probe_coprocessor() {
    SlUpdater* updater = sl_updater_alloc();
    TovuString* version = tovu_string_alloc();
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        printf("Probing...\r");
        // The version text is printed only after a successful probe; a failed one goes through the
        // same three-step count as the flashing.
        if (sl_update_probe(updater, uint8_t(attempt), version)) {
            printf("Success\r\n%s", tovu_string_get_cstr(version));
            break;
        }
        if (attempt + 1 < kAttempts) {
            printf("Probing failed, retrying (%d/%d)\r\n", attempt + 1, kAttempts);
        } else {
            printf("Probe failed\r");
        }
    }
    tovu_string_free(version);
    sl_updater_free(updater);
}

} // namespace

void update_cli_command(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)context;
    TovuString* word = tovu_string_alloc();
    TovuString* argument = tovu_string_alloc();
    // Says that the sub-command was recognised, not that it succeeded: a failed installation
    // reports itself and does not bring up the usage text.
    bool done = false;
    if (args_read_string_and_trim(args, word)) {
        // Tested before the second word is read, because the probe takes no argument. Without the
        // debug flag done stays false and the usage text follows, as for an unknown word.
        if (tovu_string_equal_str(word, "917_probe")) {
            if (tovu_hal_nvm_is_flag_set(TovuHalNvmFlagDebug)) {
                probe_coprocessor();
                done = true;
            }
        } else if (args_read_string_and_trim(args, argument)) {
            // Points into argument, which is therefore freed only after the handler has returned.
            const char* value = tovu_string_get_cstr(argument);
            // Assumed known here and taken back in the last branch, so the individual branches
            // need not set it.
            done = true;
            if (tovu_string_equal_str(word, "install")) {
                install(value);
            } else if (tovu_string_equal_str(word, "install_tar")) {
                install_tar(value);
            } else if (tovu_string_equal_str(word, "install_web")) {
                install_web(value);
            } else if (tovu_string_equal_str(word, "917")) {
                flash_coprocessor(value, false);
            } else if (tovu_string_equal_str(word, "917_ta")) {
                flash_coprocessor(value, true);
            } else {
                done = false;
            }
        }
    }
    if (!done) {
        print_usage();
    }
    tovu_string_free(argument);
    tovu_string_free(word);
}
