/*
 * Moves the co-processor's user data block over the intercom's backup channel in either direction
 * and keeps a copy of it in a file, driven by shell sub-commands and by two functions for other
 * code. Each operation first takes a global claim, then attaches an exchange object to the
 * channel, sends requests one at a time and waits for each answer, detaches, and gives the claim
 * back. Received frames arrive in the link's thread, which stores their data and wakes the waiting
 * requester through a semaphore. Detaching must come before the object is freed, and the claim
 * must outlast both.
 */
#include "crypto_backup.h"

#include "args.h"
#include "intercom.h"
#include "storage.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/mutex.h"
#include "tovu/core/record.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/stream_buffer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TAG "CryptoBackup"

#define CRYPTO_BACKUP_RED "\033[31m"
#define CRYPTO_BACKUP_GREEN "\033[32m"
#define CRYPTO_BACKUP_RESET "\033[0m"

static_assert(sizeof(CryptoBackupEvent) == 524, "the backup channel's frame is 524 bytes");

namespace {

// Pause between two looks at the receive buffer during a read, and so also the rate at which the
// progress line is redrawn.
constexpr uint32_t kProgressIntervalMs = 100;
// Where the payload starts in a frame, after the command, address and size words that the receive
// callback picks out at bytes 0, 4 and 8.
constexpr size_t kHeaderSize = offsetof(CryptoBackupEvent, data);

// One exchange with the co-processor.
struct CryptoBackup {
    // Record held open from exchange_start() to exchange_end().
    Intercom* intercom;
    // Has room for exactly one whole user data block. Nothing may take bytes out before the read
    // is complete, because the fill level doubles as the next expected address.
    TovuStreamBuffer* rx_buffer; // the read data, in order
    // Written by the link's thread and read by the requester, hence volatile. A newer frame
    // overwrites it, so it tells nothing about earlier ones.
    volatile CryptoBackupCmd cmd; // command of the last frame received
    // Counts to one at most, so several frames that arrive before the requester wakes leave a
    // single release.
    TovuSemaphore* access_semaphore; // released by every frame received
    // A Read frame came whose address was not the number of bytes held: the read has failed
    // and takes no more data.
    volatile bool out_of_order;
    // This and the next field matter only once out_of_order is set; they are kept for the error
    // message.
    volatile uint32_t bad_address;
    volatile uint32_t bytes_expected;
};

// One exchange at a time: the channel has one receive callback, and a write running beside a
// read would back up half-wiped data.
bool exchange_claimed = false;

// Held by the receive callback while it works on the exchange, and by the exchange's end while
// it detaches it: the link's receive thread may have picked the callback up just before it was
// removed. Made with the first exchange (under the claim), never freed.
TovuMutex* callback_guard = NULL;
// The exchange that received frames may touch, or NULL between exchanges. Read and written only
// with callback_guard held.
CryptoBackup* attached = NULL;

// Returns false at once when another exchange holds the claim; it never waits for it. A caller
// that gets true must call exchange_release() on every path.
bool exchange_claim() {
    bool claimed = false;
    // Test and set have to be one step, or two threads could both see the flag clear and both
    // start an exchange.
    TOVU_CRITICAL_ENTER();
    if (!exchange_claimed) {
        exchange_claimed = true;
        claimed = true;
    }
    TOVU_CRITICAL_EXIT();
    // Only the holder of the claim gets past this test, so two threads cannot both make the mutex.
    if (claimed && callback_guard == NULL) {
        callback_guard = tovu_mutex_alloc(TovuMutexTypeNormal);
    }
    return claimed;
}

// To be called by the claim's holder, after exchange_end(): a new holder may attach its own
// exchange right away.
void exchange_release() {
    TOVU_CRITICAL_ENTER();
    exchange_claimed = false;
    TOVU_CRITICAL_EXIT();
}

// Builds the value byte by byte, lowest first, so the frame needs no alignment: 00 02 00 00 gives
// 512.
uint32_t read_u32(const uint8_t* bytes) {
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
           (uint32_t)bytes[3] << 24;
}

// The link's receive thread.
void crypto_backup_rx_callback(const uint8_t* data, size_t size, void* context) {
    // Frames have one fixed size whatever they carry, so any other length is dropped without
    // waking the requester.
    if (size != sizeof(CryptoBackupEvent)) {
        return;
    }
    const uint32_t cmd = read_u32(data);
    const uint32_t address = read_u32(data + 4);
    const uint32_t data_size = read_u32(data + 8);
    // The size comes from the frame itself; this bound keeps the copy below inside the frame's
    // payload. Commands the co-processor is not expected to send are dropped here too.
    if (data_size > CRYPTO_BACKUP_EVENT_DATA_SIZE ||
        (cmd != CryptoBackupCmdRead && cmd != CryptoBackupCmdWrite && cmd != CryptoBackupCmdAsk &&
         cmd != CryptoBackupCmdNack)) {
        return;
    }
    tovu_check(tovu_mutex_acquire(callback_guard, TovuWaitForever) == TovuStatusOk);
    CryptoBackup* backup = static_cast<CryptoBackup*>(context);
    // Only the pointer is compared before this holds; the context may already be freed if the
    // exchange ended while the callback was waiting for the mutex.
    if (backup == attached) {
        backup->cmd = static_cast<CryptoBackupCmd>(cmd);
        if (cmd == CryptoBackupCmdRead && !backup->out_of_order) {
            // Frames must follow each other without gap or repeat. With 1024 bytes held only
            // address 1024 is accepted; 512 or 1536 marks the read as failed.
            const size_t held = tovu_stream_buffer_bytes_available(backup->rx_buffer);
            if (address != held) {
                backup->out_of_order = true;
                backup->bad_address = address;
                backup->bytes_expected = static_cast<uint32_t>(held);
            } else if (data_size <= tovu_stream_buffer_spaces_available(backup->rx_buffer)) {
                tovu_stream_buffer_send(backup->rx_buffer, data + kHeaderSize, data_size, 0);
            }
        }
        // Released for data frames as well; request() wakes, sees that the command is no answer
        // and goes on waiting.
        tovu_semaphore_release(backup->access_semaphore);
    }
    tovu_check(tovu_mutex_release(callback_guard) == TovuStatusOk);
}

// Needs the claim, which also guarantees that callback_guard exists. The result belongs to the
// caller, who hands it to exchange_end().
CryptoBackup* exchange_start() {
    CryptoBackup* backup = static_cast<CryptoBackup*>(malloc(sizeof(CryptoBackup)));
    backup->intercom = static_cast<Intercom*>(tovu_record_open(RECORD_INTERCOM));
    backup->rx_buffer = tovu_stream_buffer_alloc(CRYPTO_BACKUP_USER_DATA_SIZE, 1);
    backup->cmd = CryptoBackupCmdError;
    backup->access_semaphore = tovu_semaphore_alloc(1, 0);
    backup->out_of_order = false;
    backup->bad_address = 0;
    backup->bytes_expected = 0;
    tovu_check(tovu_mutex_acquire(callback_guard, TovuWaitForever) == TovuStatusOk);
    // Attached before the callback is registered, so that the very first frame already finds its
    // exchange.
    attached = backup;
    tovu_check(tovu_mutex_release(callback_guard) == TovuStatusOk);
    intercom_set_rx_callback(backup->intercom, IntercomChannelCryptoBackup,
                             crypto_backup_rx_callback, backup);
    return backup;
}

void exchange_end(CryptoBackup* backup) {
    intercom_set_rx_callback(backup->intercom, IntercomChannelCryptoBackup, NULL, NULL);
    // A callback picked up before the removal finds the exchange detached
    tovu_check(tovu_mutex_acquire(callback_guard, TovuWaitForever) == TovuStatusOk);
    attached = NULL;
    tovu_check(tovu_mutex_release(callback_guard) == TovuStatusOk);
    // From here on no callback can reach the exchange, so its parts can be freed.
    tovu_record_close(RECORD_INTERCOM);
    tovu_semaphore_free(backup->access_semaphore);
    tovu_stream_buffer_free(backup->rx_buffer);
    free(backup);
}

// Other stands for a Nack, the one answer besides Ask that ends the wait.
enum class Answer { Ask, Other, Timeout };

// Forgets releases of frames that came before: the answer awaited is to the next request.
void forget_earlier_frames(CryptoBackup* backup) {
    // A value that is neither Ask nor Nack, so an old answer cannot be taken for the new one.
    backup->cmd = CryptoBackupCmdError;
    while (tovu_semaphore_acquire(backup->access_semaphore, 0) == TovuStatusOk) {
    }
}

// Sends one frame and waits for its answer (Ask or Nack; the co-processor's Read frames are
// data, not answers). The send and the answer each wait at most CRYPTO_BACKUP_TIMEOUT_MS: a link
// that does not take the frame in time counts as a timeout.
Answer request(CryptoBackup* backup, CryptoBackupCmd cmd, uint32_t address, const uint8_t* data,
               uint32_t data_size) {
    CryptoBackupEvent* event = static_cast<CryptoBackupEvent*>(malloc(sizeof(CryptoBackupEvent)));
    // The whole frame is sent even when it has little or no payload; clearing it keeps leftover
    // heap contents off the link.
    memset(event, 0, sizeof(*event));
    event->cmd = cmd;
    event->address = address;
    event->data_size = data_size;
    if (data_size > 0) {
        memcpy(event->data, data, data_size);
    }
    // Has to happen before the send: the answer may arrive before intercom_tx() returns, and
    // clearing afterwards would throw it away.
    forget_earlier_frames(backup);
    const size_t sent =
        intercom_tx(backup->intercom, IntercomChannelCryptoBackup,
                    reinterpret_cast<const uint8_t*>(event), sizeof(*event),
                    CRYPTO_BACKUP_TIMEOUT_MS);
    free(event);
    if (sent != sizeof(CryptoBackupEvent)) {
        TOVU_LOG_E(TAG, "The link did not take the frame within %lu ms",
                   (unsigned long)CRYPTO_BACKUP_TIMEOUT_MS);
        return Answer::Timeout;
    }
    const uint32_t start = tovu_get_tick();
    for (;;) {
        // One time budget covers all frames of this wait, so a stream of data frames cannot extend
        // it. The unsigned difference stays right when the tick counter wraps, and the test below
        // comes before the subtraction so that the remaining time cannot underflow.
        const uint32_t waited = tovu_get_tick() - start;
        if (waited >= CRYPTO_BACKUP_TIMEOUT_MS ||
            tovu_semaphore_acquire(backup->access_semaphore, CRYPTO_BACKUP_TIMEOUT_MS - waited) !=
                TovuStatusOk) {
            return Answer::Timeout;
        }
        const CryptoBackupCmd got = backup->cmd;
        if (got == CryptoBackupCmdAsk) {
            return Answer::Ask;
        }
        if (got == CryptoBackupCmdNack) {
            return Answer::Other;
        }
    }
}

// One request whose failure prints `timeout_message` or `failed_message`.
bool step(CryptoBackup* backup, CryptoBackupCmd cmd, const char* timeout_message,
          const char* failed_message, uint32_t address = 0, const uint8_t* data = NULL,
          uint32_t data_size = 0) {
    const Answer answer = request(backup, cmd, address, data, data_size);
    if (answer == Answer::Ask) {
        return true;
    }
    printf("%s", answer == Answer::Timeout ? timeout_message : failed_message);
    return false;
}

bool nwp_init(CryptoBackup* backup) {
    return step(backup, CryptoBackupCmdNwpInit,
                CRYPTO_BACKUP_RED "Error: NWP initialization timeout\r\n" CRYPTO_BACKUP_RESET,
                CRYPTO_BACKUP_RED "Error: NWP initialization failed\r\n" CRYPTO_BACKUP_RESET);
}

bool nwp_deinit(CryptoBackup* backup) {
    return step(backup, CryptoBackupCmdNwpDeinit,
                "\r\n" CRYPTO_BACKUP_RED "Error: NWP deinitialization timeout\r\n" CRYPTO_BACKUP_RESET,
                "\r\n" CRYPTO_BACKUP_RED "Error: NWP deinitialization failed\r\n" CRYPTO_BACKUP_RESET);
}

// The exchange of a read, started and ended by the caller.
bool read_user_data(CryptoBackup* backup, uint8_t* data) {
    if (!nwp_init(backup)) {
        return false;
    }
    if (!step(backup, CryptoBackupCmdRead,
              CRYPTO_BACKUP_RED "Error: User data read timeout\r\n" CRYPTO_BACKUP_RESET,
              CRYPTO_BACKUP_RED "Error: User data read failed\r\n" CRYPTO_BACKUP_RESET)) {
        return false;
    }
    const uint32_t start = tovu_get_tick();
    for (;;) {
        const size_t held = tovu_stream_buffer_bytes_available(backup->rx_buffer);
        const uint32_t waited = tovu_get_tick() - start;
        // Ends on a full buffer, on a misplaced frame or when the time for the whole transfer is
        // used up. Which of them it was is sorted out after the deinitialization, so the
        // co-processor gets that command in each case.
        if (held >= CRYPTO_BACKUP_USER_DATA_SIZE || backup->out_of_order ||
            waited >= CRYPTO_BACKUP_TIMEOUT_MS) {
            break;
        }
        // The carriage return redraws the same line. With 5120 of 20480 bytes held it shows 25%,
        // and 2950 ms left shows as 2 s.
        printf("\rProgress: %d%%, timeout: %ld s ",
               (int)(held * 100 / CRYPTO_BACKUP_USER_DATA_SIZE),
               (long)((CRYPTO_BACKUP_TIMEOUT_MS - waited) / 1000));
        fflush(stdout);
        tovu_delay_ms(kProgressIntervalMs);
    }
    // The last data frame's release is not an answer to what follows
    forget_earlier_frames(backup);
    if (!nwp_deinit(backup)) {
        return false;
    }
    // Tested before the byte count, because a misplaced frame also leaves the buffer short and
    // this message says where the order broke.
    if (backup->out_of_order) {
        printf("\r\n" CRYPTO_BACKUP_RED
               "Error: User data arrived out of order: offset %lu where %lu was due\r\n"
               CRYPTO_BACKUP_RESET,
               (unsigned long)backup->bad_address, (unsigned long)backup->bytes_expected);
        return false;
    }
    // Counted afresh, since frames may still have come in after the loop ended.
    const size_t held = tovu_stream_buffer_bytes_available(backup->rx_buffer);
    if (held != CRYPTO_BACKUP_USER_DATA_SIZE) {
        printf(CRYPTO_BACKUP_RED "Error: Failed to receive all data, received only %d bytes\r\n"
                                 CRYPTO_BACKUP_RESET,
               (int)held);
        return false;
    }
    printf("\rProgress: 100%% ");
    printf("\r\n");
    // The full amount is known to be there, so this needs no waiting time.
    tovu_check(tovu_stream_buffer_receive(backup->rx_buffer, data, CRYPTO_BACKUP_USER_DATA_SIZE,
                                          0) == CRYPTO_BACKUP_USER_DATA_SIZE);
    return true;
}

// The exchange of a write, started and ended by the caller.
bool write_user_data(CryptoBackup* backup, const uint8_t* data) {
    if (!nwp_init(backup)) {
        return false;
    }
    if (!step(backup, CryptoBackupCmdUserDataWipe,
              CRYPTO_BACKUP_RED "Error: User data wipe timeout\r\n" CRYPTO_BACKUP_RESET,
              CRYPTO_BACKUP_RED "Error: User data wipe failed\r\n" CRYPTO_BACKUP_RESET)) {
        return false;
    }
    bool written = true;
    // The block size must be a multiple of the frame's payload size, or the last step would read
    // past the end of data.
    for (uint32_t offset = 0; offset < CRYPTO_BACKUP_USER_DATA_SIZE;
         offset += CRYPTO_BACKUP_EVENT_DATA_SIZE) {
        if (!step(backup, CryptoBackupCmdWrite,
                  CRYPTO_BACKUP_RED "Error: User data write timeout\r\n" CRYPTO_BACKUP_RESET,
                  CRYPTO_BACKUP_RED "Error: User data write failed\r\n" CRYPTO_BACKUP_RESET,
                  offset, data + offset, CRYPTO_BACKUP_EVENT_DATA_SIZE)) {
            written = false;
            break;
        }
        // The percentage counts the piece just accepted, while the byte figure is the offset at
        // which that piece began.
        printf("\rProgress: %d%%, write: %u bytes ",
               (int)((offset + CRYPTO_BACKUP_EVENT_DATA_SIZE) * 100 / CRYPTO_BACKUP_USER_DATA_SIZE),
               (unsigned)offset);
        fflush(stdout);
    }
    if (written) {
        printf("\rProgress: 100%%, write: %u bytes\r\n", (unsigned)CRYPTO_BACKUP_USER_DATA_SIZE);
    }
    // Sent after a failed write too; success needs both the data and this step.
    const bool closed = nwp_deinit(backup);
    return written && closed;
}

// The caller holds the claim. The exchange is ended on success and failure alike.
bool read_user_data_claimed(uint8_t* data) {
    CryptoBackup* backup = exchange_start();
    const bool ok = read_user_data(backup, data);
    exchange_end(backup);
    return ok;
}

bool write_user_data_claimed(const uint8_t* data) {
    CryptoBackup* backup = exchange_start();
    const bool ok = write_user_data(backup, data);
    exchange_end(backup);
    return ok;
}

// The backup file's 20480 bytes.
bool read_file(uint8_t* data) {
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, CRYPTO_BACKUP_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING);
    if (!ok) {
        TOVU_LOG_E(TAG, "Failed to open file");
    } else if (storage_file_read(file, data, CRYPTO_BACKUP_USER_DATA_SIZE) !=
               CRYPTO_BACKUP_USER_DATA_SIZE) {
        TOVU_LOG_E(TAG, "Failed to read data from file");
        ok = false;
    }
    storage_file_close(file);
    storage_file_free(file);
    tovu_record_close(RECORD_STORAGE);
    return ok;
}

