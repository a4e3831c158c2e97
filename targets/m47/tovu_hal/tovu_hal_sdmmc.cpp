// Card interface on SDMMC1: eMMC-first then SD bring-up, wide bus and speed, block transfers with
// the internal DMA, the interrupt routine and the card information.

#include "tovu_hal_sdmmc.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_cortex.h"
#include "tovu_hal_gpio.h"
#include "tovu_hal_interrupt.h"
#include "tovu_hal_resources.h"

#include "tovu/core/check.h"
#include "tovu/core/event_flag.h"
#include "tovu/core/log.h"

#include <stm32u5xx.h>
#include <stm32u5xx_ll_sdmmc.h>

#include <string.h>

// Moves blocks between memory and an eMMC or SD card. A request is range-checked in block_io,
// which splits misaligned buffers, then dma_transfer programs the controller, sends the command
// and waits until sdmmc_irq_handler reports the outcome as an event. Bring-up has to come first,
// since it fills in the capacity, the card type and the relative address that later calls read.
// Card description, transfer context and event are single static objects without a lock, so calls
// must follow one another and not overlap. A failed transfer marks the card not alive until a
// bring-up succeeds.
#define TAG "TovuHalSDMMC"

namespace {

constexpr uint32_t kBlockSize = 512U;
// Counted by the controller in card clocks, so the real time depends on the bus speed: 250 ms at
// 20 MHz, but 12.5 s at the 400 kHz of early bring-up, where the 5 s software limit of read_fifo
// ends the wait first.
constexpr uint32_t kDataTimeoutClocks = 5000000U;
constexpr uint32_t kBringUpTimeoutMs = 5000U;
// Bounds two loops that count commands and not time: the wait for the card to finish powering up,
// and the status polling after an eMMC switch.
constexpr uint32_t kMaxVoltTrial = 65535U;

// The bounded wait of this driver in milliseconds: every 32-bit limit holds (the cycle counter's
// own waits take microseconds and end at about 26 s), one slice of at most a second at a time.
template <typename Ready>
bool wait_ms(Ready ready, uint32_t timeout_ms) {
    // A limit of 2500 ms runs as slices of 1000, 1000 and 500 ms. The product with 1000 therefore
    // stays at or below 1,000,000 us, whatever limit the caller passes.
    constexpr uint32_t kSliceMs = 1000U;
    uint32_t left = timeout_ms;
    for (;;) {
        uint32_t slice = left < kSliceMs ? left : kSliceMs;
        if (tovu_hal_cortex_wait(ready, slice * 1000U, tovu_hal_wait_false())) return true;
        // The slice is never larger than what is left, so the subtraction cannot wrap. A limit of
        // 0 makes one wait of zero length and then returns false.
        left -= slice;
        if (left == 0U) return false;
    }
}

// Bits of SdMmcDmaContext::state. A running transfer has Enabled plus one direction bit, and 0
// means idle. The interrupt routine reads the Multi bits to decide whether the card needs a stop
// command after the last block.
enum SdMmcDmaState : uint32_t {
    SdMmcDmaStateEnabled = 1,
    SdMmcDmaStateRxMulti = 2,
    SdMmcDmaStateRxSingle = 4,
    SdMmcDmaStateTxMulti = 8,
    SdMmcDmaStateTxSingle = 16,
};

// Separate bits, because they are used directly as event flags. Both can be set for one transfer
// when the data arrived but the stop command failed, so a waiter has to test Error before trusting
// Complete.
enum SdMmcDmaEvent : uint32_t {
    SdMmcDmaEventComplete = 1,
    SdMmcDmaEventError = 2,
};

// The 128-bit register as the controller delivers it, most significant word first: raw[0] holds
// bits 127 to 96. The bits helper relies on this order.
struct SdMmcCsd {
    uint32_t raw[4];
};

struct SdMmcStatus {
    uint8_t uhs_speed_grade;
    uint8_t uhs_au_size;
};

struct SdMmc {
    SdMmcCsd csd;
    SdMmcStatus status;
    TovuHalSdInfo info;
    // Kept unshifted; commands that address the card want it in the upper 16 bits and shift it at
    // the call.
    uint32_t card_rca;
    // Set at the end of a successful bring-up. Cleared by a new bring-up, by a failed transfer, or
    // by a sync that finds the card in error.
    bool card_alive;
    // Byte-indexed copy of the eMMC extended register. It is read again after a power class
    // change, so later decisions see the card's current values.
    uint8_t ext_csd_reg[512];
};

struct SdMmcDmaContext {
    void* rx_buffer;
    uint32_t rx_size;
    const void* tx_buffer;
    uint32_t tx_size;
    // Shared with the interrupt routine, hence volatile. It is set before the command goes out and
    // returned to 0 by whichever side ends the transfer.
    volatile uint32_t state;
    volatile uint32_t error;
    // Null when the driver runs without the kernel; events then go to event_flags and are polled.
    TovuEventFlag* event;
    volatile uint32_t event_flags;
};

SdMmc sdmmc1;
SdMmcDmaContext sdmmc_dma_context;
uint32_t cid_raw[4];

constexpr uint32_t kDataIrqs = SDMMC_MASK_DCRCFAILIE | SDMMC_MASK_DTIMEOUTIE | SDMMC_MASK_DATAENDIE |
                               SDMMC_MASK_RXOVERRIE | SDMMC_MASK_TXUNDERRIE;
// The error conditions the interrupt routine reacts to. Each one also has its enable bit in
// kDataIrqs, so masking kDataIrqs silences completion and errors together.
constexpr uint32_t kDataErrorFlags = SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_RXOVERR | SDMMC_STA_TXUNDERR;

// Extracts bits hi down to lo, both included, of a 128-bit register stored most significant word
// first. For bits 69 to 48, bit 69 is bit 5 of w[1] and bit 48 is bit 16 of w[2], so a field may
// straddle words. Fields may be up to 32 bits wide.
uint32_t bits(const uint32_t* w, unsigned hi, unsigned lo) {
    uint64_t v = 0;
    // The index is signed so that the loop also ends when lo is 0; an unsigned one would wrap and
    // never fall below it.
    for (int b = int(hi); b >= int(lo); --b) v = (v << 1) | ((w[3 - b / 32] >> (b % 32)) & 1U);
    return uint32_t(v);
}

void raise_event(uint32_t bits_to_set) {
    if (sdmmc_dma_context.event != nullptr) {
        tovu_event_flag_set(sdmmc_dma_context.event, bits_to_set);
    } else {
        sdmmc_dma_context.event_flags = sdmmc_dma_context.event_flags | bits_to_set;
    }
}

// Called before each transfer, because an event left over from an earlier one, such as a
// completion that came just after a timeout, would otherwise end the new wait at once.
void clear_events(uint32_t bits_to_clear) {
    if (sdmmc_dma_context.event != nullptr) {
        tovu_event_flag_clear(sdmmc_dma_context.event, bits_to_clear);
    } else {
        sdmmc_dma_context.event_flags = sdmmc_dma_context.event_flags & ~bits_to_clear;
    }
}

// Ends a transfer from the interrupt, in either of two ways: all data moved, or a data error. STA
// is read once so that both branches judge the same snapshot, and data end takes precedence when
// an error flag is set with it.
void sdmmc_irq_handler(void* context) {
    SdMmcDmaContext* ctx = static_cast<SdMmcDmaContext*>(context);
    uint32_t sta = SDMMC1->STA;
    if (sta & SDMMC_STA_DATAEND) {
        SDMMC1->ICR = SDMMC_ICR_DATAENDC;
        SDMMC1->MASK &= ~kDataIrqs;
        // Cleared before the stop command below, so that commands sent from here on are not
        // treated as the start of a data transfer.
        SDMMC1->CMD &= ~SDMMC_CMD_CMDTRANS;
        if (ctx->state & SdMmcDmaStateEnabled) {
            SDMMC1->DCTRL &= ~SDMMC_DCTRL_DTEN;
            SDMMC1->IDMACTRL = SDMMC_DISABLE_IDMA;
            // An open-ended multi-block command leaves the card in its data state until it is told
            // to stop; a single-block command ends by itself.
            if (ctx->state & (SdMmcDmaStateRxMulti | SdMmcDmaStateTxMulti)) {
                uint32_t err = SDMMC_CmdStopTransfer(SDMMC1);
                if (err != SDMMC_ERROR_NONE) {
                    // The completion event is still raised further down. dma_transfer tests the
                    // error bit first, so a failed stop counts as a failed transfer.
                    ctx->error = ctx->error | err;
                    raise_event(SdMmcDmaEventError);
                }
            }
            SDMMC1->ICR = SDMMC_STATIC_DATA_FLAGS;
            // Reset before the event is raised, so the waiter wakes to an idle context.
            ctx->state = 0;
            raise_event(SdMmcDmaEventComplete);
        }
    } else if (sta & kDataErrorFlags) {
        uint32_t err = 0;
        if (sta & SDMMC_STA_DCRCFAIL) err |= TovuHalSdErrorDataCrcFail;
        if (sta & SDMMC_STA_DTIMEOUT) err |= TovuHalSdErrorDataTimeout;
        if (sta & SDMMC_STA_RXOVERR) err |= TovuHalSdErrorRxOverrun;
        if (sta & SDMMC_STA_TXUNDERR) err |= TovuHalSdErrorTxUnderrun;
        // Accumulated and not assigned, so that the data error and a later failure of the stop
        // command both appear in the logged value.
        ctx->error = ctx->error | err;
        SDMMC1->ICR = SDMMC_STATIC_DATA_FLAGS;
        SDMMC1->MASK &= ~kDataIrqs;
        // Abort: empty the FIFO, stop the command
        SDMMC1->DCTRL |= SDMMC_DCTRL_FIFORST;
        // CMDSTOP marks the next command as the one that aborts the data path. It is taken back
        // right after, or ordinary commands would act as aborts too.
        SDMMC1->CMD |= SDMMC_CMD_CMDSTOP;
        ctx->error = ctx->error | SDMMC_CmdStopTransfer(SDMMC1);
        SDMMC1->CMD &= ~SDMMC_CMD_CMDSTOP;
        SDMMC1->ICR = SDMMC_ICR_CMDRENDC;
        if ((ctx->state & SdMmcDmaStateEnabled) && ctx->error != 0U) {
            SDMMC1->IDMACTRL = SDMMC_DISABLE_IDMA;
            ctx->state = 0;
            raise_event(SdMmcDmaEventError);
        }
    }
}

// ---- Card state ----------------------------------------------------------------------------------

uint32_t send_status(uint32_t* status) {
    // The answer is written to the caller's variable only on success; on failure the variable
    // keeps its old value.
    uint32_t err = SDMMC_CmdSendStatus(SDMMC1, sdmmc1.card_rca << 16);
    if (err != SDMMC_ERROR_NONE) {
        TOVU_LOG_E(TAG, "SDMMC_CmdSendStatus failed with error 0x%08lx", (unsigned long)err);
        return err;
    }
    *status = SDMMC_GetResponse(SDMMC1, SDMMC_RESP1);
    return SDMMC_ERROR_NONE;
}

SdCardState get_card_state() {
    uint32_t status = 0;
    uint32_t err = send_status(&status);
    if (err != SDMMC_ERROR_NONE) {
        TOVU_LOG_E(TAG, "sdmmc_send_status failed with error 0x%08lx", (unsigned long)err);
        return SdCardStateError;
    }
    // The state is in bits 12 to 9 of the card status. A status of 0x00000900, for instance, gives
    // 4, the transfer state in the SD and eMMC standards.
    return SdCardState((status >> 9) & 0x0FU);
}

// What waiting for the card to return to state Transfer found.
enum class CardWait { Ready, Error, Timeout };

// Polls the card with status commands. An unanswered status command ends the wait as Error at once
// and does not use up the time limit; Timeout means the card kept answering but stayed in another
// state, typically still programming.
CardWait wait_for_transfer_state(uint32_t timeout_ms, bool log_timeout) {
    SdCardState state = SdCardStateError;
    bool ready = wait_ms(
        [&state] {
            state = get_card_state();
            return state == SdCardStateTransfer || state == SdCardStateError;
        },
        timeout_ms);
    if (ready && state == SdCardStateTransfer) return CardWait::Ready;
    // Despite the parameter's name, this covers both unsuccessful results.
    if (log_timeout) TOVU_LOG_E(TAG, "sdmmc_get_card_state failed");
    return ready ? CardWait::Error : CardWait::Timeout;
}

// ---- Controller set-up ---------------------------------------------------------------------------

void low_speed_start(uint32_t kernel) {
    // The card clock is the kernel clock divided by twice the divider. A 160 MHz kernel clock
    // gives 200, thus 160 MHz / 400 = 400 kHz, the rate for card identification. The bus is one
    // bit wide until the card has been told to widen it.
    SDMMC_InitTypeDef init = {SDMMC_CLOCK_EDGE_RISING, SDMMC_CLOCK_POWER_SAVE_DISABLE, SDMMC_BUS_WIDE_1B,
                              SDMMC_HARDWARE_FLOW_CONTROL_ENABLE, kernel / 800000U};
    (void)SDMMC_Init(SDMMC1, init);
    (void)SDMMC_PowerState_ON(SDMMC1);
    tovu_hal_cortex_delay_us(185); // 74 card clocks at 400 kHz
}

// Reads `bytes` of a data command's answer through the FIFO (no DMA); the command is sent by `cmd`.
uint32_t read_fifo(uint32_t* out, uint32_t bytes, uint32_t block_size, uint32_t (*cmd)(uint32_t arg), uint32_t arg,
                   bool log_sd_names) {
    // The data path is configured but left disabled here; the CMDTRANS bit set below makes the
    // command itself start it. That bit must therefore be in place before cmd runs.
    SDMMC_DataInitTypeDef data = {kDataTimeoutClocks, bytes, block_size, SDMMC_TRANSFER_DIR_TO_SDMMC,
                                  SDMMC_TRANSFER_MODE_BLOCK, SDMMC_DPSM_DISABLE};
    (void)SDMMC_ConfigData(SDMMC1, &data);
    SDMMC1->IDMACTRL = SDMMC_DISABLE_IDMA;
    SDMMC1->CMD |= SDMMC_CMD_CMDTRANS;
    uint32_t err = cmd(arg);
    if (err != SDMMC_ERROR_NONE) {
        SDMMC1->CMD &= ~SDMMC_CMD_CMDTRANS;
        SDMMC1->ICR = SDMMC_STATIC_FLAGS;
        return err;
    }
    uint32_t words = bytes / 4U, n = 0;
    uint32_t sta = 0;
    bool ended = wait_ms(
        [&] {
            sta = SDMMC1->STA;
            // End and error flags are tested before the FIFO, so words can still be waiting there
            // when the loop ends; the loop after the error checks drains them.
            if (sta & (SDMMC_STA_RXOVERR | SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_DATAEND)) return true;
            if ((sta & SDMMC_STA_RXFIFOE) == 0U) {
                uint32_t w = SDMMC_ReadFIFO(SDMMC1);
                // Words beyond the requested length are still taken from the FIFO but dropped,
                // which keeps the write inside the caller's buffer.
                if (n < words) out[n++] = w;
            }
            return false;
        },
        kBringUpTimeoutMs);
    if (!ended) {
        if (log_sd_names) TOVU_LOG_E(TAG, "SDMMC_ReadFIFO failed with timeout");
        SDMMC1->CMD &= ~SDMMC_CMD_CMDTRANS;
        SDMMC1->ICR = SDMMC_STATIC_FLAGS;
        return SDMMC_ERROR_TIMEOUT;
    }
    SDMMC1->CMD &= ~SDMMC_CMD_CMDTRANS;
    if (sta & SDMMC_STA_DTIMEOUT) {
        if (log_sd_names) TOVU_LOG_E(TAG, "SDTIMEOUT");
        SDMMC1->ICR = SDMMC_STATIC_FLAGS;
        return SDMMC_ERROR_DATA_TIMEOUT;
    }
    if (sta & SDMMC_STA_DCRCFAIL) {
        if (log_sd_names) TOVU_LOG_E(TAG, "SDCRCFAIL");
        SDMMC1->ICR = SDMMC_STATIC_FLAGS;
        return SDMMC_ERROR_DATA_CRC_FAIL;
    }
    if (sta & SDMMC_STA_RXOVERR) {
        if (log_sd_names) TOVU_LOG_E(TAG, "SDRXOVERR");
        SDMMC1->ICR = SDMMC_STATIC_FLAGS;
        return SDMMC_ERROR_RX_OVERRUN;
    }
    // Reached only on a clean data end: collects the tail that the polling loop left behind.
    while ((SDMMC1->STA & SDMMC_STA_RXFIFOE) == 0U) {
        uint32_t w = SDMMC_ReadFIFO(SDMMC1);
        if (n < words) out[n++] = w;
    }
    SDMMC1->ICR = SDMMC_STATIC_DATA_FLAGS;
    return SDMMC_ERROR_NONE;
}

// This wrapper and the two below give the library's commands one common signature, so that
// read_fifo can configure the data path first and then send whichever command it was handed.
uint32_t cmd_ext_csd(uint32_t arg) { return SDMMC_CmdSendEXTCSD(SDMMC1, arg); }
uint32_t cmd_sd_status(uint32_t arg) {
    (void)arg;
    return SDMMC_CmdStatusRegister(SDMMC1);
}
uint32_t cmd_scr(uint32_t arg) {
    (void)arg;
    return SDMMC_CmdSendSCR(SDMMC1);
}

uint32_t read_ext_csd() {
    // Words and not bytes, to match the FIFO's width. The stored copy is replaced only after a
    // complete read, so a failed one leaves the earlier contents in place.
    uint32_t words[128];
    uint32_t err = read_fifo(words, 512, SDMMC_DATABLOCK_SIZE_512B, cmd_ext_csd, 0, false);
    if (err == SDMMC_ERROR_NONE) memcpy(sdmmc1.ext_csd_reg, words, 512);
    return err;
}

// ---- Card information ----------------------------------------------------------------------------

void decode_cid(bool mmc) {
    TovuHalSdInfo& info = sdmmc1.info;
    info.manufacturer_id = uint8_t(bits(cid_raw, 127, 120));
    memset(info.oem_id, 0, sizeof info.oem_id);
    memset(info.product_name, 0, sizeof info.product_name);
    if (!mmc) {
        info.oem_id[0] = char(bits(cid_raw, 119, 112));
        info.oem_id[1] = char(bits(cid_raw, 111, 104));
        for (unsigned i = 0; i < 5; ++i) info.product_name[i] = char(bits(cid_raw, 103 - i * 8, 96 - i * 8));
        // One byte holds both parts of the revision, a nibble each: 0x12 is major 1, minor 2.
        uint32_t prv = bits(cid_raw, 63, 56);
        info.product_revision_major = uint8_t(prv >> 4);
        info.product_revision_minor = uint8_t(prv & 0x0F);
        info.product_serial_number = bits(cid_raw, 55, 24);
        info.manufacturing_year = uint16_t(2000U + bits(cid_raw, 19, 12));
        info.manufacturing_month = uint8_t(bits(cid_raw, 11, 8));
    } else {
        info.oem_id[0] = char(bits(cid_raw, 111, 104));
        for (unsigned i = 0; i < 5; ++i) info.product_name[i] = char(bits(cid_raw, 103 - i * 8, 96 - i * 8));
        uint32_t prv = bits(cid_raw, 55, 48);
        info.product_revision_major = uint8_t(prv >> 4);
        info.product_revision_minor = uint8_t(prv & 0x0F);
        info.product_serial_number = bits(cid_raw, 47, 16);
        info.manufacturing_month = uint8_t(bits(cid_raw, 15, 12));
        uint32_t y = bits(cid_raw, 11, 8);
        info.manufacturing_year = uint16_t((sdmmc1.ext_csd_reg[192] > 4 ? 2013U : 1997U) + y);
    }
}

// Works out the capacity in 512-byte blocks, using one of three sources according to info.type.
// The type must therefore be set first, and for a high-capacity eMMC the extended register must
// have been read as well.
void decode_csd() {
    TovuHalSdInfo& info = sdmmc1.info;
    const uint32_t* c = sdmmc1.csd.raw;
    info.logical_block_size = kBlockSize;
    if (info.type == TovuHalSdTypeHCXC) {
        // The field counts units of 512 KiB, less one. A value of 15159 gives 15160 x 1024 =
        // 15,523,840 blocks.
        info.logical_block_count = (bits(c, 69, 48) + 1U) * 1024U;
    } else if (info.type == TovuHalSdTypeMMCHighCapacity) {
        // The sector count lies in bytes 212 to 215, least significant first. It is copied
        // bytewise because the source is a byte array.
        uint32_t sec;
        memcpy(&sec, sdmmc1.ext_csd_reg + 212, 4);
        info.logical_block_count = sec;
    } else {
        // 64 bits are needed: a size field of 4095 with multiplier 7 and block length exponent 11
        // makes 4096 x 512 x 2048 = 2^32 bytes, just beyond 32 bits. With exponent 9 the result is
        // 2^30 bytes, or 2,097,152 blocks.
        uint64_t c_size = bits(c, 73, 62), mult = bits(c, 49, 47), bl_len = bits(c, 83, 80);
        info.logical_block_count = uint32_t(((c_size + 1U) << (mult + 2U) << bl_len) / kBlockSize);
    }
}

// ---- eMMC ----------------------------------------------------------------------------------------

uint32_t mmc_switch(uint32_t arg) {
    uint32_t err = SDMMC_CmdSwitch(SDMMC1, arg);
    if (err != SDMMC_ERROR_NONE) return err;
    for (uint32_t count = 0;; ++count) {
        if (count >= kMaxVoltTrial) return SDMMC_ERROR_TIMEOUT;
        uint32_t status = 0;
        err = send_status(&status);
        if (err != SDMMC_ERROR_NONE) return err;
        // Tested before readiness, because a card that refused the switch can be ready again and
        // would otherwise look successful.
        if (status & (1U << 7)) return SDMMC_ERROR_GENERAL_UNKNOWN_ERR; // SWITCH_ERROR
        if (status & (1U << 8)) return SDMMC_ERROR_NONE;                // READY_FOR_DATA
    }
}

// Raises the card's current allowance before a wider or faster bus is used. The required class
// comes from a different byte for each mode; nothing is sent when the card already has that class.
// After a change the extended register is read back so that the comparison in the next call is
// right.
uint32_t mmc_power_class_update(bool ddr, bool high_speed) {
    uint8_t byte = ddr ? sdmmc1.ext_csd_reg[239] : high_speed ? sdmmc1.ext_csd_reg[202] : sdmmc1.ext_csd_reg[203];
    uint8_t supported = uint8_t(byte & 0x0F); // 4-bit bus
    if (sdmmc1.ext_csd_reg[187] == supported) return SDMMC_ERROR_NONE;
    // 0xBB is 187, the index compared above; the new class goes into bits 15 to 8.
    uint32_t err = mmc_switch(0x03BB0000U | (uint32_t(supported) << 8));
    if (err == SDMMC_ERROR_NONE) err = read_ext_csd();
    return err;
}

// Takes an eMMC from power-up to a four-bit bus at the best speed it reports. The steps follow the
// card's states: identification, address, CSD, selection, and only then commands that need a
// selected card. An SD card is expected to fail at the first operating-condition command, which
// makes the caller try sdmmc_init_sd.
bool sdmmc_init_mmc(uint32_t kernel) {
    low_speed_start(kernel);
    uint32_t err = SDMMC_CmdGoIdleState(SDMMC1);
    uint32_t resp = 0;
    if (err == SDMMC_ERROR_NONE) {
        uint32_t count = 0;
        bool ready = false;
        while (!ready) {
            if (count++ >= kMaxVoltTrial) {
                err = SDMMC_ERROR_INVALID_VOLTRANGE;
                break;
            }
            // No retry on failure: a card that does not answer this command is taken not to be an
            // eMMC, so the SD attempt follows without delay.
            if (SDMMC_CmdOpCondition(SDMMC1, 0xC0FF8000U) != SDMMC_ERROR_NONE) {
                err = SDMMC_ERROR_UNSUPPORTED_FEATURE;
                break;
            }
            resp = SDMMC_GetResponse(SDMMC1, SDMMC_RESP1);
            // Bit 31 is set once the card has finished its power-up.
            ready = (resp >> 31) == 1U;
        }
    }
    if (err != SDMMC_ERROR_NONE) {
        TOVU_LOG_E(TAG, "sdmmc_mmc_power_on failed with error 0x%08lx", (unsigned long)err);
        return false;
    }
    // Ready bit and sector-access bit together: such a card is addressed in blocks, others in
    // bytes. dma_transfer depends on this choice.
    if ((resp >> 24) == 0xC0U) {
        sdmmc1.info.type = TovuHalSdTypeMMCHighCapacity;
        TOVU_LOG_D(TAG, "Found high capacity MMC");
    } else {
        sdmmc1.info.type = TovuHalSdTypeMMCLowCapacity;
        TOVU_LOG_D(TAG, "Found low capacity MMC");
    }
    sdmmc1.info.version = TovuHalSdVersion2;

    uint32_t status = 0;
    err = SDMMC_CmdSendCID(SDMMC1);
    if (err == SDMMC_ERROR_NONE) {
        for (uint32_t i = 0; i < 4; ++i) cid_raw[i] = SDMMC_GetResponse(SDMMC1, SDMMC_RESP1 + 4U * i);
        // An eMMC is assigned its address by the host, unlike an SD card, which proposes its own.
        err = SDMMC_CmdSetRelAddMmc(SDMMC1, 2);
    }
    if (err == SDMMC_ERROR_NONE) {
        sdmmc1.card_rca = 2;
        err = SDMMC_CmdSendCSD(SDMMC1, sdmmc1.card_rca << 16);
    }
    if (err == SDMMC_ERROR_NONE) {
        for (uint32_t i = 0; i < 4; ++i) sdmmc1.csd.raw[i] = SDMMC_GetResponse(SDMMC1, SDMMC_RESP1 + 4U * i);
        // The CSD has to be read before this selection, as the card answers that command only in
        // standby; the extended register can be read only after it.
        err = SDMMC_CmdSelDesel(SDMMC1, sdmmc1.card_rca << 16);
    }
    if (err == SDMMC_ERROR_NONE) err = send_status(&status);
    if (err == SDMMC_ERROR_NONE) err = read_ext_csd();
    if (err == SDMMC_ERROR_NONE) {
        // Comes after the extended register has been read, since both decoders take values from
        // it.
        decode_csd();
        decode_cid(true);
        err = send_status(&status);
    }
    if (err != SDMMC_ERROR_NONE) {
        TOVU_LOG_E(TAG, "sdmmc_mmc_init_card failed with error 0x%08lx", (unsigned long)err);
        return false;
    }
    err = SDMMC_CmdBlockLength(SDMMC1, kBlockSize);
    if (err != SDMMC_ERROR_NONE) {
        TOVU_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)err);
        TOVU_LOG_E(TAG, "sdmmc_init_mmc failed");
        return false;
    }
    // 4-bit bus
    err = mmc_power_class_update(false, false);
    // The card changes its width first and the controller follows; until the switch is confirmed,
    // both still use one bit.
    if (err == SDMMC_ERROR_NONE) err = mmc_switch(0x03B70100U);
    if (err != SDMMC_ERROR_NONE) {
        TOVU_LOG_E(TAG, "sdmmc_mmc_wide_bus_mode failed");
        return false;
    }
    MODIFY_REG(SDMMC1->CLKCR, SDMMC_CLKCR_WIDBUS, SDMMC_BUS_WIDE_4B);
    // Speed
    uint8_t device_type = sdmmc1.ext_csd_reg[196];
    bool wide = (SDMMC1->CLKCR & SDMMC_CLKCR_WIDBUS) != 0U;
    bool high_speed = (device_type & 0x02U) != 0U, ddr = wide && (device_type & 0x04U) != 0U;
    if (ddr || high_speed) {
        err = mmc_power_class_update(false, true);
        if (err == SDMMC_ERROR_NONE) err = mmc_switch(0x03B90100U);
        if (err == SDMMC_ERROR_NONE) {
            // Keeps the clock below 52 MHz: 160 MHz gives 1 + 1 = 2 and thus 160 / 4 = 40 MHz,
            // while 48 MHz gives 1 and 24 MHz. The divider is at least 1 here, and the controller
            // needs a nonzero one for double data rate.
            uint32_t div = kernel / 104000000U + 1U;
            MODIFY_REG(SDMMC1->CLKCR, SDMMC_CLKCR_CLKDIV | SDMMC_CLKCR_PWRSAV | SDMMC_CLKCR_BUSSPEED,
                       div | SDMMC_CLKCR_PWRSAV | SDMMC_CLKCR_BUSSPEED);
            if (ddr && div != 0U) {
                // Double data rate comes last, on top of high-speed timing: the card's power
                // class, then its bus mode, and finally the controller's own bit.
                err = mmc_power_class_update(true, true);
                if (err == SDMMC_ERROR_NONE) err = mmc_switch(0x03B70500U);
                if (err == SDMMC_ERROR_NONE) SDMMC1->CLKCR |= SDMMC_CLKCR_DDR;
            }
        }
    }
    if (err == SDMMC_ERROR_NONE && wait_for_transfer_state(kBringUpTimeoutMs, true) != CardWait::Ready) {
        err = SDMMC_ERROR_TIMEOUT;
    }
    if (err != SDMMC_ERROR_NONE) {
        TOVU_LOG_E(TAG, "sdmmc_mmc_config_speed_bus_mode failed");
        return false;
    }
    sdmmc1.info.speed = ddr || high_speed ? TovuHalSdSpeedHigh : TovuHalSdSpeedNormal;
    return true;
}

