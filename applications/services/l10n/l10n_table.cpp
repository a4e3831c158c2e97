// String tables: loading a table file, the conversions of a template and the checks that a
// loaded template must pass before it is ever used as a format.

#include "l10n_i.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"

#include <stdlib.h>
#include <string.h>

// Loads a table file into one heap block: the table's header, an array of text pointers, then the
// file's bytes, which the pointers point into. The reader is run twice, first to count bytes and
// keys, then to fill the block, so nothing is allocated for a file that is too large or has no
// keys. A loaded table whose texts will serve as formats must go through l10n_table_check, which
// parses each text's conversions and replaces those that don't match the expected signature.
// Lookup then tries a context's tables in order, and l10n_utf8_cut tidies the end of a text that
// filled its buffer.
#define TAG "L10nSrv"

// What a heap block costs beyond its size (header and rounding), kept free besides the table.
#define L10N_HEAP_BLOCK_SLACK 64U

// Static, so table entries may point at it without owning it; l10n_table_free releases only the
// table's own block.
static const char l10n_missing_text[] = "";

// ---- Loading ------------------------------------------------------------------------------

// Counts the file's bytes and 0 bytes; false when it cannot be read or passes the limit.
static bool l10n_table_measure(const L10nTableReader* reader, size_t* size, size_t* zeros) {
    uint8_t block[L10N_TABLE_FILE_BLOCK_SIZE];
    *size = 0;
    *zeros = 0;
    for (;;) {
        size_t got = reader->read(reader->context, block, sizeof(block));
        if (got == 0) {
            return true;
        }
        // A count above the request would send the loop below past the end of the block.
        if (got > sizeof(block)) {
            return false;
        }
        *size += got;
        // Tested after each block, so a huge file is given up at most one block past the limit.
        if (*size > L10N_TABLE_FILE_SIZE_MAX) {
            TOVU_LOG_W(TAG, "Table file larger than %u bytes", (unsigned)L10N_TABLE_FILE_SIZE_MAX);
            return false;
        }
        for (size_t i = 0; i < got; i++) {
            *zeros += block[i] == 0;
        }
    }
}

// Reads exactly `size` bytes, and checks that the file ends there.
static bool l10n_table_read_whole(const L10nTableReader* reader, uint8_t* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        size_t want = size - done;
        if (want > L10N_TABLE_FILE_BLOCK_SIZE) {
            want = L10N_TABLE_FILE_BLOCK_SIZE;
        }
        size_t got = reader->read(reader->context, into + done, want);
        // Short reads are fine and the loop goes on; 0 means the file ended before the counted
        // size.
        if (got == 0 || got > want) {
            return false;
        }
        done += got;
    }
    // Asks for one byte more: a file that grew since it was counted would otherwise be accepted
    // cut short.
    uint8_t extra;
    return reader->read(reader->context, &extra, 1) == 0;
}

L10nTable* l10n_table_alloc_from_reader(const L10nTableReader* reader) {
    tovu_check(reader != NULL && reader->read != NULL && reader->rewind != NULL);
    size_t size = 0;
    size_t keys = 0;
    if (!l10n_table_measure(reader, &size, &keys) || size == 0 || keys == 0) {
        return NULL;
    }
    // One pointer per 0 byte: the seven bytes 'a' 0 'b' 0 0 'c' 0 need four pointers, then seven
    // bytes of contents.
    size_t header = sizeof(L10nTable) + keys * sizeof(const char*);
    size_t total = header + size;
    // The table is a single allocation, so the largest free block counts, not the total free heap.
    if (memmgr_heap_get_max_free_block() < total + L10N_HEAP_BLOCK_SLACK) {
        TOVU_LOG_W(TAG, "No room for a table of %u bytes", (unsigned)size);
        return NULL;
    }
    if (!reader->rewind(reader->context)) {
        return NULL;
    }
    uint8_t* block = static_cast<uint8_t*>(malloc(total));
    L10nTable* table = reinterpret_cast<L10nTable*>(block);
    const char** entries = reinterpret_cast<const char**>(block + sizeof(L10nTable));
    char* contents = reinterpret_cast<char*>(block + header);
    // Without a final 0 byte the last text would run on past the block. The size is at least 1
    // here, so the index can't wrap.
    if (!l10n_table_read_whole(reader, reinterpret_cast<uint8_t*>(contents), size) ||
        contents[size - 1] != '\0') {
        free(block);
        return NULL;
    }
    // The entries, from the contents just read: a file that changed since it was counted has a
    // different number of 0 bytes and is refused.
    size_t key = 0;
    size_t start = 0;
    for (size_t i = 0; i < size; i++) {
        if (contents[i] == '\0') {
            // One more entry would be written past the pointer array, over the contents.
            if (key == keys) {
                free(block);
                return NULL;
            }
            // For 'a' 0 'b' 0 0 'c' 0 the texts start at 0, 2, 4 and 5; the one at 4 is empty but
            // still takes key 2, so later keys keep their numbers.
            entries[key++] = contents + start;
            start = i + 1;
        }
    }
    if (key != keys) {
        free(block);
        return NULL;
    }
    table->entries = entries;
    table->entry_cnt = keys;
    table->is_owned = true;
    return table;
}