// A new backup file with the 20480 bytes; a file that could not be written whole is removed
// (it is no backup, and it would keep a later create from making one).
bool create_file(const uint8_t* data) {
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    // Opening fails if the file is already there, so an existing backup is not overwritten.
    bool ok = storage_file_open(file, CRYPTO_BACKUP_FILE_PATH, FSAM_WRITE, FSOM_CREATE_NEW);
    if (!ok) {
        TOVU_LOG_E(TAG, "File already exists");
        storage_file_free(file);
        tovu_record_close(RECORD_STORAGE);
        // Leaves without the removal further down, which would delete the backup that was already
        // there.
        return false;
    }
    if (storage_file_write(file, data, CRYPTO_BACKUP_USER_DATA_SIZE) !=
        CRYPTO_BACKUP_USER_DATA_SIZE) {
        TOVU_LOG_E(TAG, "Failed to write data to file");
        ok = false;
    }
    // The close comes first in the expression so that it runs even after a failed write, and its
    // own failure makes the file count as incomplete.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    if (!ok && !storage_simply_remove(storage, CRYPTO_BACKUP_FILE_PATH)) {
        TOVU_LOG_E(TAG, "Failed to delete file");
    }
    tovu_record_close(RECORD_STORAGE);
    return ok;
}

// Follows the exit code habit: 0 for success, 1 for failure.
void print_result(bool ok) {
    printf(ok ? "RET: 0\r\n" : "RET: 1\r\n");
}

