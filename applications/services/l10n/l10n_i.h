/**
 * @file l10n_i.h
 * The localisation service's object and requests, its string tables (built in, or loaded from a
 * table file) and the checks a loaded table goes through.
 */
#pragma once

#include "l10n.h"

#include "storage.h"

#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/message_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * A string table: `entries[k]` is the NUL-terminated UTF-8 template of key k; an empty one
 * counts as missing. Tables loaded from files are owned (one heap block, freed with their
 * context); built-in tables are constant and never freed.
 */
typedef struct {
    const char* const* entries;
    size_t entry_cnt;
    bool is_owned;
} L10nTable;

/** One row of the built-in tables, searched in order by application id and locale. */
typedef struct {
    const char* app_id;
    L10nLocale locale;
    const L10nTable* table;
} L10nAppTable;

/**
 * The firmware's own record of a string table that lives on the card, generated from the same
 * source as the card's files: the files read from `directory` are checked against it. Key k of
 * `en_us` is the built-in English text, and `signatures[k]` the kinds of its arguments (one
 * letter of L10N_ARG_LETTERS each, "" for none); both have `en_us->entry_cnt` keys. The texts
 * of a plain table are never formatted, so its files are taken as they stand, unchecked.
 */
typedef struct {
    const char* directory;
    const L10nTable* en_us;
    const char* const* signatures;
    bool plain;
} L10nCardTable;

/* Generated at build time from tables/ (gen_l10n_tables.py). */
extern const L10nTable L10N_SUPERVISOR_EN_US_TABLE;
extern const L10nTable L10N_SUPERVISOR_RU_RU_TABLE;
extern const L10nTable L10N_GUI_EN_US_TABLE;
extern const L10nTable L10N_GUI_RU_RU_TABLE;
extern const L10nAppTable L10N_APP_LIST[];
extern const size_t L10N_APP_LIST_COUNT;
extern const L10nCardTable L10N_CARD_LIST[];
extern const size_t L10N_CARD_LIST_COUNT;

/** The reference of the card table in `directory` (as clients open it); null when none. */
const L10nCardTable* l10n_card_table_find(const char* directory);

/** A context's tables: [0] the service's locale, [1] en-US; either may be null. */
#define L10N_CONTEXT_TABLE_LOCALE 0U
#define L10N_CONTEXT_TABLE_FALLBACK 1U

struct L10nContext {
    L10nSrv* service;
    const L10nTable* tables[2];
    bool plain; /**< over a plain card table: its texts are never formatted */
    char buffer[L10N_CONTEXT_BUFFER_SIZE];
};

typedef enum : uint8_t {
    L10nSrvRequestTypeSetLocale = 0,
} L10nSrvRequestType;

typedef struct {
    TovuApiLock lock;
    L10nSrvRequestType type;
    L10nLocale locale;
} L10nSrvRequest;

struct L10nSrv {
    TovuEventLoop* event_loop;
    TovuMessageQueue* request_queue; /**< one pointer to an L10nSrvRequest */
    L10nLocale locale;               /**< in force since start */
    Storage* storage;                /**< the storage service, for the settings and table files */
};

/* ---- Table files ----------------------------------------------------------------------------
 * A table file holds the templates in key order, each followed by one 0 byte and nothing else:
 * key k is the text after the k-th 0 byte, the number of keys is the number of 0 bytes. It must
 * not be empty, must end with a 0 byte and may be at most L10N_TABLE_FILE_SIZE_MAX bytes. */

#define L10N_TABLE_FILE_SIZE_MAX (32U * 1024U)
#define L10N_TABLE_FILE_BLOCK_SIZE 512U

/**
 * A file being read: `read` copies up to `size` bytes from the current position and returns how
 * many (0 at the end, or on an error); `rewind` goes back to the start (false on an error).
 */
typedef struct {
    size_t (*read)(void* context, void* buffer, size_t size);
    bool (*rewind)(void* context);
    void* context;
} L10nTableReader;

