/**
 * @file stm32u5xx_ll_dma.h
 * Low-level DMA driver for GPDMA1 and LPDMA1, with the vendor's names: channel set-up from an
 * init structure (LL_DMA_Init), de-initialisation to the reset values (LL_DMA_DeInit) and the
 * inline accessors of one channel's registers. Channels are numbered 0 to 15 (LL_DMA_CHANNEL_n);
 * every function takes the controller and the channel number.
 */
#pragma once

#include <stdint.h>

#include "stm32u5xx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Channels ------------------------------------------------------------------------------ */
#define LL_DMA_CHANNEL_0 0x00U
/* Channel numbers are plain indexes that the accessors turn into a register address, not bit
   masks. LL_DMA_IsActiveFlag_MIS shifts 1 by the number when it needs a mask. */
#define LL_DMA_CHANNEL_1 0x01U
#define LL_DMA_CHANNEL_2 0x02U
#define LL_DMA_CHANNEL_3 0x03U
#define LL_DMA_CHANNEL_4 0x04U
#define LL_DMA_CHANNEL_5 0x05U
#define LL_DMA_CHANNEL_6 0x06U
#define LL_DMA_CHANNEL_7 0x07U
#define LL_DMA_CHANNEL_8 0x08U
#define LL_DMA_CHANNEL_9 0x09U
#define LL_DMA_CHANNEL_10 0x0AU
#define LL_DMA_CHANNEL_11 0x0BU
#define LL_DMA_CHANNEL_12 0x0CU
#define LL_DMA_CHANNEL_13 0x0DU
#define LL_DMA_CHANNEL_14 0x0EU
#define LL_DMA_CHANNEL_15 0x0FU
/* One past the last index and meant for LL_DMA_DeInit. The inline accessors do not recognise it:
   they would compute offset 0x50 + 0x80 * 16 = 0x850, beyond channel 15's block. */
#define LL_DMA_CHANNEL_ALL 0x10U

/* ---- Transfer set-up values ------------------------------------------------------------------ */
#define LL_DMA_DIRECTION_PERIPH_TO_MEMORY 0x00000000U
/* The direction is held in two CTR2 bits, and peripheral to memory is both clear. DREQ set means
   that the destination paces the transfer with its request. */
#define LL_DMA_DIRECTION_MEMORY_TO_PERIPH DMA_CTR2_DREQ
/* SWREQ starts the transfer by software, so no peripheral request paces it and the request
   selection has no effect. */
#define LL_DMA_DIRECTION_MEMORY_TO_MEMORY DMA_CTR2_SWREQ

#define LL_DMA_HWREQUEST_SINGLEBURST 0x00000000U
/* With BREQ set, the peripheral's request covers a whole block; with it clear, each burst waits
   for its own request. */
#define LL_DMA_HWREQUEST_BLK DMA_CTR2_BREQ

#define LL_DMA_DATA_ALIGN_ZEROPADD 0x00000000U
/* The alignment values matter only when source and destination widths differ. With a byte source
   and a halfword destination, 0x80 arrives as 0x0080 with zero padding and as 0xFF80 with sign
   extension. */
#define LL_DMA_DATA_ALIGN_SIGNEXTPADD DMA_CTR1_PAM_0
/* Packing gathers several narrow source items into one wide destination item, or splits a wide
   one, so no byte is padded or dropped. */
#define LL_DMA_DATA_PACK_UNPACK DMA_CTR1_PAM_1

#define LL_DMA_SRC_DATAWIDTH_BYTE 0x00000000U
/* Widths are stored as the base-2 logarithm of the byte count: 0 for one byte, 1 for two, 2 for
   four. The constants are already shifted to their field, so source and destination values are not
   interchangeable. */
#define LL_DMA_SRC_DATAWIDTH_HALFWORD DMA_CTR1_SDW_LOG2_0
#define LL_DMA_SRC_DATAWIDTH_WORD DMA_CTR1_SDW_LOG2_1
#define LL_DMA_DEST_DATAWIDTH_BYTE 0x00000000U
#define LL_DMA_DEST_DATAWIDTH_HALFWORD (0x1UL << DMA_CTR1_DDW_LOG2_Pos)
#define LL_DMA_DEST_DATAWIDTH_WORD (0x2UL << DMA_CTR1_DDW_LOG2_Pos)