// ---- SD card -------------------------------------------------------------------------------------

bool sdmmc_init_sd(uint32_t kernel) {
    low_speed_start(kernel);
    uint32_t err = SDMMC_CmdGoIdleState(SDMMC1);
    uint32_t resp = 0;
    if (err == SDMMC_ERROR_NONE) {
        if (SDMMC_CmdOperCond(SDMMC1) != SDMMC_ERROR_NONE) {
            sdmmc1.info.version = TovuHalSdVersion1;
            TOVU_LOG_D(TAG, "No response to CMD8, assume SD card v1.x");
            // Old cards do not know the command just sent, so the card is reset again before it is
            // asked for its operating conditions.
            err = SDMMC_CmdGoIdleState(SDMMC1);
        } else {
            sdmmc1.info.version = TovuHalSdVersion2;
            TOVU_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
            err = SDMMC_CmdAppCommand(SDMMC1, 0);
        }
    }
    if (err == SDMMC_ERROR_NONE) {
        uint32_t count = 0;
        bool ready = false;
        while (!ready && err == SDMMC_ERROR_NONE) {
            if (count++ >= kMaxVoltTrial) {
                err = SDMMC_ERROR_INVALID_VOLTRANGE;
                break;
            }
            // Operating-condition is an application command, so each try needs its own prefix
            // command. The address is 0 because the card has not got one yet.
            err = SDMMC_CmdAppCommand(SDMMC1, 0);
            if (err == SDMMC_ERROR_NONE) err = SDMMC_CmdAppOperCommand(SDMMC1, 0xC1100000U);
            resp = SDMMC_GetResponse(SDMMC1, SDMMC_RESP1);
            ready = (resp >> 31) == 1U;
        }
    }
    if (err != SDMMC_ERROR_NONE) {
        TOVU_LOG_E(TAG, "sdmmc_power_on failed with error 0x%08lx", (unsigned long)err);
        return false;
    }
    // Bit 30 of the answer tells a block-addressed card from a byte-addressed one; it is valid
    // only once the ready bit is set, which the loop above has ensured.
    sdmmc1.info.type = (resp & 0x40000000U) ? TovuHalSdTypeHCXC : TovuHalSdTypeSC;

    err = SDMMC_CmdSendCID(SDMMC1);
    if (err == SDMMC_ERROR_NONE) {
        for (uint32_t i = 0; i < 4; ++i) cid_raw[i] = SDMMC_GetResponse(SDMMC1, SDMMC_RESP1 + 4U * i);
        uint16_t rca = 0;
        bool given = wait_ms(
            [&] {
                err = SDMMC_CmdSetRelAdd(SDMMC1, &rca);
                // An address of 0 is unusable, since it is the one that deselects cards, so the
                // card is asked again until it proposes another. A command error also ends the
                // wait, with err telling the two apart.
                return err != SDMMC_ERROR_NONE || rca != 0U;
            },
            kBringUpTimeoutMs);
        if (!given) err = SDMMC_ERROR_TIMEOUT;
        sdmmc1.card_rca = rca;
    }
    if (err == SDMMC_ERROR_NONE) err = SDMMC_CmdSendCSD(SDMMC1, sdmmc1.card_rca << 16);
    if (err == SDMMC_ERROR_NONE) {
        for (uint32_t i = 0; i < 4; ++i) sdmmc1.csd.raw[i] = SDMMC_GetResponse(SDMMC1, SDMMC_RESP1 + 4U * i);
        decode_csd();
        decode_cid(false);
        err = SDMMC_CmdSelDesel(SDMMC1, sdmmc1.card_rca << 16);
    }
    if (err == SDMMC_ERROR_NONE) err = SDMMC_CmdBlockLength(SDMMC1, kBlockSize);
    if (err != SDMMC_ERROR_NONE) {
        TOVU_LOG_E(TAG, "sdmmc_init_card failed with error 0x%08lx", (unsigned long)err);
        TOVU_LOG_E(TAG, "sdmmc_init_card failed");
        return false;
    }
    // SD status: the card's speed grade
    uint32_t st[16] = {};
    err = SDMMC_CmdAppCommand(SDMMC1, sdmmc1.card_rca << 16);
    if (err == SDMMC_ERROR_NONE) err = read_fifo(st, 64, SDMMC_DATABLOCK_SIZE_64B, cmd_sd_status, 0, false);
    if (err != SDMMC_ERROR_NONE) {
        TOVU_LOG_E(TAG, "sd_mmc_get_card_status failed");
        return false;
    }
    // Byte 14 of the status (bits 399..392): UHS speed grade and UHS allocation-unit size
    const uint8_t* stb = reinterpret_cast<const uint8_t*>(st);
    // Counting from the top, byte 14 starts at bit 511 - 8 x 14 = 399. The high nibble is the
    // grade, the low one the unit size.
    sdmmc1.status.uhs_speed_grade = uint8_t(stb[14] >> 4);
    sdmmc1.status.uhs_au_size = uint8_t(stb[14] & 0x0F);
    if (sdmmc1.info.type == TovuHalSdTypeHCXC) {
        sdmmc1.info.speed = (sdmmc1.status.uhs_speed_grade || sdmmc1.status.uhs_au_size) ? TovuHalSdSpeedUltraHigh
                                                                                         : TovuHalSdSpeedHigh;
    } else {
        sdmmc1.info.speed = TovuHalSdSpeedNormal;
    }
    // 4-bit bus
    uint32_t status = 0;
    err = send_status(&status);
    if (err == SDMMC_ERROR_NONE && (status & SDMMC_CARD_LOCKED)) {
        TOVU_LOG_E(TAG, "SD Card unlock failed");
        return false;
    }
    uint32_t scr[2] = {};
    if (err == SDMMC_ERROR_NONE) err = SDMMC_CmdAppCommand(SDMMC1, sdmmc1.card_rca << 16);
    if (err == SDMMC_ERROR_NONE) err = read_fifo(scr, 8, SDMMC_DATABLOCK_SIZE_8B, cmd_scr, 0, true);
    if (err != SDMMC_ERROR_NONE) return false;
    // The SCR arrives most significant byte first: its bus widths are the low nibble of byte 1
    const uint8_t* scrb = reinterpret_cast<const uint8_t*>(scr);
    // This bit announces four-bit support. A card without it is rejected and not run on one bit.
    if ((scrb[1] & 0x04U) == 0U) return false;
    err = SDMMC_CmdAppCommand(SDMMC1, sdmmc1.card_rca << 16);
    // Sent while the controller is still on one bit; the controller is widened by the new
    // initialisation below, once the card has agreed.
    if (err == SDMMC_ERROR_NONE) err = SDMMC_CmdBusWidth(SDMMC1, 2);
    if (err != SDMMC_ERROR_NONE) return false;
    // The card stays in default speed (no switch is made): at most 25 MHz
    uint32_t div = kernel <= 25000000U ? 0U : (kernel + 49999999U) / 50000000U;
    SDMMC_InitTypeDef init = {SDMMC_CLOCK_EDGE_RISING, SDMMC_CLOCK_POWER_SAVE_ENABLE, SDMMC_BUS_WIDE_4B,
                              SDMMC_HARDWARE_FLOW_CONTROL_ENABLE, div};
    (void)SDMMC_Init(SDMMC1, init);
    err = SDMMC_CmdBlockLength(SDMMC1, kBlockSize);
    if (err != SDMMC_ERROR_NONE) return false;
    return wait_for_transfer_state(kBringUpTimeoutMs, true) == CardWait::Ready;
}

