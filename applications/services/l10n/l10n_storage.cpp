// The localisation service's use of the card: its settings file and the table files.
//
// This build has no storage service yet, so there is no settings file and no table file: the
// locale comes from the persistent record alone, and contexts of the Storage source open without
// tables. With the storage service these become:
//   l10n_storage_open            tovu_record_open(RECORD_STORAGE)
//   l10n_settings_read_locale    json_config_read_single_int(L10N_SETTINGS_PATH, "locale", ...)
//                                without a default, true only for JsonConfigStatusOk
//   l10n_settings_write_locale   json_config_write_single_int(...) == JsonConfigStatusOk
//   l10n_table_alloc_from_storage  open the file read-only; an L10nTableReader whose read is
//                                the storage's file read and whose rewind seeks to 0, through
//                                l10n_table_alloc_from_reader; close the file.

#include "l10n_i.h"

void* l10n_storage_open(void) {
    return NULL;
}

bool l10n_settings_read_locale(L10nSrv* service, int32_t* locale) {
    (void)service;
    (void)locale;
    return false;
}

bool l10n_settings_write_locale(L10nSrv* service, int32_t locale) {
    (void)service;
    (void)locale;
    return false;
}

L10nTable* l10n_table_alloc_from_storage(L10nSrv* service, const char* path) {
    (void)service;
    (void)path;
    return NULL;
}