// Claims the exchange, or prints why not (a sub-command then fails with its "RET" line).
bool claim_or_refuse(bool sub_command) {
    if (exchange_claim()) {
        return true;
    }
    printf(CRYPTO_BACKUP_RED "Error: Another co-processor data exchange is running\r\n"
                             CRYPTO_BACKUP_RESET);
    if (sub_command) {
        print_result(false);
    }
    fflush(stdout);
    return false;
}

// The claim is kept until the file is written, so no other exchange starts in between.
void command_create(TovuString* args) {
    (void)args;
    if (!claim_or_refuse(true)) {
        return;
    }
    uint8_t* data = static_cast<uint8_t*>(malloc(CRYPTO_BACKUP_USER_DATA_SIZE));
    if (read_user_data_claimed(data)) {
        const bool ok = create_file(data);
        if (ok) {
            printf(CRYPTO_BACKUP_GREEN "Data successfully created to %s\r\n" CRYPTO_BACKUP_RESET,
                   CRYPTO_BACKUP_FILE_PATH);
        } else {
            printf(CRYPTO_BACKUP_RED "Error: Failed to create to %s\r\n" CRYPTO_BACKUP_RESET,
                   CRYPTO_BACKUP_FILE_PATH);
        }
        print_result(ok);
    }
    free(data);
    exchange_release();
}

