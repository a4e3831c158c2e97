/**
 * @file stm32u5xx_ll_sdmmc.h
 * Low-level SDMMC driver with the vendor's names: host set-up (SDMMC_Init, power), the command
 * and data path state machines (SDMMC_SendCommand, SDMMC_ConfigData, FIFO access), and the card
 * commands with their response checks (SDMMC_Cmd...), which return SDMMC_ERROR_* codes.
 */
#pragma once

#include <stdint.h>

#include "stm32u5xx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host functions of this driver return this type; the card commands return the SDMMC_ERROR_*
   codes instead. */
typedef enum { HAL_OK = 0x00U, HAL_ERROR = 0x01U, HAL_BUSY = 0x02U, HAL_TIMEOUT = 0x03U } HAL_StatusTypeDef;

/* ---- Error codes ---------------------------------------------------------------------------- */
#define SDMMC_ERROR_NONE 0x00000000U
/* Each error code is a separate bit, so a caller can collect several in one word. This one is also
   returned when the response names a different command from the one sent. */
#define SDMMC_ERROR_CMD_CRC_FAIL 0x00000001U
#define SDMMC_ERROR_DATA_CRC_FAIL 0x00000002U
/* The host's own response timer expired: the card did not answer. Compare SDMMC_ERROR_TIMEOUT,
   where the driver's polling loop ran out. */
#define SDMMC_ERROR_CMD_RSP_TIMEOUT 0x00000004U
#define SDMMC_ERROR_DATA_TIMEOUT 0x00000008U
#define SDMMC_ERROR_TX_UNDERRUN 0x00000010U
#define SDMMC_ERROR_RX_OVERRUN 0x00000020U
#define SDMMC_ERROR_ADDR_MISALIGNED 0x00000040U
#define SDMMC_ERROR_BLOCK_LEN_ERR 0x00000080U
#define SDMMC_ERROR_ERASE_SEQ_ERR 0x00000100U
#define SDMMC_ERROR_BAD_ERASE_PARAM 0x00000200U
#define SDMMC_ERROR_WRITE_PROT_VIOLATION 0x00000400U
#define SDMMC_ERROR_LOCK_UNLOCK_FAILED 0x00000800U
#define SDMMC_ERROR_COM_CRC_FAILED 0x00001000U
#define SDMMC_ERROR_ILLEGAL_CMD 0x00002000U
#define SDMMC_ERROR_CARD_ECC_FAILED 0x00004000U
#define SDMMC_ERROR_CC_ERR 0x00008000U
/* Also the result when a card does not echo the CMD8 check pattern. */
#define SDMMC_ERROR_GENERAL_UNKNOWN_ERR 0x00010000U
#define SDMMC_ERROR_STREAM_READ_UNDERRUN 0x00020000U
#define SDMMC_ERROR_STREAM_WRITE_OVERRUN 0x00040000U
#define SDMMC_ERROR_CID_CSD_OVERWRITE 0x00080000U
#define SDMMC_ERROR_WP_ERASE_SKIP 0x00100000U
#define SDMMC_ERROR_CARD_ECC_DISABLED 0x00200000U
#define SDMMC_ERROR_ERASE_RESET 0x00400000U
#define SDMMC_ERROR_AKE_SEQ_ERR 0x00800000U
#define SDMMC_ERROR_INVALID_VOLTRANGE 0x01000000U
#define SDMMC_ERROR_ADDR_OUT_OF_RANGE 0x02000000U
#define SDMMC_ERROR_REQUEST_NOT_APPLICABLE 0x04000000U
#define SDMMC_ERROR_INVALID_PARAMETER 0x08000000U
#define SDMMC_ERROR_UNSUPPORTED_FEATURE 0x10000000U
#define SDMMC_ERROR_BUSY 0x20000000U
#define SDMMC_ERROR_DMA 0x40000000U
#define SDMMC_ERROR_TIMEOUT 0x80000000U

