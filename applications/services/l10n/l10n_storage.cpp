// The localisation service's use of the card: its settings file ("locale" of
// "/data/config.json", application "l10n") and the table files, through the storage service.

#include "l10n_i.h"

#include "json_config/json_config.h"

#include "tovu/core/record.h"

Storage* l10n_storage_open(void) {
    return static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
}

bool l10n_settings_read_locale(L10nSrv* service, int32_t* locale) {
    (void)service;
    // No default: a missing or unusable value leaves the choice to the persistent record.
    return json_config_read_single_int(L10N_SETTINGS_PATH, L10N_SETTINGS_KEY_LOCALE, locale,
                                       nullptr) == JsonConfigStatusOk;
}

bool l10n_settings_write_locale(L10nSrv* service, int32_t locale) {
    (void)service;
    return json_config_write_single_int(L10N_SETTINGS_PATH, L10N_SETTINGS_KEY_LOCALE, locale) ==
           JsonConfigStatusOk;
}

namespace {

size_t l10n_file_read(void* context, void* buffer, size_t size) {
    File* file = static_cast<File*>(context);
    // The reader asks for one block at a time, far below the 32-bit range.
    return storage_file_read(file, buffer, (uint32_t)size);
}

bool l10n_file_rewind(void* context) {
    return storage_file_seek(static_cast<File*>(context), 0, true);
}

} // namespace

L10nTable* l10n_table_alloc_from_storage(L10nSrv* service, const char* path) {
    File* file = storage_file_alloc(service->storage);
    L10nTable* table = NULL;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        L10nTableReader reader = {l10n_file_read, l10n_file_rewind, file};
        table = l10n_table_alloc_from_reader(&reader);
    }
    // Closes the file when it is open.
    storage_file_free(file);
    return table;
}