#define LL_DMA_SRC_FIXED 0x00000000U
#define LL_DMA_SRC_INCREMENT DMA_CTR1_SINC
#define LL_DMA_DEST_FIXED 0x00000000U
#define LL_DMA_DEST_INCREMENT DMA_CTR1_DINC

#define LL_DMA_SRC_BYTE_PRESERVE 0x00000000U
#define LL_DMA_SRC_BYTE_EXCHANGE DMA_CTR1_SBX
#define LL_DMA_DEST_BYTE_PRESERVE 0x00000000U
#define LL_DMA_DEST_BYTE_EXCHANGE DMA_CTR1_DBX
#define LL_DMA_DEST_HALFWORD_PRESERVE 0x00000000U
/* The destination exchanges combine: for the word 0x11223344, swapping halfwords gives 0x33441122,
   and swapping the bytes in each halfword as well gives 0x44332211, a full endian reversal. */
#define LL_DMA_DEST_HALFWORD_EXCHANGE DMA_CTR1_DHX

#define LL_DMA_SRC_ALLOCATED_PORT0 0x00000000U
#define LL_DMA_SRC_ALLOCATED_PORT1 DMA_CTR1_SAP
#define LL_DMA_DEST_ALLOCATED_PORT0 0x00000000U
#define LL_DMA_DEST_ALLOCATED_PORT1 DMA_CTR1_DAP
#define LL_DMA_LINK_ALLOCATED_PORT0 0x00000000U
#define LL_DMA_LINK_ALLOCATED_PORT1 DMA_CCR_LAP

#define LL_DMA_LSM_FULL_EXECUTION 0x00000000U
/* In one-link mode the channel stops after the current item and has to be enabled again for the
   next one. Full execution runs through the list to its end. */
#define LL_DMA_LSM_1LINK_EXECUTION DMA_CCR_LSM

#define LL_DMA_LOW_PRIORITY_LOW_WEIGHT 0x00000000U
#define LL_DMA_LOW_PRIORITY_MID_WEIGHT DMA_CCR_PRIO_0
#define LL_DMA_LOW_PRIORITY_HIGH_WEIGHT DMA_CCR_PRIO_1
/* Both PRIO bits set. The three lower values share the low-priority class and differ in the weight
   they get in arbitration. */
#define LL_DMA_HIGH_PRIORITY DMA_CCR_PRIO

#define LL_DMA_TRIGM_BLK_TRANSFER 0x00000000U
/* The trigger mode sets how much of the transfer one trigger event releases: a block, a repeated
   block, a list item or a single burst. It has an effect only when the polarity is not masked. */
#define LL_DMA_TRIGM_RPT_BLK_TRANSFER DMA_CTR2_TRIGM_0
#define LL_DMA_TRIGM_LLI_LINK_TRANSFER DMA_CTR2_TRIGM_1
#define LL_DMA_TRIGM_SINGLBURST_TRANSFER DMA_CTR2_TRIGM

#define LL_DMA_TRIG_POLARITY_MASKED 0x00000000U
#define LL_DMA_TRIG_POLARITY_RISING DMA_CTR2_TRIGPOL_0
#define LL_DMA_TRIG_POLARITY_FALLING DMA_CTR2_TRIGPOL_1

#define LL_DMA_TCEM_BLK_TRANSFER 0x00000000U
/* This field places the half-transfer event as well as the transfer-complete event. With the
   last-item setting, a list raises them once for the whole list rather than for each item. */
#define LL_DMA_TCEM_RPT_BLK_TRANSFER (0x1UL << DMA_CTR2_TCEM_Pos)
#define LL_DMA_TCEM_EACH_LLITEM_TRANSFER (0x2UL << DMA_CTR2_TCEM_Pos)
#define LL_DMA_TCEM_LAST_LLITEM_TRANSFER DMA_CTR2_TCEM

/* Linked-list register updates (CLLR bits): which registers the next item loads. */
#define LL_DMA_UPDATE_CTR1 DMA_CLLR_UT1
/* An item in memory holds only the words whose update bits are set, packed in register order:
   CTR1, CTR2, CBR1, CSAR, CDAR, CTR3, CBR2, CLLR. With UB1, USA and ULL set, the item is three
   words, 12 bytes, so the bits and the item's layout must change together. */