// ---- Block transfers -----------------------------------------------------------------------------

bool dma_transfer(bool write, void* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    uint32_t aligned = uint32_t(reinterpret_cast<uintptr_t>(buffer));
    if (aligned & 3U) {
        tovu_crash(write ? "sdmmc_write_blocks_dma: data pointer is not aligned"
                         : "sdmmc_read_blocks_dma: data pointer is not aligned");
    }
    // Events, error and state are prepared before the command is sent, so the interrupt routine
    // finds a complete context however soon the data ends.
    clear_events(SdMmcDmaEventComplete | SdMmcDmaEventError);
    sdmmc_dma_context.error = 0;
    SDMMC_DataInitTypeDef data = {kDataTimeoutClocks, count * kBlockSize, SDMMC_DATABLOCK_SIZE_512B,
                                  uint32_t(write ? SDMMC_TRANSFER_DIR_TO_CARD : SDMMC_TRANSFER_DIR_TO_SDMMC),
                                  SDMMC_TRANSFER_MODE_BLOCK, SDMMC_DPSM_DISABLE};
    (void)SDMMC_ConfigData(SDMMC1, &data);
    SDMMC1->CMD |= SDMMC_CMD_CMDTRANS;
    SDMMC1->IDMABASER = aligned;
    SDMMC1->IDMACTRL = SDMMC_ENABLE_IDMA_SINGLE_BUFF;
    bool multi = count > 1U;
    if (write) {
        sdmmc_dma_context.tx_buffer = buffer;
        sdmmc_dma_context.tx_size = count * kBlockSize;
        sdmmc_dma_context.state = SdMmcDmaStateEnabled | (multi ? SdMmcDmaStateTxMulti : SdMmcDmaStateTxSingle);
    } else {
        sdmmc_dma_context.rx_buffer = buffer;
        sdmmc_dma_context.rx_size = count * kBlockSize;
        sdmmc_dma_context.state = SdMmcDmaStateEnabled | (multi ? SdMmcDmaStateRxMulti : SdMmcDmaStateRxSingle);
    }
    bool high = sdmmc1.info.type == TovuHalSdTypeHCXC || sdmmc1.info.type == TovuHalSdTypeMMCHighCapacity;
    // High-capacity cards take a block number, the others a byte offset: block 10 becomes 5120.
    uint32_t card_address = high ? address : address * kBlockSize;
    uint32_t err;
    if (write) {
        err = multi ? SDMMC_CmdWriteMultiBlock(SDMMC1, card_address) : SDMMC_CmdWriteSingleBlock(SDMMC1, card_address);
    } else {
        err = multi ? SDMMC_CmdReadMultiBlock(SDMMC1, card_address) : SDMMC_CmdReadSingleBlock(SDMMC1, card_address);
    }
    if (err != SDMMC_ERROR_NONE) {
        SDMMC1->ICR = SDMMC_STATIC_FLAGS;
        SDMMC1->CMD &= ~SDMMC_CMD_CMDTRANS;
        SDMMC1->IDMACTRL = SDMMC_DISABLE_IDMA;
        sdmmc_dma_context.state = 0;
        if (write) {
            TOVU_LOG_E(TAG, "sdmmc_write_blocks_dma failed with error 0x%08lx", (unsigned long)err);
            TOVU_LOG_E(TAG, "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx", (unsigned long)count,
                       (unsigned long)address);
        } else {
            TOVU_LOG_E(TAG, "SDMMC_CmdRead%sBlock failed with error 0x%08lx", multi ? "Multi" : "Single",
                       (unsigned long)err);
            TOVU_LOG_E(TAG, "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx", (unsigned long)count,
                       (unsigned long)address);
        }
        return false;
    }
    // Enabled only after the command was accepted. A data end that came earlier is not lost, as
    // its flag stays set in STA and raises the interrupt at this point.
    SDMMC1->MASK |= SDMMC_MASK_DCRCFAILIE | SDMMC_MASK_DTIMEOUTIE | SDMMC_MASK_DATAENDIE |
                    (write ? SDMMC_MASK_TXUNDERRIE : SDMMC_MASK_RXOVERRIE);
    uint32_t ev = tovu_hal_sdmmc_event_wait(SdMmcDmaEventComplete | SdMmcDmaEventError, timeout_ms);
    // The timeout value has to be compared as a whole first: 0xFFFFFFFE has bit 1 set, so the
    // error test below would also match it.
    if (ev == 0xFFFFFFFEU) {
        TOVU_LOG_E(TAG, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)count, (unsigned long)address);
        // The transfer is still under way: stop it, so that the next command finds the data path
        // idle and the card out of its data state
        SDMMC1->MASK &= ~kDataIrqs;
        // The interrupts are masked by now, so the interrupt routine does not interfere with this
        // abort, which follows the same steps as its error branch.
        SDMMC1->DCTRL |= SDMMC_DCTRL_FIFORST;
        SDMMC1->CMD |= SDMMC_CMD_CMDSTOP;
        (void)SDMMC_CmdStopTransfer(SDMMC1);
        SDMMC1->CMD &= ~(SDMMC_CMD_CMDSTOP | SDMMC_CMD_CMDTRANS);
        SDMMC1->IDMACTRL = SDMMC_DISABLE_IDMA;
        SDMMC1->ICR = SDMMC_STATIC_FLAGS;
        sdmmc_dma_context.state = 0;
        return false;
    }
    if (ev & SdMmcDmaEventError) {
        TOVU_LOG_E(TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx", (unsigned long)sdmmc_dma_context.error,
                   (unsigned long)count, (unsigned long)address);
        // The interrupt routine has already stopped the card and reset the state, so nothing is
        // left to abort here.
        return false;
    }
    // The card returns to Transfer once it has sent or programmed the blocks; the call's own
    // time limit (in milliseconds) covers a slow write. A card still busy then is left to the
    // next command (a sync waits for it); a card that does not answer, or answers with an error
    // in its status, fails the transfer.
    CardWait state = wait_for_transfer_state(timeout_ms, false);
    if (state != CardWait::Ready) {
        TOVU_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
                   (unsigned long)count, (unsigned long)address);
    }
    // A timeout at this stage is logged but counts as success, because all the data has been
    // transferred.
    return state != CardWait::Error;
}