namespace {

// A reader's context over bytes in memory. The position never passes the size, so the subtraction
// in the read can't wrap; at the end the read returns 0, as the loader expects.
struct L10nMemoryFile {
    const uint8_t* data;
    size_t size;
    size_t position;
};

size_t l10n_memory_read(void* context, void* buffer, size_t size) {
    L10nMemoryFile* file = static_cast<L10nMemoryFile*>(context);
    size_t left = file->size - file->position;
    if (size > left) {
        size = left;
    }
    memcpy(buffer, file->data + file->position, size);
    file->position += size;
    return size;
}

bool l10n_memory_rewind(void* context) {
    static_cast<L10nMemoryFile*>(context)->position = 0;
    return true;
}

} // namespace

// The file and reader may live on the stack because they are used only during this call. The texts
// are copied into the table, so the caller keeps its data and may release it afterwards.
L10nTable* l10n_table_alloc_from_buffer(const void* data, size_t size) {
    tovu_check(data != NULL || size == 0);
    L10nMemoryFile file = {static_cast<const uint8_t*>(data), size, 0};
    L10nTableReader reader = {l10n_memory_read, l10n_memory_rewind, &file};
    return l10n_table_alloc_from_reader(&reader);
}

// The header lies at the start of the block, so one free releases pointers and texts too. Built-in
// tables are not owned and are left alone.
void l10n_table_free(const L10nTable* table) {
    if (table != NULL && table->is_owned) {
        free(const_cast<L10nTable*>(table));
    }
}

// ---- Conversions --------------------------------------------------------------------------

static bool l10n_is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Lists the arguments in the order printf would consume them: "%*d" gives two ints, the width and
// then the value. The caller's array must hold L10N_TEMPLATE_ARGS_MAX items; after false, the
// array and count may be partly filled.
bool l10n_template_args(const char* text, L10nArg* args, size_t* count) {
    tovu_check(text != NULL && args != NULL && count != NULL);
    *count = 0;
    auto push = [&](L10nArg arg) {
        if (*count == L10N_TEMPLATE_ARGS_MAX) {
            return false;
        }
        args[(*count)++] = arg;
        return true;
    };
    const char* p = text;
    while ((p = strchr(p, '%')) != NULL) {
        p++;
        // Both characters are skipped, or the second '%' would be taken for the start of a
        // conversion.
        if (*p == '%') {
            p++;
            continue;
        }
        // strchr also finds the terminating 0, so without the first test the loop would walk past
        // the end of the text.
        while (*p != '\0' && strchr("-+ #0", *p) != NULL) {
            p++;
        }
        if (*p == '*') {
            if (!push(L10nArgInt)) {
                return false;
            }
            p++;
        } else {
            while (l10n_is_digit(*p)) {
                p++;
            }
        }
        if (*p == '.') {
            p++;
            if (*p == '*') {
                if (!push(L10nArgInt)) {
                    return false;
                }
                p++;
            } else {
                while (l10n_is_digit(*p)) {
                    p++;
                }
            }
        }
        // Length: hh h l ll j z t L (none is 0).
        char length[3] = {0, 0, 0};
        if (*p != '\0' && strchr("hljztL", *p) != NULL) {
            length[0] = *p++;
            // Only h and l can be doubled; a second character in length tells "ll" from "l".
            if ((length[0] == 'h' || length[0] == 'l') && *p == length[0]) {
                length[1] = *p++;
            }
        }
        char conversion = *p;
        // The text ended inside a conversion. This must come before the strchr tests below, which
        // would match a 0.
        if (conversion == '\0') {
            return false;
        }
        p++;
        bool plain = length[0] == 0;
        L10nArg arg;
        if (strchr("diuoxX", conversion) != NULL) {
            // Arguments for h and hh are promoted to int when passed.
            if (plain || length[0] == 'h') {
                arg = L10nArgInt;
            } else if (length[0] == 'l') {
                arg = length[1] ? L10nArgLongLong : L10nArgLong;
            } else if (length[0] == 'j') {
                arg = L10nArgIntMax;
            } else if (length[0] == 'z') {
                arg = L10nArgSize;
            } else if (length[0] == 't') {
                arg = L10nArgPtrDiff;
            } else {
                return false; // L with an integer
            }
        } else if (strchr("fFeEgGaA", conversion) != NULL) {
            // "%lf" takes a double just as "%f" does; only L changes the argument's type.
            if (plain || (length[0] == 'l' && !length[1])) {
                arg = L10nArgDouble;
            } else if (length[0] == 'L') {
                arg = L10nArgLongDouble;
            } else {
                return false;
            }
        } else if (conversion == 'c' && plain) {
            arg = L10nArgInt;
        } else if (conversion == 's' && plain) {
            arg = L10nArgString;
        } else if (conversion == 'p' && plain) {
            arg = L10nArgPointer;
        } else {
            // %n writes through its argument; '$' (positional), wide characters and anything
            // else are not formatted here.
            return false;
        }
        if (!push(arg)) {
            return false;
        }
    }
    return true;
}

