// Low-level SDMMC driver: host set-up, command and data path, and the card commands with their
// response checks.

#include "stm32u5xx_ll_sdmmc.h"

namespace {

// The CLKCR bits that SDMMC_Init replaces. DDR and bus speed are included, so they are cleared
// unless the caller's values carry them.
constexpr uint32_t kClkcrInitMask = SDMMC_CLKCR_CLKDIV | SDMMC_CLKCR_PWRSAV | SDMMC_CLKCR_WIDBUS |
                                    SDMMC_CLKCR_NEGEDGE | SDMMC_CLKCR_HWFC_EN | SDMMC_CLKCR_DDR |
                                    SDMMC_CLKCR_BUSSPEED;
// The CMD bits that SDMMC_SendCommand replaces. CMDSTOP and CMDTRANS are absent, which lets
// SDMMC_CmdStopTransfer set them up beforehand.
constexpr uint32_t kCmdMask = SDMMC_CMD_CMDINDEX | SDMMC_CMD_WAITRESP | SDMMC_CMD_WAITINT |
                              SDMMC_CMD_WAITPEND | SDMMC_CMD_CPSMEN | SDMMC_CMD_CMDSUSPEND;
constexpr uint32_t kDctrlMask = SDMMC_DCTRL_DTEN | SDMMC_DCTRL_DTDIR | SDMMC_DCTRL_DTMODE |
                                SDMMC_DCTRL_DBLOCKSIZE;

// Turns a time limit into a number of polls, taking each poll as eight core cycles, so the real
// time is approximate. At 160 MHz there are 20000 polls per millisecond, and the longest limit
// used, 100000 ms, gives 2000000000, which still fits 32 bits.
uint32_t loops_for(uint32_t timeout_ms) {
    uint32_t per_ms = SystemCoreClock / 8U / 1000U;
    // Below 8000 Hz the division gives 0, which would make every wait fail at once.
    if (per_ms == 0U) per_ms = 1U;
    return timeout_ms * per_ms;
}

// Starts a command and returns without waiting. The constant result says nothing about the card;
// failures show up in the wait that the caller must do next.
uint32_t send(SDMMC_TypeDef* SDMMCx, uint32_t argument, uint32_t index, uint32_t response) {
    SDMMC_CmdInitTypeDef cmd = {argument, index, response, SDMMC_WAIT_NO, SDMMC_CPSM_ENABLE};
    (void)SDMMC_SendCommand(SDMMCx, &cmd);
    return SDMMC_ERROR_NONE;
}

// No response: the command has left once CMDSENT is set.
uint32_t cmd_error(SDMMC_TypeDef* SDMMCx) {
    // Without a response there is no CMDREND to wait for, and a missing card cannot be noticed
    // here.
    uint32_t count = loops_for(SDMMC_CMDTIMEOUT);
    do {
        if (count-- == 0U) return SDMMC_ERROR_TIMEOUT;
    } while ((SDMMCx->STA & SDMMC_STA_CMDSENT) == 0U);
    SDMMCx->ICR = SDMMC_STATIC_CMD_FLAGS;
    return SDMMC_ERROR_NONE;
}

// Waits for the end of a command with a response; SDMMC_ERROR_NONE once CMDREND is set.
uint32_t wait_response(SDMMC_TypeDef* SDMMCx, uint32_t timeout_ms, bool crc_checked) {
    uint32_t count = loops_for(timeout_ms);
    uint32_t sta;
    do {
        // No flag is cleared on this exit, because none of the awaited ones was seen.
        if (count-- == 0U) return SDMMC_ERROR_TIMEOUT;
        // One snapshot is used for the loop and for the decisions below, so a flag changing in
        // between cannot make them disagree.
        sta = SDMMCx->STA;
    } while ((sta & (SDMMC_STA_CCRCFAIL | SDMMC_STA_CMDREND | SDMMC_STA_CTIMEOUT)) == 0U);
    if (sta & SDMMC_STA_CTIMEOUT) {
        SDMMCx->ICR = SDMMC_ICR_CTIMEOUTC;
        return SDMMC_ERROR_CMD_RSP_TIMEOUT;
    }
    // When the CRC is not checked, a CRC failure still ends the wait but counts as an arrived
    // response; the caller then clears the flag.
    if ((sta & SDMMC_STA_CCRCFAIL) && crc_checked) {
        SDMMCx->ICR = SDMMC_ICR_CCRCFAILC;
        return SDMMC_ERROR_CMD_CRC_FAIL;
    }
    return SDMMC_ERROR_NONE;
}

// Translates a card status word into one error code; the first match in this order wins.
// 0x00000900 has no error bit and gives SDMMC_ERROR_NONE, while 0x00400900 gives
// SDMMC_ERROR_ILLEGAL_CMD.
uint32_t r1_errors(uint32_t r1) {
    if ((r1 & SDMMC_OCR_ERRORBITS) == 0U) return SDMMC_ERROR_NONE;
    if (r1 & SDMMC_OCR_ADDR_OUT_OF_RANGE) return SDMMC_ERROR_ADDR_OUT_OF_RANGE;
    if (r1 & SDMMC_OCR_ADDR_MISALIGNED) return SDMMC_ERROR_ADDR_MISALIGNED;
    if (r1 & SDMMC_OCR_BLOCK_LEN_ERR) return SDMMC_ERROR_BLOCK_LEN_ERR;
    if (r1 & SDMMC_OCR_ERASE_SEQ_ERR) return SDMMC_ERROR_ERASE_SEQ_ERR;
    if (r1 & SDMMC_OCR_BAD_ERASE_PARAM) return SDMMC_ERROR_BAD_ERASE_PARAM;
    if (r1 & SDMMC_OCR_WRITE_PROT_VIOLATION) return SDMMC_ERROR_WRITE_PROT_VIOLATION;
    if (r1 & SDMMC_OCR_LOCK_UNLOCK_FAILED) return SDMMC_ERROR_LOCK_UNLOCK_FAILED;
    if (r1 & SDMMC_OCR_COM_CRC_FAILED) return SDMMC_ERROR_COM_CRC_FAILED;
    if (r1 & SDMMC_OCR_ILLEGAL_CMD) return SDMMC_ERROR_ILLEGAL_CMD;
    if (r1 & SDMMC_OCR_CARD_ECC_FAILED) return SDMMC_ERROR_CARD_ECC_FAILED;
    if (r1 & SDMMC_OCR_CC_ERROR) return SDMMC_ERROR_CC_ERR;
    if (r1 & SDMMC_OCR_STREAM_READ_UNDERRUN) return SDMMC_ERROR_STREAM_READ_UNDERRUN;
    if (r1 & SDMMC_OCR_STREAM_WRITE_OVERRUN) return SDMMC_ERROR_STREAM_WRITE_OVERRUN;
    if (r1 & SDMMC_OCR_CID_CSD_OVERWRITE) return SDMMC_ERROR_CID_CSD_OVERWRITE;
    if (r1 & SDMMC_OCR_WP_ERASE_SKIP) return SDMMC_ERROR_WP_ERASE_SKIP;
    if (r1 & SDMMC_OCR_CARD_ECC_DISABLED) return SDMMC_ERROR_CARD_ECC_DISABLED;
    if (r1 & SDMMC_OCR_ERASE_RESET) return SDMMC_ERROR_ERASE_RESET;
    if (r1 & SDMMC_OCR_AKE_SEQ_ERROR) return SDMMC_ERROR_AKE_SEQ_ERR;
    // Of the bits in the mask only bit 19, the general error, has no test of its own, so it ends
    // up here.
    return SDMMC_ERROR_GENERAL_UNKNOWN_ERR;
}

// R1 (and R1b): the response must answer the command sent; its error bits become the result.
uint32_t resp1(SDMMC_TypeDef* SDMMCx, uint8_t cmd, uint32_t timeout_ms) {
    // The CRC counts here, so the status word is read only after an intact response.
    uint32_t err = wait_response(SDMMCx, timeout_ms, true);
    if (err != SDMMC_ERROR_NONE) return err;
    SDMMCx->ICR = SDMMC_STATIC_CMD_FLAGS;
    // RESPCMD holds the index the card echoed; a mismatch means that the response belongs to
    // another command.
    if (SDMMC_GetCommandResponse(SDMMCx) != cmd) return SDMMC_ERROR_CMD_CRC_FAIL;
    return r1_errors(SDMMC_GetResponse(SDMMCx, SDMMC_RESP1));
}

// A command with a short R1 answer, which must answer this command.
uint32_t command_r1(SDMMC_TypeDef* SDMMCx, uint32_t argument, uint8_t cmd) {
    send(SDMMCx, argument, cmd, SDMMC_RESPONSE_SHORT);
    return resp1(SDMMCx, cmd, SDMMC_CMDTIMEOUT);
}

// R2 (CID, CSD): long response.
uint32_t resp2(SDMMC_TypeDef* SDMMCx) {
    // A long response carries no command index, so unlike resp1 there is no echo to compare.
    uint32_t err = wait_response(SDMMCx, SDMMC_CMDTIMEOUT, true);
    if (err != SDMMC_ERROR_NONE) return err;
    SDMMCx->ICR = SDMMC_STATIC_CMD_FLAGS;
    return SDMMC_ERROR_NONE;
}

// R3 (OCR): the response carries no valid CRC, so a CRC failure is expected.
uint32_t resp3(SDMMC_TypeDef* SDMMCx) {
    uint32_t err = wait_response(SDMMCx, SDMMC_CMDTIMEOUT, false);
    if (err != SDMMC_ERROR_NONE) return err;
    SDMMCx->ICR = SDMMC_STATIC_CMD_FLAGS;
    return SDMMC_ERROR_NONE;
}

} // namespace