/* ---- Command indexes ------------------------------------------------------------------------ */
#define SDMMC_CMD_GO_IDLE_STATE 0U
#define SDMMC_CMD_SEND_OP_COND 1U
#define SDMMC_CMD_ALL_SEND_CID 2U
#define SDMMC_CMD_SET_REL_ADDR 3U
/* Index 6 is shared with SDMMC_CMD_APP_SD_SET_BUSWIDTH, and 13 is shared in the same way. The card
   takes the application meaning only directly after CMD55. */
#define SDMMC_CMD_HS_SWITCH 6U
#define SDMMC_CMD_SEL_DESEL_CARD 7U
/* The same index serves SD cards as the interface condition check, which SDMMC_CmdOperCond sends. */
#define SDMMC_CMD_HS_SEND_EXT_CSD 8U
#define SDMMC_CMD_SEND_CSD 9U
#define SDMMC_CMD_STOP_TRANSMISSION 12U
#define SDMMC_CMD_SEND_STATUS 13U
#define SDMMC_CMD_SET_BLOCKLEN 16U
#define SDMMC_CMD_READ_SINGLE_BLOCK 17U
#define SDMMC_CMD_READ_MULT_BLOCK 18U
#define SDMMC_CMD_WRITE_SINGLE_BLOCK 24U
#define SDMMC_CMD_WRITE_MULT_BLOCK 25U
#define SDMMC_CMD_APP_CMD 55U
#define SDMMC_CMD_APP_SD_SET_BUSWIDTH 6U
#define SDMMC_CMD_SD_APP_STATUS 13U
#define SDMMC_CMD_SD_APP_OP_COND 41U
#define SDMMC_CMD_SD_APP_SEND_SCR 51U

/* ---- Card status (R1) bits ------------------------------------------------------------------ */
#define SDMMC_OCR_ADDR_OUT_OF_RANGE 0x80000000U
#define SDMMC_OCR_ADDR_MISALIGNED 0x40000000U
#define SDMMC_OCR_BLOCK_LEN_ERR 0x20000000U
#define SDMMC_OCR_ERASE_SEQ_ERR 0x10000000U
#define SDMMC_OCR_BAD_ERASE_PARAM 0x08000000U
#define SDMMC_OCR_WRITE_PROT_VIOLATION 0x04000000U
#define SDMMC_OCR_LOCK_UNLOCK_FAILED 0x01000000U
#define SDMMC_OCR_COM_CRC_FAILED 0x00800000U
#define SDMMC_OCR_ILLEGAL_CMD 0x00400000U
#define SDMMC_OCR_CARD_ECC_FAILED 0x00200000U
#define SDMMC_OCR_CC_ERROR 0x00100000U
#define SDMMC_OCR_GENERAL_UNKNOWN_ERROR 0x00080000U
#define SDMMC_OCR_STREAM_READ_UNDERRUN 0x00040000U
#define SDMMC_OCR_STREAM_WRITE_OVERRUN 0x00020000U
#define SDMMC_OCR_CID_CSD_OVERWRITE 0x00010000U
#define SDMMC_OCR_WP_ERASE_SKIP 0x00008000U
#define SDMMC_OCR_CARD_ECC_DISABLED 0x00004000U
#define SDMMC_OCR_ERASE_RESET 0x00002000U
#define SDMMC_OCR_AKE_SEQ_ERROR 0x00000008U
/* The union of the error bits above. Bit 25, card locked, is left out because it is a state and
   not an error, hence 0xFD and not 0xFF in the top byte. */
#define SDMMC_OCR_ERRORBITS 0xFDFFE008U
#define SDMMC_CARD_LOCKED 0x02000000U

