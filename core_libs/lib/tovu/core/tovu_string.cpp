/*
 * Implements a growable byte string that keeps up to six bytes of text inside the object and moves
 * to a heap block beyond that. Whole-text replacement goes through assign, edits through splice or
 * splice_distinct, and formatted output through format_into; these get storage from ensure_room
 * and leave size and terminator in agreement. Comparisons and searches read a string_view of the
 * current text without copying it. Text taken from the string itself may be passed back in, so the
 * editing paths detect the overlap or build the result separately. Broken contracts and failed
 * allocations end in tovu_crash.
 */
#include "tovu/core/tovu_string.h"

#include "tovu/core/check.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

// A violated contract halts with the condition's own text as the crash message.
#define TOVU_STRING_REQUIRE(condition)                                                             \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            tovu_crash(#condition);                                                                \
        }                                                                                          \
    } while (0)

namespace {

// Bytes stored inside the object: six bytes of text and the terminator.
constexpr size_t kLocalBytes = 7;

} // namespace

// The capacity selects the live union member: 0 means local, anything else means heap, so both
// must change together. The text ends with a terminator at index size, and size stays below the
// room of the storage. A zero byte stored by push_back or set_char counts as text, although
// readers of the C string stop there.
struct TovuString {
    size_t size;     // bytes of text, terminator excluded
    size_t capacity; // bytes of the heap block, terminator included; 0 while the text is local
    union {
        char* heap;
        char local[kLocalBytes];
    };
};