// Works on the file alone and therefore takes no claim. The confirmation must match exactly:
// "remove Yes" deletes, "remove yes" or a bare "remove" prints the warning.
void command_remove(TovuString* args) {
    if (!tovu_string_equal_str(args, "Yes")) {
        printf(CRYPTO_BACKUP_RED "Deleting this file in the future may result in the device not "
                                 "functioning properly.\r\n" CRYPTO_BACKUP_RESET);
        print_result(false);
        return;
    }
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    const FS_Error error = storage_common_remove(storage, CRYPTO_BACKUP_FILE_PATH);
    tovu_record_close(RECORD_STORAGE);
    // A file that is already missing counts as removed, so repeating the command succeeds.
    const bool ok = error == FSE_OK || error == FSE_NOT_EXIST;
    if (ok) {
        printf(CRYPTO_BACKUP_GREEN "File %s removed successfully\r\n" CRYPTO_BACKUP_RESET,
               CRYPTO_BACKUP_FILE_PATH);
    } else {
        TOVU_LOG_E(TAG, "Failed to delete file");
        printf(CRYPTO_BACKUP_RED "Error: Failed to remove file %s\r\n" CRYPTO_BACKUP_RESET,
               CRYPTO_BACKUP_FILE_PATH);
    }
    print_result(ok);
}