#define LL_DMA_UPDATE_CTR2 DMA_CLLR_UT2
#define LL_DMA_UPDATE_CBR1 DMA_CLLR_UB1
#define LL_DMA_UPDATE_CSAR DMA_CLLR_USA
#define LL_DMA_UPDATE_CDAR DMA_CLLR_UDA
/* CTR3 and CBR2 belong to the 2D channels, so items for the linear channels leave these two words
   out. */
#define LL_DMA_UPDATE_CTR3 DMA_CLLR_UT3
#define LL_DMA_UPDATE_CBR2 DMA_CLLR_UB2
#define LL_DMA_UPDATE_CLLR DMA_CLLR_ULL

/* ---- GPDMA1 hardware requests (the chip's request table) ------------------------------------ */
#define LL_GPDMA1_REQUEST_ADC1 0U
/* Request numbers are raw REQSEL values for GPDMA1 only. The field starts at bit 0, which is why
   LL_DMA_SetPeriphRequest can write them without a shift. */
#define LL_GPDMA1_REQUEST_ADC4 1U
#define LL_GPDMA1_REQUEST_DAC1_CH1 2U
#define LL_GPDMA1_REQUEST_DAC1_CH2 3U
#define LL_GPDMA1_REQUEST_TIM6_UP 4U
#define LL_GPDMA1_REQUEST_TIM7_UP 5U
#define LL_GPDMA1_REQUEST_SPI1_RX 6U
#define LL_GPDMA1_REQUEST_SPI1_TX 7U
#define LL_GPDMA1_REQUEST_SPI2_RX 8U
#define LL_GPDMA1_REQUEST_SPI2_TX 9U
#define LL_GPDMA1_REQUEST_SPI3_RX 10U
#define LL_GPDMA1_REQUEST_SPI3_TX 11U
#define LL_GPDMA1_REQUEST_I2C1_RX 12U
#define LL_GPDMA1_REQUEST_I2C1_TX 13U
#define LL_GPDMA1_REQUEST_I2C1_EVC 14U
#define LL_GPDMA1_REQUEST_I2C2_RX 15U
#define LL_GPDMA1_REQUEST_I2C2_TX 16U
#define LL_GPDMA1_REQUEST_I2C2_EVC 17U
#define LL_GPDMA1_REQUEST_I2C3_RX 18U
#define LL_GPDMA1_REQUEST_I2C3_TX 19U
#define LL_GPDMA1_REQUEST_I2C3_EVC 20U
#define LL_GPDMA1_REQUEST_I2C4_RX 21U
#define LL_GPDMA1_REQUEST_I2C4_TX 22U
#define LL_GPDMA1_REQUEST_I2C4_EVC 23U
#define LL_GPDMA1_REQUEST_USART1_RX 24U
#define LL_GPDMA1_REQUEST_USART1_TX 25U
#define LL_GPDMA1_REQUEST_USART2_RX 26U
#define LL_GPDMA1_REQUEST_USART2_TX 27U
#define LL_GPDMA1_REQUEST_USART3_RX 28U
#define LL_GPDMA1_REQUEST_USART3_TX 29U
#define LL_GPDMA1_REQUEST_UART4_RX 30U
#define LL_GPDMA1_REQUEST_UART4_TX 31U
#define LL_GPDMA1_REQUEST_UART5_RX 32U
#define LL_GPDMA1_REQUEST_UART5_TX 33U
#define LL_GPDMA1_REQUEST_LPUART1_RX 34U
#define LL_GPDMA1_REQUEST_LPUART1_TX 35U
#define LL_GPDMA1_REQUEST_SAI1_A 36U
#define LL_GPDMA1_REQUEST_SAI1_B 37U
#define LL_GPDMA1_REQUEST_SAI2_A 38U
#define LL_GPDMA1_REQUEST_SAI2_B 39U
#define LL_GPDMA1_REQUEST_OCTOSPI1 40U
#define LL_GPDMA1_REQUEST_OCTOSPI2 41U
/* The numbering jumps from 41 to 110 here and again to 121, so a request number cannot be worked
   out by counting on from its neighbour. */
#define LL_GPDMA1_REQUEST_UCPD1_RX 110U
#define LL_GPDMA1_REQUEST_UCPD1_TX 111U
#define LL_GPDMA1_REQUEST_USART6_RX 121U
#define LL_GPDMA1_REQUEST_USART6_TX 122U

