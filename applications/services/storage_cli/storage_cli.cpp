// The "storage" command: one handler per subcommand, run in the command's own thread with the
// shell's pipe as standard input and output. Raw bytes (writes, confirmations, the host tools'
// go-ahead for the next chunk) are read from the pipe itself.

#include "storage_cli.h"

#include "args.h"
#include "power.h"
#include "storage.h"
#include "storage_walk.h"
#include "tar_archive.h"
#include "toolbox/files/file_checksum.h"
#include "toolbox/strint.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"

#include <tovu_hal_nvm.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// A handler gets the path already split off, and args holds what is left of the line after it.
// Both strings belong to storage_command, so a handler must not free them.
typedef void (*StorageCliHandler)(PipeSide* pipe, TovuString* path, TovuString* args);

// One row of the table: the name must match the typed word exactly, and the help text is shown by
// the usage listing.
struct StorageCliCommand {
    const char* name;
    const char* help;
    StorageCliHandler handler;
};

// Declared ahead because handlers print the usage, while the usage walks the table, which in turn
// names the handlers.
void storage_cli_print_usage();

void storage_cli_print_error(FS_Error error) {
    printf("Storage error: %s\r\n", storage_error_get_desc(error));
}

// The storage record, open for the life of one subcommand.
class StorageRecord {
public:
    StorageRecord() : storage_(static_cast<Storage*>(tovu_record_open(RECORD_STORAGE))) {}
    ~StorageRecord() { tovu_record_close(RECORD_STORAGE); }
    // A copy would close the record a second time in its destructor.
    StorageRecord(const StorageRecord&) = delete;
    StorageRecord& operator=(const StorageRecord&) = delete;
    Storage* get() const { return storage_; }

private:
    Storage* storage_;
};

// A file handle, freed (and so closed) at the end of the scope.
class FileHandle {
public:
    // Handlers declare this after their StorageRecord. Destruction runs in reverse order, so the
    // file is freed while the storage record is still open.
    explicit FileHandle(Storage* storage) : file_(storage_file_alloc(storage)) {}
    ~FileHandle() { storage_file_free(file_); }
    // Copying is barred because two owners would free the same file.
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    File* get() const { return file_; }

private:
    File* file_;
};

// A buffer on the runtime heap: the command's stack is small.
class HeapBuffer {
public:
    explicit HeapBuffer(size_t size) : data_(static_cast<uint8_t*>(malloc(size))) {}
    ~HeapBuffer() { free(data_); }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    uint8_t* get() const { return data_; }

private:
    uint8_t* data_;
};

// An unsigned 32-bit decimal number that is the whole text.
bool parse_u32(const TovuString* text, uint32_t* value) {
    const char* str = tovu_string_get_cstr(text);
    // Demanding a digit first refuses an empty text, a sign or a leading space before the
    // conversion is tried. The end check below refuses trailing text, so "512" passes while "-1"
    // and "512 x" fail.
    if (str[0] < '0' || str[0] > '9') {
        return false;
    }
    char* end = NULL;
    return strint_to_uint32(str, &end, value, 10) == StrintParseNoError && *end == '\0';
}

// The next word of args (double quotes allowed) as the subcommand's second path; false (the
// usage printed) without one.
bool read_destination(TovuString* args, TovuString* destination) {
    if (!args_read_probably_quoted_string_and_trim(args, destination)) {
        storage_cli_print_usage();
        return false;
    }
    return true;
}

// Waits for "y"/"Y" (true) or "n"/"N" (false), ignoring other bytes; a broken pipe gives false.
bool read_confirmation(PipeSide* pipe, bool* broken) {
    *broken = false;
    char c = 0;
    // The loop is left without an answer only when no byte arrives. The broken flag lets callers
    // tell a lost pipe from a refusal, so they print "Cancelled." for the refusal alone.
    while (pipe_receive(pipe, &c, 1) == 1) {
        if (c == 'y' || c == 'Y') {
            return true;
        }
        if (c == 'n' || c == 'N') {
            return false;
        }
    }
    *broken = true;
    return false;
}