void command_restore(TovuString* args) {
    (void)args;
    if (!claim_or_refuse(true)) {
        return;
    }
    uint8_t* data = static_cast<uint8_t*>(malloc(CRYPTO_BACKUP_USER_DATA_SIZE));
    // The file is read in full before the co-processor is contacted, so a missing or short backup
    // does not lead to a wipe.
    bool ok = read_file(data);
    if (!ok) {
        printf(CRYPTO_BACKUP_RED "Error: Failed to read data from %s\r\n" CRYPTO_BACKUP_RESET,
               CRYPTO_BACKUP_FILE_PATH);
    } else {
        ok = write_user_data_claimed(data);
        if (ok) {
            printf(CRYPTO_BACKUP_GREEN "Data successfully restored to %s\r\n" CRYPTO_BACKUP_RESET,
                   CRYPTO_BACKUP_FILE_PATH);
        } else {
            printf(CRYPTO_BACKUP_RED "Error: Failed to restore data to %s\r\n" CRYPTO_BACKUP_RESET,
                   CRYPTO_BACKUP_FILE_PATH);
        }
    }
    print_result(ok);
    free(data);
    exchange_release();
}

// Compares the co-processor's block with the file and changes neither.
void command_verify(TovuString* args) {
    (void)args;
    if (!claim_or_refuse(true)) {
        return;
    }
    uint8_t* user_data = static_cast<uint8_t*>(malloc(CRYPTO_BACKUP_USER_DATA_SIZE));
    uint8_t* file_data = static_cast<uint8_t*>(malloc(CRYPTO_BACKUP_USER_DATA_SIZE));
    bool ok = read_user_data_claimed(user_data);
    if (!ok) {
        printf(CRYPTO_BACKUP_RED "Error: Failed to read user data\r\n" CRYPTO_BACKUP_RESET);
    } else if (!(ok = read_file(file_data))) {
        printf(CRYPTO_BACKUP_RED "Error: Failed to read data from file\r\n" CRYPTO_BACKUP_RESET);
    } else if ((ok = memcmp(user_data, file_data, CRYPTO_BACKUP_USER_DATA_SIZE) == 0)) {
        printf(CRYPTO_BACKUP_GREEN "Data verification successful to %s\r\n" CRYPTO_BACKUP_RESET,
               CRYPTO_BACKUP_FILE_PATH);
    } else {
        printf(CRYPTO_BACKUP_RED "Error: Data verification failed to %s\r\n" CRYPTO_BACKUP_RESET,
               CRYPTO_BACKUP_FILE_PATH);
    }
    print_result(ok);
    free(file_data);
    free(user_data);
    exchange_release();
}