/* ---- Init structure ------------------------------------------------------------------------ */
typedef struct {
    /* Source and destination keep their roles whatever the direction: for a receive this is the
       peripheral's data register, for a transmit the memory buffer. */
    uint32_t SrcAddress;
    uint32_t DestAddress;
    uint32_t Direction;               /* LL_DMA_DIRECTION_* */
    uint32_t BlkHWRequest;            /* LL_DMA_HWREQUEST_* */
    uint32_t DataAlignment;           /* LL_DMA_DATA_ALIGN_*, LL_DMA_DATA_PACK_UNPACK */
    /* Burst lengths are plain counts, unlike the pre-shifted constants of the fields around them.
       The registers hold the count minus one. */
    uint32_t SrcBurstLength;          /* beats per burst, 1 to 64 */
    uint32_t DestBurstLength;         /* beats per burst, 1 to 64 */
    uint32_t SrcDataWidth;            /* LL_DMA_SRC_DATAWIDTH_* */
    uint32_t DestDataWidth;           /* LL_DMA_DEST_DATAWIDTH_* */
    uint32_t SrcIncMode;              /* LL_DMA_SRC_FIXED / LL_DMA_SRC_INCREMENT */
    uint32_t DestIncMode;             /* LL_DMA_DEST_FIXED / LL_DMA_DEST_INCREMENT */
    uint32_t Priority;                /* LL_DMA_LOW_PRIORITY_* / LL_DMA_HIGH_PRIORITY */
    /* The size counts bytes, not items: 100 words need 400. It must be a multiple of the source
       width, or the channel reports a user setting error. */
    uint32_t BlkDataLength;           /* block size in bytes, 0 to 65535 */
    /* Three blocks in all are given as 2, and 0 means that the block runs once. */
    uint32_t BlkRptCount;             /* repeated blocks - 1 (2D channels) */
    uint32_t TriggerMode;             /* LL_DMA_TRIGM_* */
    uint32_t TriggerPolarity;         /* LL_DMA_TRIG_POLARITY_* */
    /* A plain input number, whereas the trigger mode and polarity above are already shifted into
       place. */
    uint32_t TriggerSelection;        /* trigger input number */
    uint32_t Request;                 /* LL_GPDMA1_REQUEST_* */
    uint32_t TransferEventMode;       /* LL_DMA_TCEM_* */
    uint32_t DestHWordExchange;       /* LL_DMA_DEST_HALFWORD_* */
    uint32_t DestByteExchange;        /* LL_DMA_DEST_BYTE_* */
    uint32_t SrcByteExchange;         /* LL_DMA_SRC_BYTE_* */
    uint32_t SrcAllocatedPort;        /* LL_DMA_SRC_ALLOCATED_PORT* */
    uint32_t DestAllocatedPort;       /* LL_DMA_DEST_ALLOCATED_PORT* */
    uint32_t LinkAllocatedPort;       /* LL_DMA_LINK_ALLOCATED_PORT* */
    uint32_t LinkStepMode;            /* LL_DMA_LSM_* */
    uint32_t SrcAddrUpdateMode;       /* 2D channels: 0 increment, DMA_CBR1_SDEC decrement */
    /* The address offsets are applied after each burst, on top of the normal increment, which lets
       a 2D channel skip over gaps in the data. */
    uint32_t SrcAddrOffset;           /* 2D channels */
    uint32_t DestAddrUpdateMode;      /* 2D channels: 0 increment, DMA_CBR1_DDEC decrement */
    uint32_t DestAddrOffset;          /* 2D channels */
    uint32_t BlkRptSrcAddrUpdateMode; /* 2D channels */
    uint32_t BlkRptDestAddrUpdateMode;
    /* The block-repeat offsets are applied after each block, for instance to step from the end of
       one row to the start of the next. */
    uint32_t BlkRptSrcAddrOffset;
    uint32_t BlkRptDestAddrOffset;
    /* All items of a list share this upper half, so the list must lie within one 64 KB region. An
       item at 0x20001234 has base 0x20000000 and offset 0x1234. */
    uint32_t LinkedListBaseAddr;   /* high half of the linked-list items' addresses */
    uint32_t LinkedListAddrOffset; /* low half of the first item's address (0: no list) */
} LL_DMA_InitTypeDef;