// The common path of reads and writes. An empty request succeeds without touching the card. A
// request beyond the capacity fails without changing card_alive, since it says nothing about the
// card's health.
bool block_io(bool write, void* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    if (count == 0U) return true;
    // Added in 64 bits, so that an address near the top of the 32-bit range cannot wrap round to a
    // small sum and pass.
    if (uint64_t(address) + count > sdmmc1.info.logical_block_count) {
        TOVU_LOG_E(TAG, "Address out of range");
        return false;
    }
    SDMMC1->MASK &= ~kDataIrqs;
    SDMMC1->ICR = SDMMC_STATIC_FLAGS;
    // Installed for the duration of this call only, after stale flags have been cleared, and
    // removed again on success and failure alike.
    tovu_hal_interrupt_set_isr(TovuHalInterruptIdSdMmc1, sdmmc_irq_handler, &sdmmc_dma_context);
    bool ok = true;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (ok && count > 0U) {
        if (reinterpret_cast<uintptr_t>(p) & 3U) {
            // The DMA needs word alignment, so such a block goes through this aligned copy. Adding
            // 512 does not change the misalignment, so the entire request then runs as
            // single-block transfers, each with its own time limit; this is much slower than an
            // aligned buffer.
            uint32_t bounce[kBlockSize / 4];
            if (write) memcpy(bounce, p, kBlockSize);
            ok = dma_transfer(write, bounce, address, 1, timeout_ms);
            // Copied only on success, so a failed block leaves its part of the caller's buffer
            // unchanged.
            if (ok && !write) memcpy(p, bounce, kBlockSize);
            p += kBlockSize;
            address++;
            count--;
        } else {
            ok = dma_transfer(write, p, address, count, timeout_ms);
            count = 0;
        }
    }
    if (!ok) {
        SDMMC1->MASK &= ~kDataIrqs;
        SDMMC1->ICR = SDMMC_STATIC_FLAGS;
        sdmmc1.card_alive = false;
    }
    tovu_hal_interrupt_set_isr(TovuHalInterruptIdSdMmc1, nullptr, nullptr);
    return ok;
}

} // namespace