/* ---- Host settings -------------------------------------------------------------------------- */
#define SDMMC_CLOCK_EDGE_RISING 0x00000000U
#define SDMMC_CLOCK_EDGE_FALLING SDMMC_CLKCR_NEGEDGE
#define SDMMC_CLOCK_POWER_SAVE_DISABLE 0x00000000U
#define SDMMC_CLOCK_POWER_SAVE_ENABLE SDMMC_CLKCR_PWRSAV
#define SDMMC_BUS_WIDE_1B 0x00000000U
/* Host settings are given in their register positions, so they can be combined with OR without
   further shifting. */
#define SDMMC_BUS_WIDE_4B (1U << SDMMC_CLKCR_WIDBUS_Pos)
#define SDMMC_BUS_WIDE_8B (2U << SDMMC_CLKCR_WIDBUS_Pos)
#define SDMMC_HARDWARE_FLOW_CONTROL_DISABLE 0x00000000U
#define SDMMC_HARDWARE_FLOW_CONTROL_ENABLE SDMMC_CLKCR_HWFC_EN
#define SDMMC_SPEED_MODE_DDR SDMMC_CLKCR_DDR

#define SDMMC_RESPONSE_NO 0x00000000U
/* Field value 1 is a short response with CRC check and 3 a long one. */
#define SDMMC_RESPONSE_SHORT (1U << SDMMC_CMD_WAITRESP_Pos)
#define SDMMC_RESPONSE_LONG (3U << SDMMC_CMD_WAITRESP_Pos)
#define SDMMC_WAIT_NO 0x00000000U
#define SDMMC_CPSM_DISABLE 0x00000000U
#define SDMMC_CPSM_ENABLE SDMMC_CMD_CPSMEN

/* The field holds the power of two: 3 gives 8 bytes, 6 gives 64 and 9 gives 512. */
#define SDMMC_DATABLOCK_SIZE_8B (3U << SDMMC_DCTRL_DBLOCKSIZE_Pos)
#define SDMMC_DATABLOCK_SIZE_64B (6U << SDMMC_DCTRL_DBLOCKSIZE_Pos)
#define SDMMC_DATABLOCK_SIZE_512B (9U << SDMMC_DCTRL_DBLOCKSIZE_Pos)
#define SDMMC_TRANSFER_DIR_TO_CARD 0x00000000U
/* Direction is seen from the host: set means that data comes from the card. */
#define SDMMC_TRANSFER_DIR_TO_SDMMC SDMMC_DCTRL_DTDIR
#define SDMMC_TRANSFER_MODE_BLOCK 0x00000000U
#define SDMMC_DPSM_DISABLE 0x00000000U
#define SDMMC_DPSM_ENABLE SDMMC_DCTRL_DTEN

#define SDMMC_RESP1 0x00000000U
/* Selectors for SDMMC_GetResponse, spaced like the four 32-bit response registers. */
#define SDMMC_RESP2 0x00000004U
#define SDMMC_RESP3 0x00000008U
#define SDMMC_RESP4 0x0000000CU

#define SDMMC_ENABLE_IDMA_SINGLE_BUFF SDMMC_IDMACTRL_IDMAEN
#define SDMMC_DISABLE_IDMA 0x00000000U

/* Static flags the data path leaves behind, as the vendor's driver clears them */
#define SDMMC_STATIC_FLAGS                                                                         \
    (SDMMC_STA_CCRCFAIL | SDMMC_STA_DCRCFAIL | SDMMC_STA_CTIMEOUT | SDMMC_STA_DTIMEOUT |           \
     SDMMC_STA_TXUNDERR | SDMMC_STA_RXOVERR | SDMMC_STA_CMDREND | SDMMC_STA_CMDSENT |              \
     SDMMC_STA_DATAEND | SDMMC_STA_DHOLD | SDMMC_STA_DBCKEND | SDMMC_STA_DABORT |                  \
     SDMMC_STA_BUSYD0END | SDMMC_STA_SDIOIT | SDMMC_STA_ACKFAIL | SDMMC_STA_ACKTIMEOUT |           \
     SDMMC_STA_VSWEND | SDMMC_STA_CKSTOP | SDMMC_STA_IDMATE | SDMMC_STA_IDMABTC)