/** Fills the structure with the reset configuration (peripheral to memory, bytes, no
 *  increment, low priority, no request, no list). */
void LL_DMA_StructInit(LL_DMA_InitTypeDef* DMA_InitStruct);

/** Programs the channel's CTR1, CTR2, CBR1, CSAR, CDAR, CCR (priority, link port and step mode),
 *  CLBAR and CLLR (and CTR3, CBR2 on the 2D channels 12 to 15) from the structure. The channel
 *  must be disabled. SUCCESS, or ERROR for an invalid channel or a burst length out of range. */
uint32_t LL_DMA_Init(DMA_TypeDef* DMAx, uint32_t Channel, LL_DMA_InitTypeDef* DMA_InitStruct);

/** Returns the channel (or every channel, LL_DMA_CHANNEL_ALL) to its reset state: suspended and
 *  reset if it ran, every register at its reset value, every flag cleared. SUCCESS or ERROR. */
uint32_t LL_DMA_DeInit(DMA_TypeDef* DMAx, uint32_t Channel);

/* ---- Channel registers --------------------------------------------------------------------- */

/** The register block of a channel of a controller. */
static inline DMA_Channel_TypeDef* __LL_DMA_GET_CHANNEL_INSTANCE(DMA_TypeDef* DMAx,
                                                                 uint32_t Channel) {
    /* Channel blocks start 0x50 bytes into the controller and are 0x80 bytes apart, so channel 3
       is at 0x50 + 0x180 = 0x1D0. The cast to an integer makes this byte arithmetic instead of
       steps of a whole structure. The channel number is not checked. */
    return (DMA_Channel_TypeDef*)((uintptr_t)DMAx + 0x50U + 0x80U * Channel);
}

static inline void LL_DMA_EnableChannel(DMA_TypeDef* DMAx, uint32_t Channel) {
    /* Everything else must be programmed first, because the channel can start at once. CCR also
       holds the priority, suspend and interrupt-enable bits, so its accessors read, modify and
       write it; code in an interrupt must not change the same channel's CCR in the middle of that. */
    SET_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CCR, DMA_CCR_EN);
}
/** Suspends and resets the channel (the enable bit drops once the reset is done). */
static inline void LL_DMA_DisableChannel(DMA_TypeDef* DMAx, uint32_t Channel) {
    /* The call does not wait. Poll LL_DMA_IsEnabledChannel until it returns 0 before reprogramming
       the channel. */
    SET_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CCR, DMA_CCR_SUSP | DMA_CCR_RESET);
}
static inline uint32_t LL_DMA_IsEnabledChannel(DMA_TypeDef* DMAx, uint32_t Channel) {
    /* The hardware also clears EN when a transfer completes, so 0 can mean finished as well as
       never started. */
    return (READ_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CCR, DMA_CCR_EN) == DMA_CCR_EN)
               ? 1U
               : 0U;
}
static inline void LL_DMA_ResetChannel(DMA_TypeDef* DMAx, uint32_t Channel) {
    /* Reset takes effect on a channel that is suspended or disabled. It drops the FIFO contents
       and clears EN and SUSP, so the block size and addresses must be set again before the next
       start. */
    SET_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CCR, DMA_CCR_RESET);
}
static inline void LL_DMA_SuspendChannel(DMA_TypeDef* DMAx, uint32_t Channel) {
    /* Suspension is only requested here: a burst under way completes first.
       LL_DMA_IsActiveFlag_SUSP tells when the channel has stopped. */
    SET_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CCR, DMA_CCR_SUSP);
}
static inline void LL_DMA_ResumeChannel(DMA_TypeDef* DMAx, uint32_t Channel) {
    /* Clearing SUSP lets the transfer continue from where it stopped, with no new set-up. */
    CLEAR_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CCR, DMA_CCR_SUSP);
}
static inline uint32_t LL_DMA_IsSuspendedChannel(DMA_TypeDef* DMAx, uint32_t Channel) {
    /* This reads back the request bit in CCR, not the status in CSR, so it returns 1 before the
       channel has actually stopped. */
    return (READ_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CCR, DMA_CCR_SUSP) ==
            DMA_CCR_SUSP)
               ? 1U
               : 0U;
}