// Opens the file at path; false (the error printed) when it cannot.
bool open_file(File* file, const TovuString* path, FS_AccessMode access, FS_OpenMode mode) {
    if (!storage_file_open(file, tovu_string_get_cstr(path), access, mode)) {
        // The reason is kept in the file object, so it has to be read before the caller's handle
        // is freed.
        storage_cli_print_error(storage_file_get_error(file));
        return false;
    }
    return true;
}

// Sends raw bytes after whatever the line output holds.
void send_raw(PipeSide* pipe, const void* data, size_t size) {
    // pipe_send goes around the buffer of stdout. Text still waiting there would otherwise come
    // out behind the raw bytes and spoil the order the receiver expects.
    fflush(stdout);
    pipe_send(pipe, data, size);
}

// ---- Listing -------------------------------------------------------------------------------

void print_entry(const char* name, const FileInfo* info) {
    if (file_info_is_dir(info)) {
        printf("\t[D] %s\r\n", name);
    } else {
        printf("\t[F] %s %llub\r\n", name, static_cast<unsigned long long>(info->size));
    }
}

void storage_cli_list(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)pipe;
    (void)args;
    const char* p = tovu_string_get_cstr(path);
    // The root is answered from fixed text without asking the service, so both names appear even
    // when a volume cannot be read.
    if (strcmp(p, "/") == 0) {
        printf("\t[D] bkp\r\n");
        printf("\t[D] ext\r\n");
        return;
    }
    StorageRecord storage;
    FileHandle dir(storage.get());
    if (!storage_dir_open(dir.get(), p)) {
        storage_cli_print_error(storage_file_get_error(dir.get()));
        return;
    }
    HeapBuffer name(STORAGE_NAME_BUFFER_SIZE);
    FileInfo info = {};
    bool any = false;
    // Each turn overwrites both info and the name buffer, so an entry is printed before the next
    // one is read.
    while (storage_dir_read(dir.get(), &info, reinterpret_cast<char*>(name.get()),
                            STORAGE_NAME_BUFFER_SIZE)) {
        print_entry(reinterpret_cast<const char*>(name.get()), &info);
        any = true;
    }
    // The read returns false at the end as well as on failure, and the error tells them apart.
    // FSE_NOT_EXIST counts as the normal end here, and "Empty" is printed only without an error
    // and without entries.
    const FS_Error error = storage_file_get_error(dir.get());
    if (error != FSE_OK && error != FSE_NOT_EXIST) {
        storage_cli_print_error(error);
    } else if (!any) {
        printf("\tEmpty\r\n");
    }
}

void print_tree(Storage* storage, const char* path) {
    StorageWalk* walk = storage_walk_alloc(storage);
    if (!storage_walk_open(walk, path)) {
        storage_cli_print_error(storage_walk_get_error(walk));
        // Every way out of this function frees the walk, and only a walk that was opened is closed
        // first.
        storage_walk_free(walk);
        return;
    }
    FileInfo info = {};
    bool any = false;
    for (;;) {
        // An entry continues the loop, while any other result reaches the break at its foot. After
        // an error the entries already printed stay, and the error follows them.
        const StorageWalkResult result = storage_walk_read(walk, true, &info);
        if (result == StorageWalkEntry) {
            print_entry(storage_walk_path(walk), &info);
            any = true;
            continue;
        }
        if (result == StorageWalkError) {
            storage_cli_print_error(storage_walk_get_error(walk));
        } else if (!any) {
            printf("\tEmpty\r\n");
        }
        break;
    }
    storage_walk_close(walk);
    storage_walk_free(walk);
}

void storage_cli_tree(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)pipe;
    (void)args;
    StorageRecord storage;
    const char* p = tovu_string_get_cstr(path);
    if (strcmp(p, "/") == 0) {
        printf("\t[D] bkp\r\n");
        // Each volume gets a walk of its own, so an error in the first does not keep the second
        // from being listed.
        print_tree(storage.get(), STORAGE_BKP_PATH_PREFIX);
        printf("\t[D] ext\r\n");
        print_tree(storage.get(), STORAGE_EXT_PATH_PREFIX);
    } else {
        print_tree(storage.get(), p);
    }
}

// ---- Information ---------------------------------------------------------------------------