extern "C" {

HAL_StatusTypeDef SDMMC_Init(SDMMC_TypeDef* SDMMCx, SDMMC_InitTypeDef Init) {
    uint32_t v = Init.ClockEdge | Init.ClockPowerSave | Init.BusWide | Init.HardwareFlowControl | Init.ClockDiv;
    // Bits outside the mask keep their values.
    MODIFY_REG(SDMMCx->CLKCR, kClkcrInitMask, v);
    return HAL_OK;
}

// Each read takes the next word out of the FIFO, so a value must not be read twice. The caller
// checks the status flags first.
uint32_t SDMMC_ReadFIFO(SDMMC_TypeDef* SDMMCx) { return SDMMCx->FIFO; }

HAL_StatusTypeDef SDMMC_WriteFIFO(SDMMC_TypeDef* SDMMCx, uint32_t* pWriteData) {
    SDMMCx->FIFO = *pWriteData;
    return HAL_OK;
}

HAL_StatusTypeDef SDMMC_PowerState_ON(SDMMC_TypeDef* SDMMCx) {
    // Sets both bits of the field, the power-on state; SDMMC_GetPowerState then returns a nonzero
    // value, and 0 after power-off.
    SDMMCx->POWER |= SDMMC_POWER_PWRCTRL;
    return HAL_OK;
}

HAL_StatusTypeDef SDMMC_PowerState_OFF(SDMMC_TypeDef* SDMMCx) {
    SDMMCx->POWER &= ~SDMMC_POWER_PWRCTRL;
    return HAL_OK;
}

uint32_t SDMMC_GetPowerState(SDMMC_TypeDef* SDMMCx) { return SDMMCx->POWER & SDMMC_POWER_PWRCTRL; }

HAL_StatusTypeDef SDMMC_SendCommand(SDMMC_TypeDef* SDMMCx, SDMMC_CmdInitTypeDef* Command) {
    // The argument has to be in place first, because the write to CMD with CPSMEN set starts the
    // command.
    SDMMCx->ARG = Command->Argument;
    uint32_t v = Command->CmdIndex | Command->Response | Command->WaitForInterrupt | Command->CPSM;
    MODIFY_REG(SDMMCx->CMD, kCmdMask, v);
    return HAL_OK;
}

uint8_t SDMMC_GetCommandResponse(SDMMC_TypeDef* SDMMCx) { return uint8_t(SDMMCx->RESPCMD); }

uint32_t SDMMC_GetResponse(SDMMC_TypeDef* SDMMCx, uint32_t Response) {
    // The selectors are compared, not used as offsets; any value other than the first three reads
    // RESP4.
    switch (Response) {
    case SDMMC_RESP1:
        return SDMMCx->RESP1;
    case SDMMC_RESP2:
        return SDMMCx->RESP2;
    case SDMMC_RESP3:
        return SDMMCx->RESP3;
    default:
        return SDMMCx->RESP4;
    }
}

HAL_StatusTypeDef SDMMC_ConfigData(SDMMC_TypeDef* SDMMCx, SDMMC_DataInitTypeDef* Data) {
    // Timeout and length go in before DCTRL, since a set DTEN starts the data path with whatever
    // they hold.
    SDMMCx->DTIMER = Data->DataTimeOut;
    SDMMCx->DLEN = Data->DataLength;
    uint32_t v = Data->DataBlockSize | Data->TransferDir | Data->TransferMode | Data->DPSM;
    MODIFY_REG(SDMMCx->DCTRL, kDctrlMask, v);
    return HAL_OK;
}

// Counts down from the programmed length, so it gives the bytes still to be transferred.
uint32_t SDMMC_GetDataCounter(SDMMC_TypeDef* SDMMCx) { return SDMMCx->DCOUNT; }

uint32_t SDMMC_GetFIFOCount(SDMMC_TypeDef* SDMMCx) { return SDMMCx->FIFO; }

uint32_t SDMMC_CmdBlockLength(SDMMC_TypeDef* SDMMCx, uint32_t BlockSize) {
    return command_r1(SDMMCx, BlockSize, SDMMC_CMD_SET_BLOCKLEN);
}

uint32_t SDMMC_CmdReadSingleBlock(SDMMC_TypeDef* SDMMCx, uint32_t ReadAdd) {
    // Success means that the card accepted the command; the data follows separately through the
    // data path.
    return command_r1(SDMMCx, ReadAdd, SDMMC_CMD_READ_SINGLE_BLOCK);
}

uint32_t SDMMC_CmdReadMultiBlock(SDMMC_TypeDef* SDMMCx, uint32_t ReadAdd) {
    return command_r1(SDMMCx, ReadAdd, SDMMC_CMD_READ_MULT_BLOCK);
}

uint32_t SDMMC_CmdWriteSingleBlock(SDMMC_TypeDef* SDMMCx, uint32_t WriteAdd) {
    return command_r1(SDMMCx, WriteAdd, SDMMC_CMD_WRITE_SINGLE_BLOCK);
}

uint32_t SDMMC_CmdWriteMultiBlock(SDMMC_TypeDef* SDMMCx, uint32_t WriteAdd) {
    return command_r1(SDMMCx, WriteAdd, SDMMC_CMD_WRITE_MULT_BLOCK);
}

uint32_t SDMMC_CmdStopTransfer(SDMMC_TypeDef* SDMMCx) {
    // CMDSTOP marks the next command as the one ending the transfer, and CMDTRANS must be off
    // because this command does not start one. SDMMC_SendCommand leaves both bits alone.
    SDMMCx->CMD |= SDMMC_CMD_CMDSTOP;
    SDMMCx->CMD &= ~SDMMC_CMD_CMDTRANS;
    send(SDMMCx, 0, SDMMC_CMD_STOP_TRANSMISSION, SDMMC_RESPONSE_SHORT);
    uint32_t err = resp1(SDMMCx, SDMMC_CMD_STOP_TRANSMISSION, SDMMC_STOPTRANSFERTIMEOUT / 1000U);
    // Cleared on failure too, so that the next ordinary command is not taken for a stop.
    SDMMCx->CMD &= ~SDMMC_CMD_CMDSTOP;
    // A multiple-block read that ran up to the last block reports out of range at the stop
    if (err == SDMMC_ERROR_ADDR_OUT_OF_RANGE) err = SDMMC_ERROR_NONE;
    return err;
}

uint32_t SDMMC_CmdSelDesel(SDMMC_TypeDef* SDMMCx, uint32_t Addr) {
    return command_r1(SDMMCx, Addr, SDMMC_CMD_SEL_DESEL_CARD);
}

uint32_t SDMMC_CmdGoIdleState(SDMMC_TypeDef* SDMMCx) {
    // CMD0 has no response, so completion is judged by CMDSENT instead of by a response flag.
    send(SDMMCx, 0, SDMMC_CMD_GO_IDLE_STATE, SDMMC_RESPONSE_NO);
    return cmd_error(SDMMCx);
}

uint32_t SDMMC_CmdOperCond(SDMMC_TypeDef* SDMMCx) {
    // Voltage 2.7-3.6 V and the check pattern 0xAA
    send(SDMMCx, 0x1AAU, SDMMC_CMD_HS_SEND_EXT_CSD, SDMMC_RESPONSE_SHORT);
    // Cards that do not know this command stay silent, which appears as
    // SDMMC_ERROR_CMD_RSP_TIMEOUT and helps the caller tell card generations apart.
    uint32_t err = wait_response(SDMMCx, SDMMC_CMDTIMEOUT, true);
    if (err != SDMMC_ERROR_NONE) return err;
    SDMMCx->ICR = SDMMC_STATIC_CMD_FLAGS;
    if (SDMMC_GetCommandResponse(SDMMCx) != SDMMC_CMD_HS_SEND_EXT_CSD) return SDMMC_ERROR_CMD_CRC_FAIL;
    // The card echoes the low 12 bits when it accepts the voltage: 0x000001AA passes, and
    // 0x000000AA fails because the voltage part is missing.
    if ((SDMMC_GetResponse(SDMMCx, SDMMC_RESP1) & 0xFFFU) != 0x1AAU) return SDMMC_ERROR_GENERAL_UNKNOWN_ERR;
    return SDMMC_ERROR_NONE;
}

uint32_t SDMMC_CmdAppCommand(SDMMC_TypeDef* SDMMCx, uint32_t Argument) {
    return command_r1(SDMMCx, Argument, SDMMC_CMD_APP_CMD);
}

uint32_t SDMMC_CmdAppOperCommand(SDMMC_TypeDef* SDMMCx, uint32_t Argument) {
    send(SDMMCx, Argument, SDMMC_CMD_SD_APP_OP_COND, SDMMC_RESPONSE_SHORT);
    // SDMMC_ERROR_NONE means only that the OCR arrived. The caller reads it from RESP1 and repeats
    // the sequence until bit 31 reports the end of power-up.
    return resp3(SDMMCx);
}

uint32_t SDMMC_CmdBusWidth(SDMMC_TypeDef* SDMMCx, uint32_t BusWidth) {
    return command_r1(SDMMCx, BusWidth, SDMMC_CMD_APP_SD_SET_BUSWIDTH);
}

uint32_t SDMMC_CmdSendSCR(SDMMC_TypeDef* SDMMCx) {
    return command_r1(SDMMCx, 0, SDMMC_CMD_SD_APP_SEND_SCR);
}

uint32_t SDMMC_CmdSendCID(SDMMC_TypeDef* SDMMCx) {
    send(SDMMCx, 0, SDMMC_CMD_ALL_SEND_CID, SDMMC_RESPONSE_LONG);
    return resp2(SDMMCx);
}

uint32_t SDMMC_CmdSendCSD(SDMMC_TypeDef* SDMMCx, uint32_t Argument) {
    send(SDMMCx, Argument, SDMMC_CMD_SEND_CSD, SDMMC_RESPONSE_LONG);
    return resp2(SDMMCx);
}

uint32_t SDMMC_CmdSetRelAdd(SDMMC_TypeDef* SDMMCx, uint16_t* pRCA) {
    send(SDMMCx, 0, SDMMC_CMD_SET_REL_ADDR, SDMMC_RESPONSE_SHORT);
    // Not resp1: this answer has its own layout, with the address in the upper half, so the R1
    // error table would misread it.
    uint32_t err = wait_response(SDMMCx, SDMMC_CMDTIMEOUT, true);
    if (err != SDMMC_ERROR_NONE) return err;
    SDMMCx->ICR = SDMMC_STATIC_CMD_FLAGS;
    if (SDMMC_GetCommandResponse(SDMMCx) != SDMMC_CMD_SET_REL_ADDR) return SDMMC_ERROR_CMD_CRC_FAIL;
    uint32_t r6 = SDMMC_GetResponse(SDMMCx, SDMMC_RESP1);
    // R6: the new address, then status bits 23, 22, 19 and 12..0 of the card status
    if ((r6 & (0x8000U | 0x4000U | 0x2000U)) == 0U) {
        *pRCA = uint16_t(r6 >> 16);
        return SDMMC_ERROR_NONE;
    }
    // Bit 13 is tested first, so it wins when several are set. As an example without errors,
    // 0xAAAA0500 has bits 15 to 13 clear and yields the address 0xAAAA.
    if (r6 & 0x2000U) return SDMMC_ERROR_GENERAL_UNKNOWN_ERR;
    if (r6 & 0x4000U) return SDMMC_ERROR_ILLEGAL_CMD;
    return SDMMC_ERROR_COM_CRC_FAILED;
}

uint32_t SDMMC_CmdSetRelAddMmc(SDMMC_TypeDef* SDMMCx, uint16_t RCA) {
    // The address belongs in the upper half of the argument: 0x0001 is sent as 0x00010000.
    return command_r1(SDMMCx, uint32_t(RCA) << 16, SDMMC_CMD_SET_REL_ADDR);
}

uint32_t SDMMC_CmdSendStatus(SDMMC_TypeDef* SDMMCx, uint32_t Argument) {
    return command_r1(SDMMCx, Argument, SDMMC_CMD_SEND_STATUS);
}

uint32_t SDMMC_CmdStatusRegister(SDMMC_TypeDef* SDMMCx) {
    // Shares index 13 with SDMMC_CmdSendStatus; the preceding SDMMC_CmdAppCommand makes the card
    // send its 64-byte status over the data lines.
    return command_r1(SDMMCx, 0, SDMMC_CMD_SD_APP_STATUS);
}

uint32_t SDMMC_CmdOpCondition(SDMMC_TypeDef* SDMMCx, uint32_t Argument) {
    send(SDMMCx, Argument, SDMMC_CMD_SEND_OP_COND, SDMMC_RESPONSE_SHORT);
    // The MMC counterpart of SDMMC_CmdAppOperCommand, needing no CMD55; the answer is again an OCR
    // without a valid CRC.
    return resp3(SDMMCx);
}

uint32_t SDMMC_CmdSwitch(SDMMC_TypeDef* SDMMCx, uint32_t Argument) {
    // Confirms only that the command was accepted; the outcome of the switch is found with a later
    // SDMMC_CmdSendStatus.
    return command_r1(SDMMCx, Argument, SDMMC_CMD_HS_SWITCH);
}

uint32_t SDMMC_CmdSendEXTCSD(SDMMC_TypeDef* SDMMCx, uint32_t Argument) {
    // Same index as in SDMMC_CmdOperCond, but an MMC answers with R1 and then sends a 512-byte
    // data block, so the error bits are checked and not an echo.
    return command_r1(SDMMCx, Argument, SDMMC_CMD_HS_SEND_EXT_CSD);
}

} // extern "C"
