/**
 * @file l10n.h
 * The localisation service "L10nSrv" (record "l10n"): the device's language, and string tables
 * opened as contexts by its clients. A context holds the table of the language in force and the
 * English (US) one as the fallback for texts missing in it; texts are taken by key and formatted
 * with printf-style arguments. A language change is stored at once and takes effect at the next
 * start.
 */
#pragma once

#include "tovu/core/tovu_string.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The record under which the service publishes itself. */
#define RECORD_L10N "l10n"

typedef enum : uint8_t {
    L10nLocaleEnUs = 0,
    L10nLocaleRuRu = 1,
    L10nLocaleCOUNT = 2,
} L10nLocale;

typedef struct {
    const char* self_name; /**< the language's name in itself, "English (US)" */
    const char* iso_name;  /**< "en-US"; also the name of a table file */
} L10nLocaleInfo;

extern const L10nLocaleInfo L10N_LOCALE_INFO[L10nLocaleCOUNT];

/** A text's number in its table. */
typedef uint32_t L10nKey;

/** Where a context's tables come from. */
typedef enum : uint8_t {
    L10nSourceStorage = 0, /**< table files "<directory>/<iso name>" on the card */
    L10nSourceFlash = 1,   /**< the tables built into the firmware, by application id */
} L10nSource;

typedef struct L10nSrv L10nSrv;
typedef struct L10nContext L10nContext;

/** Size of a context's result buffer: l10n_get's text is at most one byte less. */
#define L10N_CONTEXT_BUFFER_SIZE 128U

/**
 * Opens a context in the caller's thread: for the service's locale and for en-US, the built-in
 * table of the application id `app_id_or_path` (source Flash) or the table file of that locale
 * in the directory `app_id_or_path` (source Storage). A locale without a table leaves its texts
 * to the other one; a context without any table opens too, and all its texts are empty. A text
 * from a file whose conversions differ from those the firmware's record of the directory gives
 * its key is not used (an English one gives way to the built-in English text). The texts of a
 * directory the record names plain are taken as they stand and never formatted: l10n_get and
 * l10n_get_tovu_str copy them unchanged, whatever arguments they are given.
 */
L10nContext* l10n_context_open(L10nSrv* service, const char* app_id_or_path, L10nSource source);

/** Frees the context and the tables it loaded from files. */
void l10n_context_close(L10nContext* context);

/**
 * The text of `key` formatted with the arguments, in the context's buffer (valid until the next
 * l10n_get on the context). A longer result is cut to the last whole UTF-8 character within 127
 * bytes. A key found in neither table gives the empty text.
 */
const char* l10n_get(L10nContext* context, L10nKey key, ...);

/**
 * The text of `key` as the table holds it, not formatted (a '%' is an ordinary character); it
 * stays valid while the context is open. A key found in neither table gives the empty text.
 */
const char* l10n_get_text(L10nContext* context, L10nKey key);

/** The text of `key` formatted with the arguments into `string`, of any length (empty when the
 *  key is found in neither table). */
void l10n_get_tovu_str(L10nContext* context, TovuString* string, L10nKey key, ...);

/** Stores `locale` as the device's language (settings file and persistent record) and waits
 *  until it is stored; the service and new contexts keep the current one until restart. */
void l10n_set_global_locale(L10nSrv* service, L10nLocale locale);

/** The names of `locale`; a value of L10nLocaleCOUNT or more halts the system. */
const L10nLocaleInfo* l10n_locale_info(L10nLocale locale);

#ifdef __cplusplus
}
#endif

/** The service's entry (C++ linkage, as the generated tables name it). */
int32_t l10n_srv(void* context);