void storage_cli_stat(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)pipe;
    (void)args;
    const char* p = tovu_string_get_cstr(path);
    if (strcmp(p, "/") == 0) {
        printf("Storage\r\n");
        return;
    }
    StorageRecord storage;
    // Only the exact volume root is answered with its space figures. Longer paths fall through to
    // the ordinary stat below.
    if (strcmp(p, STORAGE_EXT_PATH_PREFIX) == 0 || strcmp(p, STORAGE_BKP_PATH_PREFIX) == 0) {
        uint64_t total = 0;
        uint64_t free_space = 0;
        bool read_only = false;
        const FS_Error error =
            storage_common_fs_info(storage.get(), p, &total, &free_space, &read_only);
        if (error != FSE_OK) {
            storage_cli_print_error(error);
        } else {
            // Dividing before the cast keeps large volumes in range where long has 32 bits:
            // 8589934592 bytes do not fit, but the resulting 8388608 KiB do. Division rounds down,
            // so 1536 bytes show as 1 KiB.
            printf("Storage%s, %luKiB total, %luKiB free\r\n", read_only ? ", read-only" : "",
                   static_cast<unsigned long>(total / 1024), static_cast<unsigned long>(free_space / 1024));
        }
        return;
    }
    FileInfo info = {};
    const FS_Error error = storage_common_stat(storage.get(), p, &info);
    if (error != FSE_OK) {
        storage_cli_print_error(error);
    } else if (file_info_is_dir(&info)) {
        printf("Directory\r\n");
    } else {
        printf("File, size: %llub\r\n", static_cast<unsigned long long>(info.size));
    }
}

void storage_cli_info(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)pipe;
    (void)args;
    StorageRecord storage;
    SDInfo info = {};
    const FS_Error error = storage_sd_info(storage.get(), tovu_string_get_cstr(path), &info);
    if (error != FSE_OK) {
        storage_cli_print_error(error);
        return;
    }
    // The precision limits the label to its array, so it prints correctly even when it fills the
    // array with no terminating zero. Used space is derived: 1000 KiB total with 400 free shows
    // 600.
    printf("Label: %.*s\r\nType: %s\r\nTotal: %luKiB\r\nFree: %luKiB\r\nUsed: %luKiB\r\n",
           static_cast<int>(sizeof info.label), info.label, sd_api_get_fs_type_text(info.fs_type),
           static_cast<unsigned long>(info.kb_total), static_cast<unsigned long>(info.kb_free),
           static_cast<unsigned long>(info.kb_total - info.kb_free));
    // The OEM id and product name are bounded by their array sizes in the same way.
    printf("ID: %02x%.*s %.*s v%i.%i\r\nSN: %04lx %02i/%i\r\n", info.manufacturer_id,
           static_cast<int>(sizeof info.oem_id), info.oem_id,
           static_cast<int>(sizeof info.product_name), info.product_name,
           info.product_revision_major, info.product_revision_minor,
           static_cast<unsigned long>(info.product_serial_number), info.manufacturing_month,
           info.manufacturing_year);
}

void storage_cli_timestamp(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)pipe;
    (void)args;
    StorageRecord storage;
    uint32_t timestamp = 0;
    if (storage_common_timestamp(storage.get(), tovu_string_get_cstr(path), &timestamp) ==
        FSE_OK) {
        printf("Timestamp %lu\r\n", static_cast<unsigned long>(timestamp));
    } else {
        // Every failure gives this one line, whatever error code the service returned.
        printf("Invalid arguments\r\n");
    }
}

void storage_cli_md5(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)pipe;
    (void)args;
    StorageRecord storage;
    FileHandle file(storage.get());
    TovuString* md5 = tovu_string_alloc();
    FS_Error error = FSE_OK;
    // The handle is passed in unopened together with the path. The hash is printed only on
    // success, and the error variable is filled in for the other case.
    if (md5_string_calc_file(file.get(), tovu_string_get_cstr(path), md5, &error)) {
        printf("%s\r\n", tovu_string_get_cstr(md5));
    } else {
        storage_cli_print_error(error);
    }
    tovu_string_free(md5);
}

// ---- Reading -------------------------------------------------------------------------------