static inline void LL_DMA_SetChannelPriorityLevel(DMA_TypeDef* DMAx, uint32_t Channel,
                                                  uint32_t Priority) {
    /* The value is merged as given, so it must be one of the shifted priority constants. A plain 1
       would land on bit 0, the enable bit. */
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CCR, DMA_CCR_PRIO, Priority);
}
static inline uint32_t LL_DMA_GetChannelPriorityLevel(DMA_TypeDef* DMAx, uint32_t Channel) {
    /* The result stays in its register position and compares directly with the priority constants. */
    return READ_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CCR, DMA_CCR_PRIO);
}
static inline void LL_DMA_SetLinkStepMode(DMA_TypeDef* DMAx, uint32_t Channel, uint32_t Mode) {
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CCR, DMA_CCR_LSM, Mode);
}

static inline void LL_DMA_SetSrcAddress(DMA_TypeDef* DMAx, uint32_t Channel, uint32_t Address) {
    WRITE_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CSAR, Address);
}
static inline uint32_t LL_DMA_GetSrcAddress(DMA_TypeDef* DMAx, uint32_t Channel) {
    /* With incrementing on, the hardware advances this register during the transfer, so a running
       channel returns its current position rather than the programmed start. */
    return READ_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CSAR);
}
static inline void LL_DMA_SetDestAddress(DMA_TypeDef* DMAx, uint32_t Channel, uint32_t Address) {
    WRITE_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CDAR, Address);
}
static inline uint32_t LL_DMA_GetDestAddress(DMA_TypeDef* DMAx, uint32_t Channel) {
    return READ_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CDAR);
}
static inline void LL_DMA_ConfigAddresses(DMA_TypeDef* DMAx, uint32_t Channel, uint32_t SrcAddress,
                                          uint32_t DestAddress) {
    DMA_Channel_TypeDef* ch = __LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel);
    WRITE_REG(ch->CSAR, SrcAddress);
    WRITE_REG(ch->CDAR, DestAddress);
}

/** Block size in bytes (BNDT, 16 bits); the channel counts it down while it transfers. */
static inline void LL_DMA_SetBlkDataLength(DMA_TypeDef* DMAx, uint32_t Channel,
                                           uint32_t BlkDataLength) {
    /* BNDT fills the low 16 bits and the argument is not masked, so it must not exceed 65535:
       0x10000 would set bit 16, where the block repeat count of the 2D channels begins. */
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CBR1, DMA_CBR1_BNDT, BlkDataLength);
}
static inline uint32_t LL_DMA_GetBlkDataLength(DMA_TypeDef* DMAx, uint32_t Channel) {
    /* The result is what remains, so the bytes already read are the programmed size minus this
       value: 56 when a 256-byte block returns 200. Bytes in the FIFO count as read although they
       may not have reached the destination. */
    return READ_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CBR1, DMA_CBR1_BNDT);
}

static inline void LL_DMA_SetDataTransferDirection(DMA_TypeDef* DMAx, uint32_t Channel,
                                                   uint32_t Direction) {
    /* Both bits are cleared together, so no bit of the previous direction remains when changing,
       say, from memory to memory to a peripheral transfer. */
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CTR2, DMA_CTR2_DREQ | DMA_CTR2_SWREQ,
               Direction);
}
static inline void LL_DMA_SetPeriphRequest(DMA_TypeDef* DMAx, uint32_t Channel, uint32_t Request) {
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CTR2, DMA_CTR2_REQSEL, Request);
}
static inline uint32_t LL_DMA_GetPeriphRequest(DMA_TypeDef* DMAx, uint32_t Channel) {
    return READ_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CTR2, DMA_CTR2_REQSEL);
}
static inline void LL_DMA_SetTriggerMode(DMA_TypeDef* DMAx, uint32_t Channel, uint32_t Mode) {
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CTR2, DMA_CTR2_TRIGM, Mode);
}
static inline void LL_DMA_SetTriggerPolarity(DMA_TypeDef* DMAx, uint32_t Channel,
                                             uint32_t Polarity) {
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CTR2, DMA_CTR2_TRIGPOL, Polarity);
}
static inline void LL_DMA_SetHWTrigger(DMA_TypeDef* DMAx, uint32_t Channel, uint32_t Trigger) {
    /* Unlike the mode and polarity setters, this one takes a plain input number and shifts it. The
       mask keeps an oversized number out of the neighbouring fields by dropping its upper bits. */
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CTR2, DMA_CTR2_TRIGSEL,
               (Trigger << DMA_CTR2_TRIGSEL_Pos) & DMA_CTR2_TRIGSEL);
}
static inline void LL_DMA_SetTransferEventMode(DMA_TypeDef* DMAx, uint32_t Channel, uint32_t Mode) {
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CTR2, DMA_CTR2_TCEM, Mode);
}