namespace {

// The pointer goes stale once the storage grows, is released or is moved, so callers fetch it
// again after ensure_room.
inline char* text_of(TovuString* string) {
    return string->capacity ? string->heap : string->local;
}

inline const char* text_of(const TovuString* string) {
    return string->capacity ? string->heap : string->local;
}

inline std::string_view view_of(const TovuString* string) {
    return {text_of(string), string->size};
}

// Bytes the current storage holds, terminator included.
inline size_t room_of(const TovuString* string) {
    return string->capacity ? string->capacity : kLocalBytes;
}

// Whether `pointer` lies in the string's own storage (the caller passed the string's own text).
bool points_into(const TovuString* string, const char* pointer) {
    // Compared as integers, because ordering pointers into unrelated objects is not defined by the
    // language. The range covers the whole room, so the terminator and spare bytes count as inside
    // too.
    uintptr_t begin = reinterpret_cast<uintptr_t>(text_of(string));
    uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    return p >= begin && p < begin + room_of(string);
}

// Frees nothing: on a string that holds a heap block this would leak it, which is why release
// frees first.
void init(TovuString* string) {
    string->size = 0;
    string->capacity = 0;
    string->local[0] = '\0';
}

// Leaves a valid empty local string, so the object can be refilled at once; the object itself is
// not freed.
void release(TovuString* string) {
    if (string->capacity) {
        free(string->heap);
    }
    init(string);
}

// The new size must be below room_of, since the terminator is written at that index. Storage is
// not given back when the text gets shorter.
inline void set_size(TovuString* string, size_t size) {
    string->size = size;
    text_of(string)[size] = '\0';
}

// Makes the storage hold at least `bytes` bytes (terminator included). With `keep` the text is
// carried over; without, it is left undefined (the caller rewrites it). Growth allocates 1.5
// times the size needed unless `exact`.
void ensure_room(TovuString* string, size_t bytes, bool keep, bool exact) {
    // Storage never shrinks here, and a heap block is first taken when more than seven bytes are
    // needed, so a non-zero capacity is at least 8.
    if (bytes <= room_of(string)) {
        return;
    }
    size_t capacity = bytes;
    // Appending one character to six local ones needs 8 bytes and allocates 8 + 4 = 12; the next
    // growth, at 13 bytes, allocates 13 + 6 = 19. The check keeps the sum from wrapping around to
    // a small block.
    if (!exact) {
        TOVU_STRING_REQUIRE(bytes <= SIZE_MAX - bytes / 2);
        capacity = bytes + bytes / 2;
    }
    // The new block is held apart until the copy is done: heap and local share memory, so storing
    // the pointer earlier would overwrite the local text.
    char* block;
    if (string->capacity) {
        if (keep) {
            block = static_cast<char*>(realloc(string->heap, capacity));
        } else {
            // Freed before allocating, so the old and new blocks need not fit in the heap at the
            // same time.
            free(string->heap);
            block = static_cast<char*>(malloc(capacity));
        }
    } else {
        block = static_cast<char*>(malloc(capacity));
        if (block && keep) {
            memcpy(block, string->local, string->size + 1);
        }
    }
    TOVU_STRING_REQUIRE(block != nullptr);
    string->heap = block;
    string->capacity = capacity;
}

// Replaces `length` bytes at `position` by `count` bytes from `data`, which must not lie in the
// string's own storage.
void splice_distinct(TovuString* string, size_t position, size_t length, const char* data,
                     size_t count) {
    // The caller guarantees that position + length does not exceed the size; otherwise this
    // subtraction wraps. With "abcdef", position 2, length 3 and data "XY", the tail is 1 byte, 3
    // bytes are kept and the new size is 5.
    size_t tail = string->size - position - length;
    size_t kept = string->size - length;
    // Strictly below, so that size + 1 for the terminator cannot wrap either.
    TOVU_STRING_REQUIRE(count < SIZE_MAX - kept);
    size_t size = kept + count;
    ensure_room(string, size + 1, true, false);
    char* text = text_of(string);
    // Closes or widens the gap before the new bytes go in; in the example "f" moves from index 5
    // to 4, giving "abXYf". The terminator is not part of the tail, so set_size writes it again.
    if (count != length) {
        memmove(text + position + count, text + position + length, tail);
    }
    if (count) {
        memcpy(text + position, data, count);
    }
    set_size(string, size);
}

// As splice_distinct, for data anywhere (including the string's own text).
void splice(TovuString* string, size_t position, size_t length, const char* data, size_t count) {
    // Growing may free the block that data points into, and moving the tail may overwrite it, so
    // the bytes are copied out first. The copy stays on the stack up to six bytes and takes a heap
    // block beyond that.
    if (count && points_into(string, data)) {
        TovuString copy;
        init(&copy);
        splice_distinct(&copy, 0, 0, data, count);
        splice_distinct(string, position, length, text_of(&copy), count);
        release(&copy);
        return;
    }
    splice_distinct(string, position, length, data, count);
}

void assign(TovuString* string, const char* data, size_t count) {
    if (count && points_into(string, data)) {
        // Part of the string's own text: it only moves towards the front.
        char* text = text_of(string);
        // No growth is needed because the source already lies within the storage; memmove copes
        // with the overlap.
        memmove(text, data, count);
        set_size(string, count);
        return;
    }
    // The old text is not carried over, as it is about to be replaced completely.
    ensure_room(string, count + 1, false, false);
    if (count) {
        memcpy(text_of(string), data, count);
    }
    set_size(string, count);
}

// Writes straight into the string's storage, so neither the format nor the arguments may point
// into it; the callers here pass a fresh string. Returns the length in bytes, or a negative value
// with the string left empty.
int format_into(TovuString* string, const char* format, va_list args) {
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy, ended on both return
    // paths.
    va_copy(again, args);
    int count = vsnprintf(text_of(string), room_of(string), format, args);
    if (count < 0) {
        va_end(again);
        set_size(string, 0);
        return count;
    }
    // vsnprintf reports the full length without the terminator, so a count equal to the room was
    // already cut short. Seven characters do not fit the 7 local bytes: 8 are needed, 12 are
    // allocated and the text is formatted again.
    if (static_cast<size_t>(count) >= room_of(string)) {
        ensure_room(string, static_cast<size_t>(count) + 1, false, false);
        vsnprintf(text_of(string), room_of(string), format, again);
    }
    va_end(again);
    // The size is set directly because vsnprintf has already written the terminator.
    string->size = static_cast<size_t>(count);
    return count;
}

TovuString* new_string() {
    TovuString* string = static_cast<TovuString*>(malloc(sizeof(TovuString)));
    TOVU_STRING_REQUIRE(string != nullptr);
    init(string);
    return string;
}

// Changes ASCII letters only and ignores the locale; bytes of multi-byte UTF-8 characters pass
// through as they are.
inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Continuation bytes have the form 10xxxxxx, that is 0x80 to 0xBF.
inline bool is_continuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// One step of the UTF-8 decoder. A code point is complete when the state returns to Starting.
void utf8_decode(uint8_t byte, TovuStringUTF8State* state, TovuStringUnicodeValue* value,
                 TovuStringUnicodeValue* minimum) {
    switch (*state) {
    case TovuStringUTF8StateStarting:
        // The lead byte gives the number of bytes to follow, its payload bits and the smallest
        // value that length may encode. For E2 82 AC the lead leaves value 2, minimum 0x800 and
        // two bytes to go.
        if (byte < 0x80) {
            *value = byte;
        } else if ((byte & 0xE0) == 0xC0) {
            *value = byte & 0x1F;
            *minimum = 0x80;
            *state = TovuStringUTF8StateDecoding1;
        } else if ((byte & 0xF0) == 0xE0) {
            *value = byte & 0x0F;
            *minimum = 0x800;
            *state = TovuStringUTF8StateDecoding2;
        } else if ((byte & 0xF8) == 0xF0) {
            *value = byte & 0x07;
            *minimum = 0x10000;
            *state = TovuStringUTF8StateDecoding3;
        } else {
            *state = TovuStringUTF8StateError;
        }
        break;
    case TovuStringUTF8StateDecoding1:
    case TovuStringUTF8StateDecoding2:
    case TovuStringUTF8StateDecoding3:
        // The offending byte is not tried again as the start of a new character.
        if (!is_continuation(byte)) {
            *state = TovuStringUTF8StateError;
            break;
        }
        *value = (*value << 6) | (byte & 0x3F);
        *state = static_cast<TovuStringUTF8State>(*state - 1);
        // Subtracting one from the state counts down the bytes still expected, so the enumeration
        // must keep Starting directly below Decoding1. In the example the value goes from 2 to
        // 0x82 and then to 0x20AC, which passes; C0 80 gives 0, below 0x80, and is rejected.
        if (*state == TovuStringUTF8StateStarting &&
            (*value < *minimum || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF))) {
            // Over-long forms, surrogates and values beyond Unicode are not valid UTF-8.
            *state = TovuStringUTF8StateError;
        }
        break;
    // An error is final: further bytes are ignored until the caller sets the state back to
    // Starting.
    case TovuStringUTF8StateError:
        break;
    }
}

} // namespace