void storage_cli_read(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)args;
    StorageRecord storage;
    FileHandle file(storage.get());
    if (!open_file(file.get(), path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        return;
    }
    // The size goes out ahead of the contents, so the receiver knows how many bytes to expect.
    printf("Size: %llu\r\n", static_cast<unsigned long long>(storage_file_size(file.get())));
    constexpr uint32_t kPiece = 128;
    HeapBuffer data(kPiece);
    for (;;) {
        // A short read marks the end or an error. A file of 256 bytes is read as 128, 128 and 0,
        // and the empty third read ends the loop.
        const uint32_t read = storage_file_read(file.get(), data.get(), kPiece);
        for (uint32_t i = 0; i < read; ++i) {
            // The contents share the buffer of stdout with the size line, so they keep their order
            // without a flush.
            putchar(data.get()[i]);
        }
        if (read < kPiece) {
            const FS_Error error = storage_file_get_error(file.get());
            if (error != FSE_OK) {
                printf("\r\n");
                storage_cli_print_error(error);
            }
            break;
        }
        // Checked between pieces, so a closed pipe ends a long file early instead of reading it to
        // the end for nobody.
        if (pipe_state(pipe) != PipeStateOpen) {
            break;
        }
    }
    printf("\r\n");
}

void storage_cli_read_chunks(PipeSide* pipe, TovuString* path, TovuString* args) {
    uint32_t chunk_size = 0;
    // Parsed before the file is opened, so a malformed size costs only the usage text.
    if (!parse_u32(args, &chunk_size)) {
        storage_cli_print_usage();
        return;
    }
    StorageRecord storage;
    FileHandle file(storage.get());
    if (!open_file(file.get(), path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        return;
    }
    const uint64_t size = storage_file_size(file.get());
    printf("Size: %llu\r\n", static_cast<unsigned long long>(size));
    // With a chunk size of zero only the size is reported. Going on would never reduce the bytes
    // left, and the loop would ask for a go-ahead without end.
    if (chunk_size == 0) {
        return;
    }
    // A chunk goes out in reads of at most the buffer's size: the chunk size is the host
    // tool's, the heap is not
    const uint32_t buffer_size =
        chunk_size < STORAGE_CLI_READ_BUFFER_SIZE ? chunk_size : STORAGE_CLI_READ_BUFFER_SIZE;
    HeapBuffer data(buffer_size);
    uint64_t left = size;
    bool failed = false;
    while (left > 0 && !failed) {
        // The prompt is flushed before the wait below, or both sides could wait for each other.
        // One byte of any value then releases the next chunk.
        printf("\r\nReady?\r\n");
        fflush(stdout);
        char go = 0;
        if (pipe_receive(pipe, &go, 1) != 1) {
            break;
        }
        // The last chunk is whatever remains: a file of 1000 bytes in chunks of 400 goes as 400,
        // 400 and 200. The count stays 64-bit, so files over 4 GiB are covered.
        uint64_t chunk_left = left < chunk_size ? left : chunk_size;
        while (chunk_left > 0) {
            // The smaller of the two is never above buffer_size, which is 32-bit, so the cast
            // loses nothing and the read stays inside the buffer.
            const uint32_t want =
                static_cast<uint32_t>(chunk_left < buffer_size ? chunk_left : buffer_size);
            const uint32_t read = storage_file_read(file.get(), data.get(), want);
            // What was read is sent before the length is judged, so the bytes ahead of a failure
            // still reach the host.
            send_raw(pipe, data.get(), read);
            left -= read;
            chunk_left -= read;
            if (read < want) {
                // The file ended early or could not be read: say so rather than wait
                const FS_Error error = storage_file_get_error(file.get());
                printf("\r\n");
                // A short read without a recorded error is still a failure, since the size
                // announced more bytes. FSE_INTERNAL stands in, so the host does not see a success
                // text as the error.
                storage_cli_print_error(error != FSE_OK ? error : FSE_INTERNAL);
                // The break leaves only the inner loop, and this flag ends the outer one before it
                // prompts again.
                failed = true;
                break;
            }
            if (pipe_state(pipe) != PipeStateOpen) {
                // Nobody takes the rest of a chunk that may be as large as the file
                failed = true;
                break;
            }
        }
    }
    printf("\r\n");
}

// ---- Writing -------------------------------------------------------------------------------

// Appends what was collected; false (the error printed) when the file did not take all of it.
bool write_collected(File* file, const uint8_t* data, uint32_t* collected) {
    // Happens when Ctrl+C comes as the first byte or directly after a full buffer was written out.
    if (*collected == 0) {
        return true;
    }
    const uint32_t written = storage_file_write(file, data, *collected);
    // Judged here because the count is cleared next, whatever the outcome, so that collecting
    // starts again at the front of the buffer.
    const bool whole = written == *collected;
    *collected = 0;
    if (!whole) {
        printf("\r\n");
        storage_cli_print_error(storage_file_get_error(file));
    }
    return whole;
}

void storage_cli_write(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)args;
    StorageRecord storage;
    FileHandle file(storage.get());
    // Append mode puts the typed text behind what the file already holds.
    if (!open_file(file.get(), path, FSAM_WRITE, FSOM_OPEN_APPEND)) {
        return;
    }
    printf("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n");
    fflush(stdout);
    HeapBuffer buffer(STORAGE_CLI_WRITE_BUFFER_SIZE);
    uint32_t collected = 0;
    for (;;) {
        uint8_t c = 0;
        // The Ctrl+C byte itself is neither echoed nor stored. Every other byte is taken as it
        // comes, line ends included.
        if (pipe_receive(pipe, &c, 1) != 1 || c == CLI_SYMBOL_ASCII_ETX) {
            // Ctrl+C or a broken pipe: what was taken (and echoed) is kept
            write_collected(file.get(), buffer.get(), &collected);
            break;
        }
        putchar(c);
        // The echo is flushed only once no more input is waiting. A pasted block is thus echoed in
        // larger pieces, while single keystrokes still show at once.
        if (pipe_bytes_available(pipe) == 0) {
            fflush(stdout);
        }
        buffer.get()[collected++] = c;
        // A full buffer is either written and emptied or ends the loop, so the index used above
        // stays below the buffer's size.
        if (collected == STORAGE_CLI_WRITE_BUFFER_SIZE &&
            !write_collected(file.get(), buffer.get(), &collected)) {
            break;
        }
    }
    printf("\r\n");
}