// One row of the sub-command table. The impl function gets what is left of the argument line after
// the command word.
struct CryptoBackupClient {
    const char* command;
    const char* help;
    void (*impl)(TovuString* args);
};

// Used for both dispatch and the usage text, so a new row is enough to make a command available
// and listed.
constexpr CryptoBackupClient kCommands[] = {
    {"create", "create user_data NWP", command_create},
    {"remove", "remove user_data NWP", command_remove},
    {"restore", "restore user_data NWP", command_restore},
    {"verify", "verify user_data NWP", command_verify},
};

void print_usage() {
    printf("Usage:\r\n");
    printf("crypto_backup <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    for (const CryptoBackupClient& row : kCommands) {
        // Names shorter than nine characters get a second tab to line up the help column.
        printf("\t%s%s - %s\r\n", row.command, strlen(row.command) < 9 ? "\t\t" : "\t", row.help);
    }
}

} // namespace

// The buffer must hold CRYPTO_BACKUP_USER_DATA_SIZE bytes. Blocks for the whole transfer, prints
// progress and errors to the calling thread's output, and returns false at once if another
// exchange is running.
bool crypto_backup_read_user_data(uint8_t* data) {
    tovu_check(data != NULL);
    if (!claim_or_refuse(false)) {
        return false;
    }
    const bool ok = read_user_data_claimed(data);
    exchange_release();
    fflush(stdout);
    return ok;
}

// Wipes and rewrites the co-processor's block from CRYPTO_BACKUP_USER_DATA_SIZE bytes of data.
// Fails at once, before any wipe, if another exchange is running.
bool crypto_backup_write_user_data(const uint8_t* data) {
    tovu_check(data != NULL);
    if (!claim_or_refuse(false)) {
        return false;
    }
    const bool ok = write_user_data_claimed(data);
    exchange_release();
    fflush(stdout);
    return ok;
}

void crypto_backup_client_command(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)context;
    TovuString* word = tovu_string_alloc();
    const CryptoBackupClient* found = NULL;
    // Takes the first word off the line and leaves the rest in args: "remove Yes" gives the word
    // "remove" and leaves "Yes" for the command. An empty line or an unknown word ends in the
    // usage text.
    if (args_read_string_and_trim(args, word)) {
        for (const CryptoBackupClient& row : kCommands) {
            if (tovu_string_equal_str(word, row.command)) {
                found = &row;
                break;
            }
        }
    }
    if (found == NULL) {
        print_usage();
    } else {
        found->impl(args);
    }
    // Pushes out what the sub-commands printed, as most of their paths do not flush their last
    // lines themselves.
    fflush(stdout);
    tovu_string_free(word);
}