// True when the candidate takes exactly the signature's arguments, one letter each, in the same
// order. Flags, width digits and the choice among integer forms don't matter: "%x" matches "i" as
// "%d" does.
bool l10n_template_has_signature(const char* candidate, const char* signature) {
    L10nArg have[L10N_TEMPLATE_ARGS_MAX];
    size_t count = 0;
    if (!l10n_template_args(candidate, have, &count)) {
        return false;
    }
    if (signature == NULL) {
        signature = "";
    }
    // Indexed by L10nArg, so the letters must stay in the order of that enum.
    static const char letters[] = L10N_ARG_LETTERS;
    for (size_t i = 0; i < count; i++) {
        // The 0 test stops at the end of a shorter signature: "%d %d" against "i" fails at the
        // second argument.
        if (signature[i] == '\0' || signature[i] != letters[have[i]]) {
            return false;
        }
    }
    return signature[count] == '\0';
}

// The directory must match exactly; a trailing slash makes it unknown.
const L10nCardTable* l10n_card_table_find(const char* directory) {
    for (size_t i = 0; i < L10N_CARD_LIST_COUNT; i++) {
        if (strcmp(L10N_CARD_LIST[i].directory, directory) == 0) {
            return &L10N_CARD_LIST[i];
        }
    }
    return NULL;
}

size_t l10n_table_check(L10nTable* table, L10nLocale locale, const L10nCardTable* reference) {
    // Entries are rewritten in place, so the table must be one loaded to the heap.
    tovu_check(table != NULL && table->is_owned);
    tovu_check(locale < L10nLocaleCOUNT);
    const char** entries = const_cast<const char**>(table->entries);
    const char* iso = L10N_LOCALE_INFO[locale].iso_name;
    size_t known = reference != NULL ? reference->en_us->entry_cnt : 0;
    size_t replaced = 0;
    for (size_t key = 0; key < table->entry_cnt; key++) {
        // Keys beyond the reference, or all keys when there is none, may not take arguments, so
        // only their texts without conversions survive.
        const char* signature = key < known ? reference->signatures[key] : "";
        if (entries[key][0] == '\0' || l10n_template_has_signature(entries[key], signature)) {
            continue;
        }
        replaced++;
        if (locale == L10nLocaleEnUs && key < known) {
            TOVU_LOG_W(TAG, "Key %u of %s: conversions differ from the built-in table, the built-in"
                            " text is used", (unsigned)key, iso);
            // The entry now points into the built-in table, which must outlive this one. For
            // example, "%s min" where the signature is "i" becomes the built-in text.
            entries[key] = reference->en_us->entries[key];
        } else {
            TOVU_LOG_W(TAG, "Key %u of %s: conversions differ from the built-in table, ignored",
                       (unsigned)key, iso);
            entries[key] = l10n_missing_text;
        }
    }
    return replaced;
}

// ---- Lookup and cutting -------------------------------------------------------------------

const char* l10n_get_template(const L10nContext* context, L10nKey key) {
    // Earlier tables win. An empty text counts as missing, so a key left empty in the first table
    // is taken from the next one.
    for (const L10nTable* table : context->tables) {
        if (table != NULL && key < table->entry_cnt && table->entries[key] != NULL &&
            table->entries[key][0] != '\0') {
            return table->entries[key];
        }
    }
    return NULL;
}

// Size is the whole buffer's, terminator included. A text shorter than size - 1 can't have been
// cut and is left as it is.
void l10n_utf8_cut(char* text, size_t size) {
    tovu_check(text != NULL && size > 0);
    size_t length = strnlen(text, size);
    if (length < size - 1) {
        return;
    }
    length = size - 1;
    text[length] = '\0';
    // The last character's lead byte lies at most three bytes back.
    size_t lead = length;
    while (lead > 0 && length - lead < 4) {
        lead--;
        uint8_t byte = static_cast<uint8_t>(text[lead]);
        // Bytes of the form 10xxxxxx continue a character; the first other byte going back is its
        // lead.
        if ((byte & 0xC0) != 0x80) {
            size_t need = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            // With size 128 and a two-byte character starting at 126, 126 + 2 passes 127, so the
            // text ends at 126. Had it started at 125 it would be kept.
            if (lead + need > length) {
                text[lead] = '\0';
            }
            return;
        }
    }
}