void storage_cli_write_chunk(PipeSide* pipe, TovuString* path, TovuString* args) {
    uint32_t count = 0;
    // A malformed count is refused before the open, so it does not touch the file.
    if (!parse_u32(args, &count)) {
        storage_cli_print_usage();
        return;
    }
    StorageRecord storage;
    FileHandle file(storage.get());
    if (!open_file(file.get(), path, FSAM_WRITE, FSOM_OPEN_APPEND)) {
        return;
    }
    // Tells the sender that the file is open and raw bytes may follow, so it must be flushed
    // before the first receive. A count of 0 gets this line and nothing more.
    printf("Ready\r\n");
    fflush(stdout);
    HeapBuffer piece(STORAGE_CLI_CHUNK_PIECE_SIZE);
    uint32_t left = count;
    while (left > 0) {
        // Asking for no more than is left keeps bytes sent after the announced count in the pipe,
        // out of the file.
        const uint32_t want =
            left < STORAGE_CLI_CHUNK_PIECE_SIZE ? left : STORAGE_CLI_CHUNK_PIECE_SIZE;
        // When the pipe breaks in the middle of a piece, that piece is dropped, and the pieces
        // written before it stay in the file.
        if (pipe_receive(pipe, piece.get(), want) != want) {
            break;
        }
        if (storage_file_write(file.get(), piece.get(), want) != want) {
            storage_cli_print_error(storage_file_get_error(file.get()));
            break;
        }
        left -= want;
    }
}

// ---- Paths ---------------------------------------------------------------------------------

// A storage call on the path and the destination that follows it.
void with_destination(TovuString* path, TovuString* args,
                      FS_Error (*call)(Storage*, const char*, const char*)) {
    TovuString* destination = tovu_string_alloc();
    // The record is opened only once a destination was read. Without one, the usage has been
    // printed and the service is not asked.
    if (read_destination(args, destination)) {
        StorageRecord storage;
        const FS_Error error =
            call(storage.get(), tovu_string_get_cstr(path), tovu_string_get_cstr(destination));
        // Success prints nothing, so silence tells the user that the copy or rename was done.
        if (error != FSE_OK) {
            storage_cli_print_error(error);
        }
    }
    tovu_string_free(destination);
}