extern "C" {

TovuString* tovu_string_alloc(void) {
    return new_string();
}

TovuString* tovu_string_alloc_set(const TovuString* source) {
    TOVU_STRING_REQUIRE(source != nullptr);
    TovuString* string = new_string();
    assign(string, text_of(source), source->size);
    return string;
}

TovuString* tovu_string_alloc_set_str(const char* source) {
    TOVU_STRING_REQUIRE(source != nullptr);
    TovuString* string = new_string();
    assign(string, source, strlen(source));
    return string;
}

TovuString* tovu_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TovuString* string = tovu_string_alloc_vprintf(format, args);
    va_end(args);
    return string;
}

// A formatting failure is not reported to the caller; the result is then an empty string.
TovuString* tovu_string_alloc_vprintf(const char* format, va_list args) {
    TOVU_STRING_REQUIRE(format != nullptr);
    TovuString* string = new_string();
    format_into(string, format, args);
    return string;
}

void tovu_string_free(TovuString* string) {
    TOVU_STRING_REQUIRE(string != nullptr);
    release(string);
    free(string);
}

// Gives the heap block back, unlike tovu_string_left with 0, which empties the text but keeps the
// storage for reuse.
void tovu_string_reset(TovuString* string) {
    TOVU_STRING_REQUIRE(string != nullptr);
    release(string);
}