static inline void LL_DMA_SetSrcIncMode(DMA_TypeDef* DMAx, uint32_t Channel, uint32_t Mode) {
    /* The mode is the bit itself, LL_DMA_SRC_INCREMENT or 0, not a true or false value. */
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CTR1, DMA_CTR1_SINC, Mode);
}
static inline void LL_DMA_SetDestIncMode(DMA_TypeDef* DMAx, uint32_t Channel, uint32_t Mode) {
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CTR1, DMA_CTR1_DINC, Mode);
}
static inline void LL_DMA_SetSrcDataWidth(DMA_TypeDef* DMAx, uint32_t Channel, uint32_t Width) {
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CTR1, DMA_CTR1_SDW_LOG2, Width);
}
static inline void LL_DMA_SetDestDataWidth(DMA_TypeDef* DMAx, uint32_t Channel, uint32_t Width) {
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CTR1, DMA_CTR1_DDW_LOG2, Width);
}
static inline void LL_DMA_SetSrcBurstLength(DMA_TypeDef* DMAx, uint32_t Channel, uint32_t Length) {
    /* The field holds beats minus one: 1 is stored as 0 and 64 as 63. Nothing is rejected here: 0
       wraps round and is stored as 63, meaning 64 beats, and 65 is masked to 0, meaning one beat. */
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CTR1, DMA_CTR1_SBL_1,
               ((Length - 1U) << DMA_CTR1_SBL_1_Pos) & DMA_CTR1_SBL_1);
}
static inline void LL_DMA_SetDestBurstLength(DMA_TypeDef* DMAx, uint32_t Channel, uint32_t Length) {
    /* Same encoding as the source burst. Beats are counted in destination items, so 4 beats of
       words make a 16-byte burst. */
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CTR1, DMA_CTR1_DBL_1,
               ((Length - 1U) << DMA_CTR1_DBL_1_Pos) & DMA_CTR1_DBL_1);
}

static inline void LL_DMA_SetLinkedListBaseAddr(DMA_TypeDef* DMAx, uint32_t Channel,
                                                uint32_t LinkedListBaseAddr) {
    /* The mask keeps the upper 16 bits, so the full address of an item can be passed as it is. */
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CLBAR, DMA_CLBAR_LBA,
               LinkedListBaseAddr & DMA_CLBAR_LBA);
}
/** Low half of the next item's address and the registers it updates (LL_DMA_UPDATE_*). */
static inline void LL_DMA_SetLinkedListAddrOffset(DMA_TypeDef* DMAx, uint32_t Channel,
                                                  uint32_t LinkedListAddrOffset) {
    /* Only the address field changes; the update bits already in CLLR stay. The mask drops the two
       lowest address bits, so items must be word-aligned. */
    MODIFY_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CLLR, DMA_CLLR_LA,
               LinkedListAddrOffset & DMA_CLLR_LA);
}
static inline void LL_DMA_ConfigLinkUpdate(DMA_TypeDef* DMAx, uint32_t Channel,
                                           uint32_t RegistersUpdate,
                                           uint32_t LinkedListAddrOffset) {
    /* The whole register is replaced, so address and update bits change in one write. A result of
       0 means that there is no next item and the list ends. A full item address may be passed,
       since the mask removes its upper half. */
    WRITE_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CLLR,
              RegistersUpdate | (LinkedListAddrOffset & DMA_CLLR_LA));
}

