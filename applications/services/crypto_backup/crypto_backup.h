/**
 * @file crypto_backup.h
 * The co-processor's user data (20480 bytes of its network processor's stored credentials and
 * keys) and its backup file "/bkp/crypto_backup.bin" on the card's backup volume.
 *
 * The command "crypto_backup <cmd> <args>" copies the user data to the file (create), writes the
 * file back (restore), compares the two (verify) or removes the file (remove Yes). The data
 * travels on the link's channel IntercomChannelCryptoBackup in CryptoBackupEvent frames, one
 * request and one answer at a time; only one exchange runs at a time.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "pipe.h"
#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPTO_BACKUP_USER_DATA_SIZE 20480U
#define CRYPTO_BACKUP_EVENT_DATA_SIZE 512U
#define CRYPTO_BACKUP_FILE_PATH "/bkp/crypto_backup.bin"
/** Milliseconds a send may wait for the link, and an answer for its frame. */
#define CRYPTO_BACKUP_TIMEOUT_MS 15000U

typedef enum {
    CryptoBackupCmdRead = 0,
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5,  /**< positive answer */
    CryptoBackupCmdNack = 6, /**< negative answer */
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFFU,
} CryptoBackupCmd;

/** A frame on the backup channel, both directions, little-endian. */
typedef struct __attribute__((packed)) {
    uint32_t cmd;       /**< CryptoBackupCmd */
    uint32_t address;   /**< byte offset in the user data */
    uint32_t data_size; /**< valid bytes in data, at most 512 */
    uint8_t data[CRYPTO_BACKUP_EVENT_DATA_SIZE];
} CryptoBackupEvent;

/** Reads the co-processor's 20480 bytes of user data into `data`, printing the progress and any
 *  error; false on failure, and at once (with an error line) while another exchange runs. */
bool crypto_backup_read_user_data(uint8_t* data);

/** Wipes the co-processor's user data and writes `data` (20480 bytes) in its place, printing the
 *  progress and any error; false on failure, and at once (with an error line) while another
 *  exchange runs. */
bool crypto_backup_write_user_data(const uint8_t* data);

#ifdef __cplusplus
}

/** The command "crypto_backup <cmd> <args>" (a command-table row, C++ linkage). */
void crypto_backup_client_command(PipeSide* pipe, TovuString* args, void* context);
#endif