// Takes the number of text bytes without the terminator and allocates exactly that plus one. A
// smaller value than the present room changes nothing.
void tovu_string_reserve(TovuString* string, size_t capacity) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(capacity < SIZE_MAX);
    ensure_room(string, capacity + 1, true, true);
}

// Consumes the source: its heap block changes owner or its local text is copied, and then the
// source object is freed, so the caller must not use or free it afterwards.
void tovu_string_move(TovuString* destination, TovuString* source) {
    TOVU_STRING_REQUIRE(destination != nullptr);
    TOVU_STRING_REQUIRE(source != nullptr);
    TOVU_STRING_REQUIRE(destination != source);
    release(destination);
    if (source->capacity) {
        destination->heap = source->heap;
        destination->capacity = source->capacity;
        destination->size = source->size;
    } else {
        memcpy(destination->local, source->local, source->size + 1);
        destination->size = source->size;
    }
    free(source);
}

size_t tovu_string_size(const TovuString* string) {
    TOVU_STRING_REQUIRE(string != nullptr);
    return string->size;
}

bool tovu_string_empty(const TovuString* string) {
    TOVU_STRING_REQUIRE(string != nullptr);
    return string->size == 0;
}

// The pointer refers to the string's own storage, for short text the object itself, so it is valid
// only until the string is changed or freed.
const char* tovu_string_get_cstr(const TovuString* string) {
    TOVU_STRING_REQUIRE(string != nullptr);
    return text_of(string);
}

char tovu_string_get_char(const TovuString* string, size_t index) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(index < string->size);
    return text_of(string)[index];
}

// Cannot extend the text, since index must be below the size; writing a zero byte does not shorten
// it either.
void tovu_string_set_char(TovuString* string, size_t index, char c) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(index < string->size);
    text_of(string)[index] = c;
}

uint32_t tovu_string_hash(const TovuString* string) {
    TOVU_STRING_REQUIRE(string != nullptr);
    // FNV-1a over the bytes.
    uint32_t hash = 2166136261u;
    for (char c : view_of(string)) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed. An
        // empty string hashes to the starting value.
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

void tovu_string_set(TovuString* string, const TovuString* source) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(source != nullptr);
    if (string != source) {
        assign(string, text_of(source), source->size);
    }
}

void tovu_string_set_str(TovuString* string, const char* source) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(source != nullptr);
    assign(string, source, strlen(source));
}

// The length is clamped to what follows offset: from "hello world", offset 6 and length 100 give
// "world". An offset equal to the size gives an empty string, and source may be the string itself
// because assign handles the overlap.
void tovu_string_set_n(TovuString* string, const TovuString* source, size_t offset,
                       size_t length) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(source != nullptr);
    TOVU_STRING_REQUIRE(offset <= source->size);
    size_t count = source->size - offset;
    if (length < count) {
        count = length;
    }
    assign(string, text_of(source) + offset, count);
}

int tovu_string_printf(TovuString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int count = tovu_string_vprintf(string, format, args);
    va_end(args);
    return count;
}

int tovu_string_vprintf(TovuString* string, const char* format, va_list args) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(format != nullptr);
    // The arguments may point into the string's own text: format into a fresh string first. The
    // string keeps its storage when the text fits, else it takes the fresh one's.
    TovuString formatted;
    init(&formatted);
    int count = format_into(&formatted, format, args);
    // Strictly smaller leaves room for the terminator. After a formatting error the size is 0, so
    // this branch empties the string.
    if (formatted.size < room_of(string)) {
        memcpy(text_of(string), text_of(&formatted), formatted.size + 1);
        string->size = formatted.size;
        release(&formatted);
    } else {
        // The structure copy hands over the heap block, so formatted must not be released here;
        // doing so would leave the string with a freed pointer.
        release(string);
        *string = formatted;
    }
    return count;
}