/* Flags cleared after a command. Data flags are left out so that a transfer event arriving
   meanwhile is not lost. */
#define SDMMC_STATIC_CMD_FLAGS                                                                     \
    (SDMMC_STA_CCRCFAIL | SDMMC_STA_CTIMEOUT | SDMMC_STA_CMDREND | SDMMC_STA_CMDSENT |             \
     SDMMC_STA_BUSYD0END)
/* The counterpart for the data path; it shares no flag with the command set, so either can be
   cleared alone. */
#define SDMMC_STATIC_DATA_FLAGS                                                                    \
    (SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_TXUNDERR | SDMMC_STA_RXOVERR |            \
     SDMMC_STA_DATAEND | SDMMC_STA_DHOLD | SDMMC_STA_DBCKEND | SDMMC_STA_DABORT |                  \
     SDMMC_STA_IDMATE | SDMMC_STA_IDMABTC)

/* Time limits of the command helpers, in milliseconds */
#define SDMMC_CMDTIMEOUT 5000U
#define SDMMC_MAXERASETIMEOUT 63000U
/* SDMMC_CmdStopTransfer divides this by 1000 before using it as milliseconds, giving 100000 ms.
   Undivided, it would overflow the 32-bit poll count. */
#define SDMMC_STOPTRANSFERTIMEOUT 100000000U

/* Clock and bus settings. SDMMC_Init combines the fields with OR and does not mask them, so each
   value must already fit its place in CLKCR. */
typedef struct {
    uint32_t ClockEdge;
    uint32_t ClockPowerSave;
    uint32_t BusWide;
    uint32_t HardwareFlowControl;
    /* Raw divider field: the card clock is the kernel clock divided by twice this value, and 0
       passes it undivided. From 48 MHz, 60 gives 400 kHz. */
    uint32_t ClockDiv;
} SDMMC_InitTypeDef;

/* One command for SDMMC_SendCommand. Apart from the argument, the fields are merged into a single
   register write. */
typedef struct {
    uint32_t Argument;
    /* 0 to 63; a larger value would run into the neighbouring control bits. */
    uint32_t CmdIndex;
    uint32_t Response;
    uint32_t WaitForInterrupt;
    /* Must be SDMMC_CPSM_ENABLE for the command to be sent. */
    uint32_t CPSM;
} SDMMC_CmdInitTypeDef;

/* One data transfer for SDMMC_ConfigData, which takes the values unchecked. */
typedef struct {
    /* Counted in card bus clock periods, not in milliseconds. */
    uint32_t DataTimeOut;
    /* In bytes; for block transfers it must be a multiple of the block size. */
    uint32_t DataLength;
    uint32_t DataBlockSize;
    uint32_t TransferDir;
    uint32_t TransferMode;
    /* Enabling starts the data path as soon as the structure is applied. */
    uint32_t DPSM;
} SDMMC_DataInitTypeDef;

HAL_StatusTypeDef SDMMC_Init(SDMMC_TypeDef* SDMMCx, SDMMC_InitTypeDef Init);
uint32_t SDMMC_ReadFIFO(SDMMC_TypeDef* SDMMCx);
HAL_StatusTypeDef SDMMC_WriteFIFO(SDMMC_TypeDef* SDMMCx, uint32_t* pWriteData);
HAL_StatusTypeDef SDMMC_PowerState_ON(SDMMC_TypeDef* SDMMCx);
HAL_StatusTypeDef SDMMC_PowerState_OFF(SDMMC_TypeDef* SDMMCx);
uint32_t SDMMC_GetPowerState(SDMMC_TypeDef* SDMMCx);
HAL_StatusTypeDef SDMMC_SendCommand(SDMMC_TypeDef* SDMMCx, SDMMC_CmdInitTypeDef* Command);
uint8_t SDMMC_GetCommandResponse(SDMMC_TypeDef* SDMMCx);
uint32_t SDMMC_GetResponse(SDMMC_TypeDef* SDMMCx, uint32_t Response);
HAL_StatusTypeDef SDMMC_ConfigData(SDMMC_TypeDef* SDMMCx, SDMMC_DataInitTypeDef* Data);
uint32_t SDMMC_GetDataCounter(SDMMC_TypeDef* SDMMCx);
uint32_t SDMMC_GetFIFOCount(SDMMC_TypeDef* SDMMCx);