extern "C" {

void tovu_hal_sdmmc_init(bool have_rtos) {
    // The event is allocated at most once; repeated calls reuse it. Once it exists it stays in
    // use, even if a later call passes false.
    if (sdmmc_dma_context.event == nullptr && have_rtos) sdmmc_dma_context.event = tovu_event_flag_alloc();
    if (sdmmc_dma_context.event != nullptr) tovu_event_flag_clear(sdmmc_dma_context.event, 0xFFFFFFU);
    sdmmc_dma_context.event_flags = 0;
    sdmmc_dma_context.state = 0;
    sdmmc_dma_context.error = 0;
    sdmmc1.card_alive = false;
    TOVU_LOG_I(TAG, "Init OK");
}

bool tovu_hal_sdmmc_init_card(void) {
    sdmmc1.card_alive = false;
    const GpioPin* pins[] = {&gpio_sd_card_d0, &gpio_sd_card_d1, &gpio_sd_card_d2,
                             &gpio_sd_card_d3, &gpio_sd_card_ck, &gpio_sd_card_cmd};
    for (const GpioPin* pin : pins)
        tovu_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn12SDMMC1);
    // The card interface's kernel clock: PLL1 P (the reset selection is the 48 MHz ICLK)
    MODIFY_REG(RCC->CCIPR2, RCC_CCIPR2_SDMMCSEL, RCC_CCIPR2_SDMMCSEL);
    // Asked for after the clock source has been selected, because the dividers of the whole
    // bring-up are computed from this value.
    uint32_t kernel = tovu_hal_clock_get_freq(TovuHalClockHwSdMmc12);
    tovu_hal_bus_enable(TovuHalBusSDMMC1);
    tovu_hal_cortex_delay_us(135000); // the device's supply
    memset(&sdmmc1.info, 0, sizeof sdmmc1.info);
    if (!sdmmc_init_mmc(kernel)) {
        TOVU_LOG_E(TAG, "MMC init failed, trying SD card");
        // Removes what the eMMC attempt may have filled in, such as type and version, before the
        // SD path sets its own values.
        memset(&sdmmc1.info, 0, sizeof sdmmc1.info);
        if (!sdmmc_init_sd(kernel)) {
            TOVU_LOG_E(TAG, "SD card init failed");
            return false;
        }
    }
    sdmmc1.card_alive = true;
    return true;
}