/**
 * Loads a table file: counts its 0 bytes reading it in blocks of 512 bytes, allocates one block
 * for the table, its pointer array and the contents, reads the whole file into it and points
 * the entries at the texts. Null (nothing allocated) when the file is empty, larger than the
 * limit, cannot be read whole, changed between the two passes, or does not end with a 0 byte.
 */
L10nTable* l10n_table_alloc_from_reader(const L10nTableReader* reader);

/** The same over bytes in memory (copied into the table). */
L10nTable* l10n_table_alloc_from_buffer(const void* data, size_t size);

/** Frees an owned table; built-in tables are left alone. Null is allowed. */
void l10n_table_free(const L10nTable* table);

/* ---- Template conversions ---------------------------------------------------------------- */

/** What a template's conversions take from the argument list, one per argument. */
typedef enum : uint8_t {
    L10nArgInt = 0, /**< int: d i u o x X c, with no, hh or h length; a '*' width or precision */
    L10nArgLong,
    L10nArgLongLong,
    L10nArgIntMax,
    L10nArgSize,
    L10nArgPtrDiff,
    L10nArgDouble, /**< f F e E g G a A, with no or l length */
    L10nArgLongDouble,
    L10nArgString, /**< s */
    L10nArgPointer, /**< p */
} L10nArg;

#define L10N_TEMPLATE_ARGS_MAX 16U

/** A signature's letter of each L10nArg, in its order. */
#define L10N_ARG_LETTERS "ilqjztfFsp"

/**
 * Reads the conversions of `template_text` into `args` (room for L10N_TEMPLATE_ARGS_MAX) and
 * their number into `count`. False for a template that is not safe to format: a conversion that
 * is malformed or unknown, one that writes through its argument (%n), positional arguments, or
 * more than L10N_TEMPLATE_ARGS_MAX arguments.
 */
bool l10n_template_args(const char* template_text, L10nArg* args, size_t* count);

/** True when `candidate` is safe and takes exactly the arguments that `signature` spells (one
 *  letter of L10N_ARG_LETTERS each); a null signature is "". */
bool l10n_template_has_signature(const char* candidate, const char* signature);

/**
 * The check of a table read from the card for `locale` before use: each template whose
 * arguments differ from its key's signature in `reference` (or that has conversions, where the
 * reference has no such key or there is no reference) is replaced: in an en-US table by the
 * reference's built-in text, in another locale's by a missing text, which falls back to en-US.
 * The table must be owned. Returns the number of templates replaced.
 */
size_t l10n_table_check(L10nTable* table, L10nLocale locale, const L10nCardTable* reference);

/** The template of `key`: the locale's table first, then the fallback; null in neither. */
const char* l10n_get_template(const L10nContext* context, L10nKey key);

/** Cuts `text` (NUL-terminated) at `size` - 1 bytes or less, so that it ends with a whole
 *  UTF-8 character; `size` is its buffer's size and the text may already fill it. */
void l10n_utf8_cut(char* text, size_t size);

/* ---- Storage -------------------------------------------------------------------------------
 * Everything that needs the storage service lives behind these calls (l10n_storage.cpp). */

/** Opens the storage service (the value of L10nSrv's `storage`). */
Storage* l10n_storage_open(void);

/** Reads "locale" of the service's settings file; false when the file or the key is missing or
 *  unusable. */
bool l10n_settings_read_locale(L10nSrv* service, int32_t* locale);

/** Writes "locale" into the service's settings file; false when that failed. */
bool l10n_settings_write_locale(L10nSrv* service, int32_t locale);

/** Loads the table file at `path`; null when it cannot be opened or is not a valid table. */
L10nTable* l10n_table_alloc_from_storage(L10nSrv* service, const char* path);

/** Path of the service's settings file (of application "l10n"). */
#define L10N_SETTINGS_PATH "/data/config.json"
#define L10N_SETTINGS_KEY_LOCALE "locale"

#ifdef __cplusplus
}
#endif