// Appending a string to itself works, because splice copies the text out first.
void tovu_string_cat(TovuString* string, const TovuString* suffix) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(suffix != nullptr);
    splice(string, string->size, 0, text_of(suffix), suffix->size);
}

void tovu_string_cat_str(TovuString* string, const char* suffix) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(suffix != nullptr);
    splice(string, string->size, 0, suffix, strlen(suffix));
}

int tovu_string_cat_printf(TovuString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int count = tovu_string_cat_vprintf(string, format, args);
    va_end(args);
    return count;
}

// The formatted text is built apart since the arguments may refer to the string being extended. A
// negative or zero count leaves the string as it was, unlike tovu_string_vprintf, which empties it
// on error.
int tovu_string_cat_vprintf(TovuString* string, const char* format, va_list args) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(format != nullptr);
    TovuString formatted;
    init(&formatted);
    int count = format_into(&formatted, format, args);
    if (count > 0) {
        splice_distinct(string, string->size, 0, text_of(&formatted), formatted.size);
    }
    release(&formatted);
    return count;
}

void tovu_string_push_back(TovuString* string, char c) {
    TOVU_STRING_REQUIRE(string != nullptr);
    // The character is a local parameter and cannot lie in the string's storage, so the overlap
    // check is skipped.
    splice_distinct(string, string->size, 0, &c, 1);
}

// Only the sign of the result matters. Bytes are compared as unsigned values, and when one text is
// a prefix of the other the shorter one sorts first.
int tovu_string_cmp(const TovuString* string, const TovuString* other) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(other != nullptr);
    return view_of(string).compare(view_of(other));
}

int tovu_string_cmp_str(const TovuString* string, const char* other) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(other != nullptr);
    return view_of(string).compare(other);
}

int tovu_string_cmpi_str(const TovuString* string, const char* other) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(other != nullptr);
    std::string_view a = view_of(string);
    std::string_view b = other;
    size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        uint8_t x = static_cast<uint8_t>(ascii_lower(a[i]));
        uint8_t y = static_cast<uint8_t>(ascii_lower(b[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // All common bytes matched, so the length decides: "ab" against "ABC" gives -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool tovu_string_equal(const TovuString* string, const TovuString* other) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(other != nullptr);
    return view_of(string) == view_of(other);
}

bool tovu_string_equal_str(const TovuString* string, const char* other) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(other != nullptr);
    return view_of(string) == other;
}

bool tovu_string_start_with(const TovuString* string, const TovuString* prefix) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(prefix != nullptr);
    return view_of(string).starts_with(view_of(prefix));
}

bool tovu_string_start_with_str(const TovuString* string, const char* prefix) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(prefix != nullptr);
    return view_of(string).starts_with(prefix);
}

bool tovu_string_end_with_str(const TovuString* string, const char* suffix) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(suffix != nullptr);
    return view_of(string).ends_with(suffix);
}

// The start may equal the size, and an empty needle is found at start itself.
size_t tovu_string_search_str(const TovuString* string, const char* needle, size_t start) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(needle != nullptr);
    TOVU_STRING_REQUIRE(start <= string->size);
    size_t position = view_of(string).find(needle, start);
    return position == std::string_view::npos ? TOVU_STRING_FAILURE : position;
}

size_t tovu_string_search_char(const TovuString* string, char c, size_t start) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(start <= string->size);
    size_t position = view_of(string).find(c, start);
    return position == std::string_view::npos ? TOVU_STRING_FAILURE : position;
}

size_t tovu_string_search_rchar(const TovuString* string, char c, size_t start) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(start <= string->size);
    // Searches only from start on, so the hit is relative to that point: in "a/b/c" with start 2,
    // the last "/" of "b/c" is at 1, which gives 3.
    size_t position = view_of(string).substr(start).rfind(c);
    return position == std::string_view::npos ? TOVU_STRING_FAILURE : start + position;
}

