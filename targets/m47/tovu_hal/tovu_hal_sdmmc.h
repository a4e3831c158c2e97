/**
 * @file tovu_hal_sdmmc.h
 * Card interface on SDMMC1: bring-up of the board's eMMC device or SD card, 512-byte block reads
 * and writes with the controller's internal DMA, and the card's identification.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TovuHalSdVersion1 = 0,
    TovuHalSdVersion2 = 1,
} TovuHalSdVersion;

typedef enum {
    TovuHalSdTypeSC = 0,
    TovuHalSdTypeHCXC = 1,
    TovuHalSdTypeMMCLowCapacity = 2,
    TovuHalSdTypeMMCHighCapacity = 3,
} TovuHalSdType;

typedef enum {
    TovuHalSdSpeedNormal = 0,
    TovuHalSdSpeedHigh = 1,
    TovuHalSdSpeedUltraHigh = 2,
} TovuHalSdSpeed;

typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size;
    TovuHalSdVersion version;
    TovuHalSdType type;
    TovuHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} TovuHalSdInfo;

/** Error bits of the card commands (the vendor's SDMMC error codes). */
typedef enum {
    TovuHalSdErrorNone = 0U,
    TovuHalSdErrorDataCrcFail = 2U,
    TovuHalSdErrorDataTimeout = 8U,
    TovuHalSdErrorTxUnderrun = 16U,
    TovuHalSdErrorRxOverrun = 32U,
    TovuHalSdErrorAddrMisaligned = 64U,
    TovuHalSdErrorBlockLenErr = 128U,
    TovuHalSdErrorEraseSeqErr = 256U,
    TovuHalSdErrorBadEraseParam = 512U,
    TovuHalSdErrorWriteProtViolation = 1024U,
    TovuHalSdErrorLockUnlockFailed = 2048U,
    TovuHalSdErrorComCrcFailed = 4096U,
    TovuHalSdErrorIllegalCmd = 8192U,
    TovuHalSdErrorCardEccFailed = 16384U,
    TovuHalSdErrorCcErr = 32768U,
    TovuHalSdErrorGeneralUnknownErr = 65536U,
    TovuHalSdErrorStreamReadUnderrun = 131072U,
    TovuHalSdErrorStreamWriteOverrun = 262144U,
    TovuHalSdErrorCidCsdOverwrite = 524288U,
    TovuHalSdErrorWpEraseSkip = 1048576U,
    TovuHalSdErrorCardEccDisabled = 2097152U,
    TovuHalSdErrorEraseReset = 4194304U,
    TovuHalSdErrorAkeSeqErr = 8388608U,
    TovuHalSdErrorInvalidVoltRange = 16777216U,
    TovuHalSdErrorAddrOutOfRange = 33554432U,
    TovuHalSdErrorRequestNotApplicable = 67108864U,
    TovuHalSdErrorParam = 134217728U,
    TovuHalSdErrorUnsupportedFeature = 268435456U,
    TovuHalSdErrorDolv = 536870912U,
    TovuHalSdErrorDma = 1073741824U,
    TovuHalSdErrorTimeout = 2147483648U,
} TovuHalSdError;

/** The card's CURRENT_STATE. */
typedef enum {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
    SdCardStateSending = 5,
    SdCardStateReceiving = 6,
    SdCardStateProgramming = 7,
    SdCardStateDisconnected = 8,
    SdCardStateError = 255,
} SdCardState;

/** Clears the interface state (an event flag for transfer waits only with have_rtos). */
void tovu_hal_sdmmc_init(bool have_rtos);

/** Brings the card up (eMMC first, then SD); true on success, which marks the card alive. */
bool tovu_hal_sdmmc_init_card(void);

/** Reads or writes count 512-byte blocks from block address; false on any failure, which marks
 *  the card not alive. A count of 0 succeeds at once. */
bool tovu_hal_sdmmc_read_blocks(void* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms);
bool tovu_hal_sdmmc_write_blocks(const void* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms);

/** Waits until the card has programmed every block written to it (state Transfer), at most
 *  timeout_ms. False when the card is not alive, still busy at the limit, or does not answer or
 *  reports an error in its status (which marks it not alive). */
bool tovu_hal_sdmmc_sync(uint32_t timeout_ms);

/** Copies the card information; info must not be null. */
bool tovu_hal_sdmmc_get_card_info(TovuHalSdInfo* info);

bool tovu_hal_sd_alive(void);

/** Waits for one of the masked transfer event bits (spinning when there is no event flag);
 *  returns and clears the bits that were set, or 0xFFFFFFFE after timeout_ms. */
uint32_t tovu_hal_sdmmc_event_wait(uint32_t mask, uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