/* ---- Flags (CSR, cleared through CFCR) and interrupt enables (CCR) --------------------------- */
#define DOLV_LL_DMA_FLAG(NAME, CSR_BIT, CFCR_BIT)                                                  \
    static inline uint32_t LL_DMA_IsActiveFlag_##NAME(DMA_TypeDef* DMAx, uint32_t Channel) {       \
        return (READ_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CSR, CSR_BIT) == CSR_BIT)   \
                   ? 1U                                                                            \
                   : 0U;                                                                           \
    }                                                                                              \
    static inline void LL_DMA_ClearFlag_##NAME(DMA_TypeDef* DMAx, uint32_t Channel) {              \
        WRITE_REG(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CFCR, CFCR_BIT);                   \
    }
/* Each use generates a test and a clear function for one flag. CFCR clears the flags written as 1
   and ignores zeros, so a plain write clears this flag and leaves the others pending, with no read
   first. */
DOLV_LL_DMA_FLAG(TC, DMA_CSR_TCF, DMA_CFCR_TCF)
DOLV_LL_DMA_FLAG(HT, DMA_CSR_HTF, DMA_CFCR_HTF)
DOLV_LL_DMA_FLAG(DTE, DMA_CSR_DTEF, DMA_CFCR_DTEF)
DOLV_LL_DMA_FLAG(ULE, DMA_CSR_ULEF, DMA_CFCR_ULEF)
DOLV_LL_DMA_FLAG(USE, DMA_CSR_USEF, DMA_CFCR_USEF)
DOLV_LL_DMA_FLAG(SUSP, DMA_CSR_SUSPF, DMA_CFCR_SUSPF)
DOLV_LL_DMA_FLAG(TO, DMA_CSR_TOF, DMA_CFCR_TOF)
#undef DOLV_LL_DMA_FLAG

static inline uint32_t LL_DMA_IsActiveFlag_IDLE(DMA_TypeDef* DMAx, uint32_t Channel) {
    /* Idle is a live state of the channel rather than a recorded event, so it has no clear
       function and stands outside the macro. */
    return (READ_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CSR, DMA_CSR_IDLEF) ==
            DMA_CSR_IDLEF)
               ? 1U
               : 0U;
}
/** Whether the channel has an unmasked interrupt pending (the controller's MISR). */
static inline uint32_t LL_DMA_IsActiveFlag_MIS(DMA_TypeDef* DMAx, uint32_t Channel) {
    /* MISR has one bit per channel, so channel 5 is tested with 0x20. It does not say which event
       occurred; the channel's own flags do. */
    return (READ_BIT(DMAx->MISR, 1UL << Channel) != 0U) ? 1U : 0U;
}

/* Generates enable, disable and query functions for one interrupt source. The flags in CSR are set
   whether or not their interrupt is enabled, so a stale flag should be cleared before enabling, or
   the interrupt fires at once. */
#define DOLV_LL_DMA_IT(NAME, CCR_BIT)                                                              \
    static inline void LL_DMA_EnableIT_##NAME(DMA_TypeDef* DMAx, uint32_t Channel) {               \
        SET_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CCR, CCR_BIT);                       \
    }                                                                                              \
    static inline void LL_DMA_DisableIT_##NAME(DMA_TypeDef* DMAx, uint32_t Channel) {              \
        CLEAR_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CCR, CCR_BIT);                     \
    }                                                                                              \
    static inline uint32_t LL_DMA_IsEnabledIT_##NAME(DMA_TypeDef* DMAx, uint32_t Channel) {        \
        return (READ_BIT(__LL_DMA_GET_CHANNEL_INSTANCE(DMAx, Channel)->CCR, CCR_BIT) == CCR_BIT)   \
                   ? 1U                                                                            \
                   : 0U;                                                                           \
    }
/* The names match those of the flag functions, so an interrupt enabled here is acknowledged with
   LL_DMA_ClearFlag of the same name. Until that is done the channel's interrupt stays pending. */
DOLV_LL_DMA_IT(TC, DMA_CCR_TCIE)
DOLV_LL_DMA_IT(HT, DMA_CCR_HTIE)
DOLV_LL_DMA_IT(DTE, DMA_CCR_DTEIE)
DOLV_LL_DMA_IT(ULE, DMA_CCR_ULEIE)
DOLV_LL_DMA_IT(USE, DMA_CCR_USEIE)
DOLV_LL_DMA_IT(SUSP, DMA_CCR_SUSPIE)
DOLV_LL_DMA_IT(TO, DMA_CCR_TOIE)
#undef DOLV_LL_DMA_IT

#ifdef __cplusplus
}
#endif