void tovu_string_replace_at(TovuString* string, size_t position, size_t length, const char* text) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(text != nullptr);
    // The position is tested first so that the subtraction cannot wrap; adding position and length
    // instead could overflow.
    TOVU_STRING_REQUIRE(position <= string->size && length <= string->size - position);
    splice(string, position, length, text, strlen(text));
}

// Replaces the first match only and returns its position, where the new text now begins. To
// replace further matches, continue from that position plus the length of new_text. An empty
// old_text inserts at start.
size_t tovu_string_replace_str(TovuString* string, const char* old_text, const char* new_text,
                               size_t start) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(old_text != nullptr);
    TOVU_STRING_REQUIRE(new_text != nullptr);
    size_t position = tovu_string_search_str(string, old_text, start);
    if (position != TOVU_STRING_FAILURE) {
        splice(string, position, strlen(old_text), new_text, strlen(new_text));
    }
    return position;
}

void tovu_string_left(TovuString* string, size_t index) {
    TOVU_STRING_REQUIRE(string != nullptr);
    if (index < string->size) {
        set_size(string, index);
    }
}

// Drops the first index bytes, so index is where the kept text begins, not how many bytes are
// kept.
void tovu_string_right(TovuString* string, size_t index) {
    TOVU_STRING_REQUIRE(string != nullptr);
    if (index >= string->size) {
        set_size(string, 0);
        return;
    }
    char* text = text_of(string);
    size_t size = string->size - index;
    memmove(text, text + index, size);
    set_size(string, size);
}

// The front goes first, so size counts from index: "abcdef" with 2 and 3 becomes "cdef" and then
// "cde".
void tovu_string_mid(TovuString* string, size_t index, size_t size) {
    tovu_string_right(string, index);
    tovu_string_left(string, size);
}

void tovu_string_trim(TovuString* string, const char* characters) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TOVU_STRING_REQUIRE(characters != nullptr);
    std::string_view text = view_of(string);
    size_t first = text.find_first_not_of(characters);
    // Covers both an empty string and one made up solely of the given characters.
    if (first == std::string_view::npos) {
        set_size(string, 0);
        return;
    }
    size_t last = text.find_last_not_of(characters);
    // The end is cut before the front because both positions refer to the untrimmed text. For "
    // ab " first is 2 and last is 3: keeping 4 bytes gives "  ab", and dropping 2 gives "ab".
    tovu_string_left(string, last + 1);
    tovu_string_right(string, first);
}

void tovu_string_to_upper_in_place(TovuString* string) {
    TOVU_STRING_REQUIRE(string != nullptr);
    char* text = text_of(string);
    for (size_t i = 0; i < string->size; ++i) {
        if (text[i] >= 'a' && text[i] <= 'z') {
            text[i] = static_cast<char>(text[i] - 'a' + 'A');
        }
    }
}

// Counts code points, not bytes: C3 A9 counts as one. Returns the failure value at the first
// invalid byte.
size_t tovu_string_utf8_length(const TovuString* string) {
    TOVU_STRING_REQUIRE(string != nullptr);
    TovuStringUTF8State state = TovuStringUTF8StateStarting;
    TovuStringUnicodeValue value = 0;
    TovuStringUnicodeValue minimum = 0;
    size_t length = 0;
    for (char c : view_of(string)) {
        utf8_decode(static_cast<uint8_t>(c), &state, &value, &minimum);
        if (state == TovuStringUTF8StateError) {
            return TOVU_STRING_FAILURE;
        }
        if (state == TovuStringUTF8StateStarting) {
            ++length;
        }
    }
    // Any other state here means the text ended in the middle of a character.
    return state == TovuStringUTF8StateStarting ? length : TOVU_STRING_FAILURE;
}

} // extern "C"