bool tovu_hal_sdmmc_read_blocks(void* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    return block_io(false, buffer, address, count, timeout_ms);
}

bool tovu_hal_sdmmc_write_blocks(const void* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    // The const is dropped only to share block_io; in the write direction the buffer is just read.
    return block_io(true, const_cast<void*>(buffer), address, count, timeout_ms);
}

bool tovu_hal_sdmmc_get_card_info(TovuHalSdInfo* info) {
    // Gives a copy of the stored description without asking the card. Before the first bring-up it
    // is all zeros, so check tovu_hal_sd_alive to know whether the card is usable.
    tovu_check(info != nullptr);
    *info = sdmmc1.info;
    return true;
}

// Waits until the card has finished programming. Needed where data must be on the card, as a write
// can return true while the card is still busy.
bool tovu_hal_sdmmc_sync(uint32_t timeout_ms) {
    if (!sdmmc1.card_alive) return false;
    CardWait state = wait_for_transfer_state(timeout_ms, false);
    if (state == CardWait::Ready) return true;
    TOVU_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed at sync");
    // A card that does not answer or reports an error is given up; one still busy stays alive
    if (state == CardWait::Error) sdmmc1.card_alive = false;
    return false;
}

bool tovu_hal_sd_alive(void) { return sdmmc1.card_alive; }

// Returns the events that occurred, or 0xFFFFFFFE on timeout in the polled case. Without an event
// object it polls the word set by the interrupt routine, so the interrupt must be able to run
// meanwhile.
uint32_t tovu_hal_sdmmc_event_wait(uint32_t mask, uint32_t timeout_ms) {
    if (sdmmc_dma_context.event != nullptr) {
        return tovu_event_flag_wait(sdmmc_dma_context.event, mask, TovuFlagWaitAny, timeout_ms);
    }
    uint32_t set = 0;
    if (!wait_ms([&] { return (set = sdmmc_dma_context.event_flags & mask) != 0U; }, timeout_ms)) return 0xFFFFFFFEU;
    // Takes back just the events being returned; others outside the mask stay pending.
    sdmmc_dma_context.event_flags = sdmmc_dma_context.event_flags & ~set;
    return set;
}

} // extern "C"