uint32_t SDMMC_CmdBlockLength(SDMMC_TypeDef* SDMMCx, uint32_t BlockSize);
/* The address unit depends on the card: standard-capacity SD cards count bytes, high-capacity ones
   512-byte blocks. The driver passes it on unchanged, here and in the other read and write
   commands. */
uint32_t SDMMC_CmdReadSingleBlock(SDMMC_TypeDef* SDMMCx, uint32_t ReadAdd);
uint32_t SDMMC_CmdReadMultiBlock(SDMMC_TypeDef* SDMMCx, uint32_t ReadAdd);
uint32_t SDMMC_CmdWriteSingleBlock(SDMMC_TypeDef* SDMMCx, uint32_t WriteAdd);
uint32_t SDMMC_CmdWriteMultiBlock(SDMMC_TypeDef* SDMMCx, uint32_t WriteAdd);
uint32_t SDMMC_CmdStopTransfer(SDMMC_TypeDef* SDMMCx);
uint32_t SDMMC_CmdSelDesel(SDMMC_TypeDef* SDMMCx, uint32_t Addr);
uint32_t SDMMC_CmdGoIdleState(SDMMC_TypeDef* SDMMCx);
uint32_t SDMMC_CmdOperCond(SDMMC_TypeDef* SDMMCx);
/* Must directly precede each application command; the argument carries the relative card address
   in its upper 16 bits, or 0 before one is assigned. */
uint32_t SDMMC_CmdAppCommand(SDMMC_TypeDef* SDMMCx, uint32_t Argument);
uint32_t SDMMC_CmdAppOperCommand(SDMMC_TypeDef* SDMMCx, uint32_t Argument);
/* An application command: the argument is 0 for one data line and 2 for four. */
uint32_t SDMMC_CmdBusWidth(SDMMC_TypeDef* SDMMCx, uint32_t BusWidth);
/* The card sends the 8-byte register over the data lines, so the data path has to be set up by the
   caller. */
uint32_t SDMMC_CmdSendSCR(SDMMC_TypeDef* SDMMCx);
uint32_t SDMMC_CmdSendCID(SDMMC_TypeDef* SDMMCx);
uint32_t SDMMC_CmdSendCSD(SDMMC_TypeDef* SDMMCx, uint32_t Argument);
/* The SD card chooses the address, and *pRCA is written only on SDMMC_ERROR_NONE. */
uint32_t SDMMC_CmdSetRelAdd(SDMMC_TypeDef* SDMMCx, uint16_t* pRCA);
/* For MMC the host chooses the address and the card merely acknowledges it. */
uint32_t SDMMC_CmdSetRelAddMmc(SDMMC_TypeDef* SDMMCx, uint16_t RCA);
uint32_t SDMMC_CmdSendStatus(SDMMC_TypeDef* SDMMCx, uint32_t Argument);
uint32_t SDMMC_CmdStatusRegister(SDMMC_TypeDef* SDMMCx);
uint32_t SDMMC_CmdOpCondition(SDMMC_TypeDef* SDMMCx, uint32_t Argument);
uint32_t SDMMC_CmdSwitch(SDMMC_TypeDef* SDMMCx, uint32_t Argument);
uint32_t SDMMC_CmdSendEXTCSD(SDMMC_TypeDef* SDMMCx, uint32_t Argument);

#ifdef __cplusplus
}
#endif