void storage_cli_copy(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)pipe;
    // The first path is the source and the next word of the line the destination. Rename uses the
    // same order.
    with_destination(path, args, storage_common_copy);
}

void storage_cli_rename(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)pipe;
    with_destination(path, args, storage_common_rename);
}

void storage_cli_remove(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)pipe;
    (void)args;
    StorageRecord storage;
    const FS_Error error = storage_common_remove(storage.get(), tovu_string_get_cstr(path));
    // As with the other path commands, only a failure is reported.
    if (error != FSE_OK) {
        storage_cli_print_error(error);
    }
}

void storage_cli_mkdir(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)pipe;
    (void)args;
    StorageRecord storage;
    const FS_Error error = storage_common_mkdir(storage.get(), tovu_string_get_cstr(path));
    if (error != FSE_OK) {
        storage_cli_print_error(error);
    }
}

// ---- Archives ------------------------------------------------------------------------------

bool print_archive_entry(const char* name, bool is_directory, void* context) {
    (void)context;
    printf("\t%s %s\r\n", is_directory ? "D" : "F", name);
    return true;
}

void storage_cli_extract(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)pipe;
    TovuString* destination = tovu_string_alloc();
    // Checked before the record and the archive are made, so this early return has only the string
    // to free.
    if (!read_destination(args, destination)) {
        tovu_string_free(destination);
        return;
    }
    StorageRecord storage;
    TarArchive* archive = tar_archive_alloc(storage.get());
    const char* p = tovu_string_get_cstr(path);
    // The open mode is derived from the path itself, so the user does not have to name the
    // archive's format.
    if (!tar_archive_open(archive, p, tar_archive_get_mode_for_path(p))) {
        printf("Failed to open archive\r\n");
    } else {
        printf("Unpacking to %s\r\n", tovu_string_get_cstr(destination));
        // Set before unpacking starts, so that entries can be listed while the work goes on.
        tar_archive_set_file_callback(archive, print_archive_entry, NULL);
        const uint32_t start = tovu_get_tick();
        const bool success =
            tar_archive_unpack_to(archive, tovu_string_get_cstr(destination), NULL);
        // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 10
        // gives 16.
        const uint32_t elapsed = tovu_get_tick() - start;
        printf("Decompression %s in %lu ticks \r\n", success ? "success" : "failed",
               static_cast<unsigned long>(elapsed));
    }
    // Reached whether or not the open succeeded. The record is closed after this, when its object
    // leaves the scope, so the archive does not outlive the storage it was given.
    tar_archive_free(archive);
    tovu_string_free(destination);
}

// ---- Volumes -------------------------------------------------------------------------------

void storage_cli_format(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)args;
    const char* p = tovu_string_get_cstr(path);
    printf("Formatting \"%s\", All data will be lost! Are you sure (y/n)?\r\n", p);
    // The question must leave the buffer before the handler waits, or the user would face a silent
    // prompt.
    fflush(stdout);
    bool broken = false;
    // The record is opened only after a yes, so a refusal or a lost pipe leaves the volume
    // untouched.
    if (read_confirmation(pipe, &broken)) {
        printf("Formatting, please wait...\r\n");
        // Formatting holds this thread until it is done, so the notice is pushed out first.
        fflush(stdout);
        StorageRecord storage;
        const FS_Error error = storage_sd_format(storage.get(), p);
        if (error == FSE_OK) {
            printf("Patition was successfully formatted.\r\n");
        } else {
            storage_cli_print_error(error);
        }
    } else if (!broken) {
        printf("Cancelled.\r\n");
    }
}

void storage_cli_mkfs(PipeSide* pipe, TovuString* path, TovuString* args) {
    (void)args;
    const char* p = tovu_string_get_cstr(path);
    printf("Creating filesystem on \"%s\". All data will be lost and device will be rebooted! "
           "Are you sure (y/n)?\r\n",
           p);
    fflush(stdout);
    bool broken = false;
    if (!read_confirmation(pipe, &broken)) {
        if (!broken) {
            printf("Cancelled.\r\n");
        }
        // Both a refusal and a broken pipe end here, before anything on the card is changed.
        return;
    }
    printf("Creating filesystem, please wait...\r\n");
    fflush(stdout);
    FS_Error error = FSE_OK;
    {
        // The inner scope closes the storage record before the reset and reboot below, while the
        // error outlives it.
        StorageRecord storage;
        error = storage_sd_make_filesystem(storage.get(), p);
    }
    if (error != FSE_OK) {
        // A failure returns ahead of the NVM reset and the reboot, so the device keeps running
        // with its settings.
        storage_cli_print_error(error);
        return;
    }
    printf("Filesystem was successfully created.\r\n");
    tovu_hal_nvm_reset();
    printf("Rebooting...\r\n");
    fflush(stdout);
    // Flushing hands the text over, and the pause gives it time to get out before the device
    // restarts.
    tovu_delay_ms(100);
    Power* power = static_cast<Power*>(tovu_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    tovu_record_close(RECORD_POWER);
}

// ---- The table -----------------------------------------------------------------------------

const StorageCliCommand storage_cli_commands[] = {
    {"write_chunk",
     "read data from cli and append it to file, <args> should contain how many bytes you want "
     "to write",
     storage_cli_write_chunk},
    {"read_chunks",
     "read data from file and print file size and content to cli, <args> should contain how "
     "many bytes you want to read in block",
     storage_cli_read_chunks},
    {"list", "list files and dirs", storage_cli_list},
    {"md5", "md5 hash of the file", storage_cli_md5},
    {"stat", "info about file or dir", storage_cli_stat},
    {"info", "get FS info", storage_cli_info},
    {"tree", "list files and dirs, recursive", storage_cli_tree},
    {"read", "read text from file and print file size and content to cli", storage_cli_read},
    {"write", "read text from cli and append it to file, stops by ctrl+c", storage_cli_write},
    {"copy", "copy file to new file, <args> must contain new path", storage_cli_copy},
    {"remove", "delete the file or directory", storage_cli_remove},
    {"rename", "move file to new file, <args> must contain new path", storage_cli_rename},
    {"mkdir", "creates a new directory", storage_cli_mkdir},
    {"timestamp", "last modification timestamp", storage_cli_timestamp},
    {"extract", "extract tar archive to destination", storage_cli_extract},
    {"format", "format filesystem on specified partition", storage_cli_format},
    {"mkfs", "create filesystem, path must be \"/\"", storage_cli_mkfs},
};

void storage_cli_print_usage() {
    printf("Usage:\r\n");
    printf("storage <cmd> <path> <args>\r\n");
    printf("The path must start with /bkp or /ext\r\n");
    printf("Cmd list:\r\n");
    // Rows are listed in table order, so a command added to the table shows up here by itself.
    for (const StorageCliCommand& row : storage_cli_commands) {
        // Lines up the help texts at tab stops of eight: "read" ends in column 12 and needs two
        // tabs to reach 24, while "timestamp" ends in column 17 and needs one.
        printf("\t%s%s - %s\r\n", row.name, strlen(row.name) < 9 ? "\t\t" : "\t", row.help);
    }
}

} // namespace

void storage_command(PipeSide* pipe, TovuString* args, void* context) {
    (void)context;
    TovuString* command = tovu_string_alloc();
    TovuString* path = tovu_string_alloc();
    const StorageCliCommand* found = NULL;
    // The order matters, since each call takes its word off the front of args. What remains is the
    // handler's own arguments. A missing path leads to the usage even when the subcommand is
    // known.
    if (args_read_probably_quoted_string_and_trim(args, command) &&
        args_read_probably_quoted_string_and_trim(args, path)) {
        for (const StorageCliCommand& row : storage_cli_commands) {
            if (tovu_string_equal_str(command, row.name)) {
                found = &row;
                break;
            }
        }
    }
    // A null pointer covers a missing word as well as an unknown subcommand, and both get the
    // usage.
    if (found != NULL) {
        found->handler(pipe, path, args);
    } else {
        storage_cli_print_usage();
    }
    // Freed only after the handler has returned, because it works on the path without a copy of
    // its own.
    tovu_string_free(path);
    tovu_string_free(command);
}
