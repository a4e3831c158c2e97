/**
 * @file gpdma.h
 * General-purpose DMA controller GPDMA1: the global registers and the sixteen channels
 * (channel n at GPDMA1_BASE + 0x50 + 0x80 n; channels 12 to 15 add the 2D registers CTR3 and
 * CBR2).
 */
#pragma once

#include "chip/memory_map.h"
#include "chip/reg.h"

/* Maps the DMA controller onto memory so that a channel is programmed through plain register
   accesses. The first structure covers the block shared by the channels, the second the window of
   a single channel, and each channel macro casts a fixed address to that window. CTR1, CTR2, CBR1,
   CSAR and CDAR describe a transfer, EN in CCR starts it, and CSR reports the outcome until CFCR
   clears it. With a non-zero CLLR the channel loads its next settings from memory when the current
   ones are done, so the setup must be complete before EN is set. */
typedef struct {
    __IO_REG32 SECCFGR;   /* 0x00 secure configuration */
    __IO_REG32 PRIVCFGR;  /* 0x04 privileged configuration */
    __IO_REG32 RCFGLOCKR; /* 0x08 configuration lock */
    __IO_REG32 MISR;      /* 0x0C non-secure masked interrupt status (bit n: channel n) */
    __IO_REG32 SMISR;     /* 0x10 secure masked interrupt status */
} DMA_TypeDef;

/* The reserved arrays hold the gaps open: ten words from 0x18 push CTR1 to 0x40, and eight words
   from 0x5C push CLLR to 0x7C. Changing an array length moves the registers behind it, which the
   assertions at the end of the header catch in C++ builds. */
typedef struct {
    __IO_REG32 CLBAR;         /* 0x00 linked-list base address */
    __IO_REG32 RESERVED1[2];  /* 0x04 - 0x08 */
    __IO_REG32 CFCR;          /* 0x0C flag clear */
    __IO_REG32 CSR;           /* 0x10 status */
    __IO_REG32 CCR;           /* 0x14 control */
    __IO_REG32 RESERVED2[10]; /* 0x18 - 0x3C */
    __IO_REG32 CTR1;          /* 0x40 transfer 1 */
    __IO_REG32 CTR2;          /* 0x44 transfer 2 */
    __IO_REG32 CBR1;          /* 0x48 block 1 */
    __IO_REG32 CSAR;          /* 0x4C source address */
    __IO_REG32 CDAR;          /* 0x50 destination address */
    __IO_REG32 CTR3;          /* 0x54 transfer 3 (channels 12 to 15) */
    __IO_REG32 CBR2;          /* 0x58 block 2 (channels 12 to 15) */
    __IO_REG32 RESERVED3[8];  /* 0x5C - 0x78 */
    __IO_REG32 CLLR;          /* 0x7C linked-list address */
} DMA_Channel_TypeDef;

#define GPDMA1 ((DMA_TypeDef*)GPDMA1_BASE)

/* Each base follows 0x50 + 0x80 n: channel 1 gives 0x50 + 0x80 = 0xD0, channel 15 gives 0x50 +
   0x780 = 0x7D0. */
#define GPDMA1_Channel1_BASE (GPDMA1_BASE + 0x00D0UL)
#define GPDMA1_Channel2_BASE (GPDMA1_BASE + 0x0150UL)
#define GPDMA1_Channel3_BASE (GPDMA1_BASE + 0x01D0UL)
#define GPDMA1_Channel4_BASE (GPDMA1_BASE + 0x0250UL)
#define GPDMA1_Channel5_BASE (GPDMA1_BASE + 0x02D0UL)
#define GPDMA1_Channel6_BASE (GPDMA1_BASE + 0x0350UL)
#define GPDMA1_Channel7_BASE (GPDMA1_BASE + 0x03D0UL)
#define GPDMA1_Channel8_BASE (GPDMA1_BASE + 0x0450UL)
#define GPDMA1_Channel9_BASE (GPDMA1_BASE + 0x04D0UL)
#define GPDMA1_Channel10_BASE (GPDMA1_BASE + 0x0550UL)
#define GPDMA1_Channel11_BASE (GPDMA1_BASE + 0x05D0UL)
#define GPDMA1_Channel12_BASE (GPDMA1_BASE + 0x0650UL)
#define GPDMA1_Channel13_BASE (GPDMA1_BASE + 0x06D0UL)
#define GPDMA1_Channel14_BASE (GPDMA1_BASE + 0x0750UL)
#define GPDMA1_Channel15_BASE (GPDMA1_BASE + 0x07D0UL)
#define GPDMA1_Channel0 ((DMA_Channel_TypeDef*)GPDMA1_Channel0_BASE)
#define GPDMA1_Channel1 ((DMA_Channel_TypeDef*)GPDMA1_Channel1_BASE)
#define GPDMA1_Channel2 ((DMA_Channel_TypeDef*)GPDMA1_Channel2_BASE)
#define GPDMA1_Channel3 ((DMA_Channel_TypeDef*)GPDMA1_Channel3_BASE)
#define GPDMA1_Channel4 ((DMA_Channel_TypeDef*)GPDMA1_Channel4_BASE)
#define GPDMA1_Channel5 ((DMA_Channel_TypeDef*)GPDMA1_Channel5_BASE)
#define GPDMA1_Channel6 ((DMA_Channel_TypeDef*)GPDMA1_Channel6_BASE)
#define GPDMA1_Channel7 ((DMA_Channel_TypeDef*)GPDMA1_Channel7_BASE)
#define GPDMA1_Channel8 ((DMA_Channel_TypeDef*)GPDMA1_Channel8_BASE)
#define GPDMA1_Channel9 ((DMA_Channel_TypeDef*)GPDMA1_Channel9_BASE)
#define GPDMA1_Channel10 ((DMA_Channel_TypeDef*)GPDMA1_Channel10_BASE)
#define GPDMA1_Channel11 ((DMA_Channel_TypeDef*)GPDMA1_Channel11_BASE)
#define GPDMA1_Channel12 ((DMA_Channel_TypeDef*)GPDMA1_Channel12_BASE)
#define GPDMA1_Channel13 ((DMA_Channel_TypeDef*)GPDMA1_Channel13_BASE)
#define GPDMA1_Channel14 ((DMA_Channel_TypeDef*)GPDMA1_Channel14_BASE)
#define GPDMA1_Channel15 ((DMA_Channel_TypeDef*)GPDMA1_Channel15_BASE)

/* IDLEF is a state rather than an event, so it has no counterpart in CFCR. Fields here come as a
   bit position, a mask already shifted into place and a short alias of that mask; shift a value by
   the position before combining it with the mask. */
#define DMA_CSR_IDLEF_Pos 0U
#define DMA_CSR_IDLEF_Msk (0x1UL << DMA_CSR_IDLEF_Pos)
#define DMA_CSR_IDLEF DMA_CSR_IDLEF_Msk
/* The event flags at bits 8 to 14 sit at the same positions as their clear bits in CFCR and their
   interrupt enables in CCR. CSR & CCR & 0x7F00 therefore gives the enabled events that are
   pending, and that value can be written to CFCR as it is. */
#define DMA_CSR_TCF_Pos 8U
#define DMA_CSR_TCF_Msk (0x1UL << DMA_CSR_TCF_Pos)
#define DMA_CSR_TCF DMA_CSR_TCF_Msk
#define DMA_CSR_HTF_Pos 9U
#define DMA_CSR_HTF_Msk (0x1UL << DMA_CSR_HTF_Pos)
#define DMA_CSR_HTF DMA_CSR_HTF_Msk
/* DTEF, ULEF and USEF are the three error flags: a bus error during data transfer, a bus error
   while loading a linked-list item, and an invalid channel setting. A handler that watches TCF
   alone would wait forever after one of them. */
#define DMA_CSR_DTEF_Pos 10U
#define DMA_CSR_DTEF_Msk (0x1UL << DMA_CSR_DTEF_Pos)
#define DMA_CSR_DTEF DMA_CSR_DTEF_Msk
#define DMA_CSR_ULEF_Pos 11U
#define DMA_CSR_ULEF_Msk (0x1UL << DMA_CSR_ULEF_Pos)
#define DMA_CSR_ULEF DMA_CSR_ULEF_Msk
#define DMA_CSR_USEF_Pos 12U
#define DMA_CSR_USEF_Msk (0x1UL << DMA_CSR_USEF_Pos)
#define DMA_CSR_USEF DMA_CSR_USEF_Msk
/* Confirms that a suspend request has taken effect; wait for it before resetting an active
   channel. */
#define DMA_CSR_SUSPF_Pos 13U
#define DMA_CSR_SUSPF_Msk (0x1UL << DMA_CSR_SUSPF_Pos)
#define DMA_CSR_SUSPF DMA_CSR_SUSPF_Msk
#define DMA_CSR_TOF_Pos 14U
#define DMA_CSR_TOF_Msk (0x1UL << DMA_CSR_TOF_Pos)
#define DMA_CSR_TOF DMA_CSR_TOF_Msk
/* Eight bits wide, so shift down by 16 after masking. Like IDLEF it is a live state without a
   clear bit. */
#define DMA_CSR_FIFOL_Pos 16U
#define DMA_CSR_FIFOL_Msk (0xFFUL << DMA_CSR_FIFOL_Pos)
#define DMA_CSR_FIFOL DMA_CSR_FIFOL_Msk
/* Writing 1 clears the flag and writing 0 leaves it alone, so assign the wanted bits directly
   instead of using read-modify-write. Clear stale flags before starting a channel again, or the
   previous outcome is taken for the new one. */
#define DMA_CFCR_TCF_Pos 8U
#define DMA_CFCR_TCF_Msk (0x1UL << DMA_CFCR_TCF_Pos)
#define DMA_CFCR_TCF DMA_CFCR_TCF_Msk
#define DMA_CFCR_HTF_Pos 9U
#define DMA_CFCR_HTF_Msk (0x1UL << DMA_CFCR_HTF_Pos)
#define DMA_CFCR_HTF DMA_CFCR_HTF_Msk
#define DMA_CFCR_DTEF_Pos 10U
#define DMA_CFCR_DTEF_Msk (0x1UL << DMA_CFCR_DTEF_Pos)
#define DMA_CFCR_DTEF DMA_CFCR_DTEF_Msk
#define DMA_CFCR_ULEF_Pos 11U
#define DMA_CFCR_ULEF_Msk (0x1UL << DMA_CFCR_ULEF_Pos)
#define DMA_CFCR_ULEF DMA_CFCR_ULEF_Msk
#define DMA_CFCR_USEF_Pos 12U
#define DMA_CFCR_USEF_Msk (0x1UL << DMA_CFCR_USEF_Pos)
#define DMA_CFCR_USEF DMA_CFCR_USEF_Msk
#define DMA_CFCR_SUSPF_Pos 13U
#define DMA_CFCR_SUSPF_Msk (0x1UL << DMA_CFCR_SUSPF_Pos)
#define DMA_CFCR_SUSPF DMA_CFCR_SUSPF_Msk
#define DMA_CFCR_TOF_Pos 14U
#define DMA_CFCR_TOF_Msk (0x1UL << DMA_CFCR_TOF_Pos)
#define DMA_CFCR_TOF DMA_CFCR_TOF_Msk
/* Set this last, once the transfer registers hold their final values. Hardware clears it when the
   channel finishes or stops on an error. */
#define DMA_CCR_EN_Pos 0U
#define DMA_CCR_EN_Msk (0x1UL << DMA_CCR_EN_Pos)
#define DMA_CCR_EN DMA_CCR_EN_Msk
/* Resets the channel's internal state and FIFO. To abort a running transfer, set SUSP, wait for
   SUSPF, then set this bit. */
#define DMA_CCR_RESET_Pos 1U
#define DMA_CCR_RESET_Msk (0x1UL << DMA_CCR_RESET_Pos)
#define DMA_CCR_RESET DMA_CCR_RESET_Msk
/* Suspension is not immediate: the ongoing burst completes first, and SUSPF then reports it. */
#define DMA_CCR_SUSP_Pos 2U
#define DMA_CCR_SUSP_Msk (0x1UL << DMA_CCR_SUSP_Pos)
#define DMA_CCR_SUSP DMA_CCR_SUSP_Msk
/* The enables at bits 8 to 14 gate the interrupt, not the flag, so polling CSR works with them
   clear. */
#define DMA_CCR_TCIE_Pos 8U
#define DMA_CCR_TCIE_Msk (0x1UL << DMA_CCR_TCIE_Pos)
#define DMA_CCR_TCIE DMA_CCR_TCIE_Msk
#define DMA_CCR_HTIE_Pos 9U
#define DMA_CCR_HTIE_Msk (0x1UL << DMA_CCR_HTIE_Pos)
#define DMA_CCR_HTIE DMA_CCR_HTIE_Msk
#define DMA_CCR_DTEIE_Pos 10U
#define DMA_CCR_DTEIE_Msk (0x1UL << DMA_CCR_DTEIE_Pos)
#define DMA_CCR_DTEIE DMA_CCR_DTEIE_Msk
#define DMA_CCR_ULEIE_Pos 11U
#define DMA_CCR_ULEIE_Msk (0x1UL << DMA_CCR_ULEIE_Pos)
#define DMA_CCR_ULEIE DMA_CCR_ULEIE_Msk
#define DMA_CCR_USEIE_Pos 12U
#define DMA_CCR_USEIE_Msk (0x1UL << DMA_CCR_USEIE_Pos)
#define DMA_CCR_USEIE DMA_CCR_USEIE_Msk
#define DMA_CCR_SUSPIE_Pos 13U
#define DMA_CCR_SUSPIE_Msk (0x1UL << DMA_CCR_SUSPIE_Pos)
#define DMA_CCR_SUSPIE DMA_CCR_SUSPIE_Msk
#define DMA_CCR_TOIE_Pos 14U
#define DMA_CCR_TOIE_Msk (0x1UL << DMA_CCR_TOIE_Pos)
#define DMA_CCR_TOIE DMA_CCR_TOIE_Msk
/* With 0 the channel runs through the whole linked list; with 1 it stops after each item and EN
   must be set again to go on. */
#define DMA_CCR_LSM_Pos 16U
#define DMA_CCR_LSM_Msk (0x1UL << DMA_CCR_LSM_Pos)
#define DMA_CCR_LSM DMA_CCR_LSM_Msk
/* Chooses which of the two master ports fetches linked-list items, independently of the data ports
   chosen by SAP and DAP. */
#define DMA_CCR_LAP_Pos 17U
#define DMA_CCR_LAP_Msk (0x1UL << DMA_CCR_LAP_Pos)
#define DMA_CCR_LAP DMA_CCR_LAP_Msk
#define DMA_CCR_PRIO_Pos 22U
#define DMA_CCR_PRIO_Msk (0x3UL << DMA_CCR_PRIO_Pos)
#define DMA_CCR_PRIO                                                                               \
    DMA_CCR_PRIO_Msk /* 0 low priority and weight, 1 low priority medium weight, 2 low priority    \
                        high weight, 3 high priority */
#define DMA_CCR_PRIO_0 (0x1UL << DMA_CCR_PRIO_Pos)
/* PRIO_0 and PRIO_1 are the two bits of the field, not the levels 0 and 1: PRIO_1 alone gives
   level 2, and both together give level 3, high priority. */
#define DMA_CCR_PRIO_1 (0x2UL << DMA_CCR_PRIO_Pos)
#define DMA_CTR1_SDW_LOG2_Pos 0U
#define DMA_CTR1_SDW_LOG2_Msk (0x3UL << DMA_CTR1_SDW_LOG2_Pos)
#define DMA_CTR1_SDW_LOG2 DMA_CTR1_SDW_LOG2_Msk /* source data width: 0 byte, 1 half-word, 2 word  \
                                                 */
#define DMA_CTR1_SDW_LOG2_0 (0x1UL << DMA_CTR1_SDW_LOG2_Pos)
/* The field holds the base-2 logarithm of the width in bytes: this bit alone is value 2, so 2^2 =
   4 bytes per beat. */
#define DMA_CTR1_SDW_LOG2_1 (0x2UL << DMA_CTR1_SDW_LOG2_Pos)
/* Set to step through memory; leave clear when the source is a peripheral data register, which
   must be read at the same address for each beat. */
#define DMA_CTR1_SINC_Pos 3U
#define DMA_CTR1_SINC_Msk (0x1UL << DMA_CTR1_SINC_Pos)
#define DMA_CTR1_SINC DMA_CTR1_SINC_Msk
/* The trailing _1 in the name means minus one: a burst of 4 beats is written as 3, and the six
   bits allow 1 to 64 beats. SBL_1_0 and SBL_1_1 are the two lowest bits of this field. */
#define DMA_CTR1_SBL_1_Pos 4U
#define DMA_CTR1_SBL_1_Msk (0x3FUL << DMA_CTR1_SBL_1_Pos)
#define DMA_CTR1_SBL_1 DMA_CTR1_SBL_1_Msk /* source burst length - 1 */
#define DMA_CTR1_SBL_1_0 (0x1UL << DMA_CTR1_SBL_1_Pos)
#define DMA_CTR1_SBL_1_1 (0x2UL << DMA_CTR1_SBL_1_Pos)
/* Matters when the source and destination widths differ: it selects between padding or truncating
   each beat and packing or unpacking beats through the FIFO. */
#define DMA_CTR1_PAM_Pos 11U
#define DMA_CTR1_PAM_Msk (0x3UL << DMA_CTR1_PAM_Pos)
#define DMA_CTR1_PAM DMA_CTR1_PAM_Msk
#define DMA_CTR1_PAM_0 (0x1UL << DMA_CTR1_PAM_Pos)
#define DMA_CTR1_PAM_1 (0x2UL << DMA_CTR1_PAM_Pos)
#define DMA_CTR1_SBX_Pos 13U
#define DMA_CTR1_SBX_Msk (0x1UL << DMA_CTR1_SBX_Pos)
#define DMA_CTR1_SBX DMA_CTR1_SBX_Msk
#define DMA_CTR1_SAP_Pos 14U
#define DMA_CTR1_SAP_Msk (0x1UL << DMA_CTR1_SAP_Pos)
#define DMA_CTR1_SAP DMA_CTR1_SAP_Msk
#define DMA_CTR1_SSEC_Pos 15U
#define DMA_CTR1_SSEC_Msk (0x1UL << DMA_CTR1_SSEC_Pos)
#define DMA_CTR1_SSEC DMA_CTR1_SSEC_Msk
/* The destination half largely mirrors the source half 16 bits higher: width 0 to 16, increment 3
   to 19, burst 4 to 20, port 14 to 30, security 15 to 31. The exchange bits break the pattern,
   with SBX at 13 but DBX at 26 and DHX at 27, so do not derive them by shifting. */
#define DMA_CTR1_DDW_LOG2_Pos 16U
#define DMA_CTR1_DDW_LOG2_Msk (0x3UL << DMA_CTR1_DDW_LOG2_Pos)
#define DMA_CTR1_DDW_LOG2 DMA_CTR1_DDW_LOG2_Msk
#define DMA_CTR1_DDW_LOG2_0 (0x1UL << DMA_CTR1_DDW_LOG2_Pos)
#define DMA_CTR1_DDW_LOG2_1 (0x2UL << DMA_CTR1_DDW_LOG2_Pos)
#define DMA_CTR1_DINC_Pos 19U
#define DMA_CTR1_DINC_Msk (0x1UL << DMA_CTR1_DINC_Pos)
#define DMA_CTR1_DINC DMA_CTR1_DINC_Msk
#define DMA_CTR1_DBL_1_Pos 20U
#define DMA_CTR1_DBL_1_Msk (0x3FUL << DMA_CTR1_DBL_1_Pos)
#define DMA_CTR1_DBL_1 DMA_CTR1_DBL_1_Msk
#define DMA_CTR1_DBL_1_0 (0x1UL << DMA_CTR1_DBL_1_Pos)
#define DMA_CTR1_DBL_1_1 (0x2UL << DMA_CTR1_DBL_1_Pos)
#define DMA_CTR1_DBX_Pos 26U
#define DMA_CTR1_DBX_Msk (0x1UL << DMA_CTR1_DBX_Pos)
#define DMA_CTR1_DBX DMA_CTR1_DBX_Msk
#define DMA_CTR1_DHX_Pos 27U
#define DMA_CTR1_DHX_Msk (0x1UL << DMA_CTR1_DHX_Pos)
#define DMA_CTR1_DHX DMA_CTR1_DHX_Msk
#define DMA_CTR1_DAP_Pos 30U
#define DMA_CTR1_DAP_Msk (0x1UL << DMA_CTR1_DAP_Pos)
#define DMA_CTR1_DAP DMA_CTR1_DAP_Msk
#define DMA_CTR1_DSEC_Pos 31U
#define DMA_CTR1_DSEC_Msk (0x1UL << DMA_CTR1_DSEC_Pos)
#define DMA_CTR1_DSEC DMA_CTR1_DSEC_Msk
/* Seven bits give request numbers 0 to 127. The number is ignored when SWREQ is set. */
#define DMA_CTR2_REQSEL_Pos 0U
#define DMA_CTR2_REQSEL_Msk (0x7FUL << DMA_CTR2_REQSEL_Pos)
#define DMA_CTR2_REQSEL DMA_CTR2_REQSEL_Msk /* hardware request number */
#define DMA_CTR2_REQSEL_0 (0x1UL << DMA_CTR2_REQSEL_Pos)
#define DMA_CTR2_REQSEL_1 (0x2UL << DMA_CTR2_REQSEL_Pos)
#define DMA_CTR2_SWREQ_Pos 9U
#define DMA_CTR2_SWREQ_Msk (0x1UL << DMA_CTR2_SWREQ_Pos)
#define DMA_CTR2_SWREQ DMA_CTR2_SWREQ_Msk /* software request (memory to memory) */
/* Set for memory to peripheral, where the destination paces the transfer; clear for peripheral to
   memory. */
#define DMA_CTR2_DREQ_Pos 10U
#define DMA_CTR2_DREQ_Msk (0x1UL << DMA_CTR2_DREQ_Pos)
#define DMA_CTR2_DREQ DMA_CTR2_DREQ_Msk /* request on the destination side */
/* Clear, the peripheral requests each burst; set, one request covers a whole block, which the
   peripheral must support. */
#define DMA_CTR2_BREQ_Pos 11U
#define DMA_CTR2_BREQ_Msk (0x1UL << DMA_CTR2_BREQ_Pos)
#define DMA_CTR2_BREQ DMA_CTR2_BREQ_Msk /* block request */
#define DMA_CTR2_TRIGM_Pos 14U
#define DMA_CTR2_TRIGM_Msk (0x3UL << DMA_CTR2_TRIGM_Pos)
#define DMA_CTR2_TRIGM DMA_CTR2_TRIGM_Msk
#define DMA_CTR2_TRIGM_0 (0x1UL << DMA_CTR2_TRIGM_Pos)
#define DMA_CTR2_TRIGM_1 (0x2UL << DMA_CTR2_TRIGM_Pos)
/* The trigger input chosen here has no effect until TRIGPOL selects an edge. */
#define DMA_CTR2_TRIGSEL_Pos 16U
#define DMA_CTR2_TRIGSEL_Msk (0x3FUL << DMA_CTR2_TRIGSEL_Pos)
#define DMA_CTR2_TRIGSEL DMA_CTR2_TRIGSEL_Msk
#define DMA_CTR2_TRIGSEL_0 (0x1UL << DMA_CTR2_TRIGSEL_Pos)
#define DMA_CTR2_TRIGSEL_1 (0x2UL << DMA_CTR2_TRIGSEL_Pos)
/* 1 selects the rising edge and 2 the falling edge; 0 and 3 leave the trigger unused. */
#define DMA_CTR2_TRIGPOL_Pos 24U
#define DMA_CTR2_TRIGPOL_Msk (0x3UL << DMA_CTR2_TRIGPOL_Pos)
#define DMA_CTR2_TRIGPOL DMA_CTR2_TRIGPOL_Msk
#define DMA_CTR2_TRIGPOL_0 (0x1UL << DMA_CTR2_TRIGPOL_Pos)
#define DMA_CTR2_TRIGPOL_1 (0x2UL << DMA_CTR2_TRIGPOL_Pos)
/* Decides how often TCF and HTF are raised in a linked list: 0 for each block, 3 only at the end
   of the whole list. */
#define DMA_CTR2_TCEM_Pos 30U
#define DMA_CTR2_TCEM_Msk (0x3UL << DMA_CTR2_TCEM_Pos)
#define DMA_CTR2_TCEM DMA_CTR2_TCEM_Msk /* transfer-complete event mode */
#define DMA_CTR2_TCEM_0 (0x1UL << DMA_CTR2_TCEM_Pos)
#define DMA_CTR2_TCEM_1 (0x2UL << DMA_CTR2_TCEM_Pos)
/* Counts bytes, not beats: 16 words are written as 64. The 16-bit limit is 65535 bytes, or 65532
   for word transfers, because the size must be a multiple of the source width. */
#define DMA_CBR1_BNDT_Pos 0U
#define DMA_CBR1_BNDT_Msk (0xFFFFUL << DMA_CBR1_BNDT_Pos)
#define DMA_CBR1_BNDT DMA_CBR1_BNDT_Msk /* block size in bytes */
/* Repeats beyond the first block, so 3 transfers four blocks. This field and the four direction
   bits above it belong to the 2D channels, 12 to 15. */
#define DMA_CBR1_BRC_Pos 16U
#define DMA_CBR1_BRC_Msk (0x7FFUL << DMA_CBR1_BRC_Pos)
#define DMA_CBR1_BRC DMA_CBR1_BRC_Msk
/* SDEC and DDEC give the sign of the CTR3 offsets: 0 adds the offset, 1 subtracts it. */
#define DMA_CBR1_SDEC_Pos 28U
#define DMA_CBR1_SDEC_Msk (0x1UL << DMA_CBR1_SDEC_Pos)
#define DMA_CBR1_SDEC DMA_CBR1_SDEC_Msk
#define DMA_CBR1_DDEC_Pos 29U
#define DMA_CBR1_DDEC_Msk (0x1UL << DMA_CBR1_DDEC_Pos)
#define DMA_CBR1_DDEC DMA_CBR1_DDEC_Msk
/* BRSDEC and BRDDEC do the same for the CBR2 offsets. The offset fields are unsigned, so a step
   backwards needs these bits. */
#define DMA_CBR1_BRSDEC_Pos 30U
#define DMA_CBR1_BRSDEC_Msk (0x1UL << DMA_CBR1_BRSDEC_Pos)
#define DMA_CBR1_BRSDEC DMA_CBR1_BRSDEC_Msk
#define DMA_CBR1_BRDDEC_Pos 31U
#define DMA_CBR1_BRDDEC_Msk (0x1UL << DMA_CBR1_BRDDEC_Pos)
#define DMA_CBR1_BRDDEC DMA_CBR1_BRDDEC_Msk
/* Offset in bytes applied to the source address after each burst, 0 to 8191, on top of the normal
   increment. */
#define DMA_CTR3_SAO_Pos 0U
#define DMA_CTR3_SAO_Msk (0x1FFFUL << DMA_CTR3_SAO_Pos)
#define DMA_CTR3_SAO DMA_CTR3_SAO_Msk
#define DMA_CTR3_DAO_Pos 16U
#define DMA_CTR3_DAO_Msk (0x1FFFUL << DMA_CTR3_DAO_Pos)
#define DMA_CTR3_DAO DMA_CTR3_DAO_Msk
/* Offset in bytes applied to the source address after each block, up to 65535; it lets a repeated
   block skip to the next row of a 2D area. */
#define DMA_CBR2_BRSAO_Pos 0U
#define DMA_CBR2_BRSAO_Msk (0xFFFFUL << DMA_CBR2_BRSAO_Pos)
#define DMA_CBR2_BRSAO DMA_CBR2_BRSAO_Msk
#define DMA_CBR2_BRDAO_Pos 16U
#define DMA_CBR2_BRDAO_Msk (0xFFFFUL << DMA_CBR2_BRDAO_Pos)
#define DMA_CBR2_BRDAO DMA_CBR2_BRDAO_Msk
/* The position of 2 and the 14-bit mask select 0xFFFC, so take the address ANDed with this mask
   and do not shift it by the position. */
#define DMA_CLLR_LA_Pos 2U
#define DMA_CLLR_LA_Msk (0x3FFFUL << DMA_CLLR_LA_Pos)
#define DMA_CLLR_LA DMA_CLLR_LA_Msk /* next item address (low 16 bits, word aligned) */
/* The update bits say which registers the next item supplies. The item holds just those words,
   packed in the order CTR1, CTR2, CBR1, CSAR, CDAR, CTR3, CBR2, CLLR, so the structure in memory
   must match the bits set. With UDA and ULL alone it is two words: destination, then link. */
#define DMA_CLLR_ULL_Pos 16U
#define DMA_CLLR_ULL_Msk (0x1UL << DMA_CLLR_ULL_Pos)
#define DMA_CLLR_ULL DMA_CLLR_ULL_Msk
/* UB2 and UT3 apply to channels 12 to 15, which have those two registers. */
#define DMA_CLLR_UB2_Pos 25U
#define DMA_CLLR_UB2_Msk (0x1UL << DMA_CLLR_UB2_Pos)
#define DMA_CLLR_UB2 DMA_CLLR_UB2_Msk
#define DMA_CLLR_UT3_Pos 26U
#define DMA_CLLR_UT3_Msk (0x1UL << DMA_CLLR_UT3_Pos)
#define DMA_CLLR_UT3 DMA_CLLR_UT3_Msk
#define DMA_CLLR_UDA_Pos 27U
#define DMA_CLLR_UDA_Msk (0x1UL << DMA_CLLR_UDA_Pos)
#define DMA_CLLR_UDA DMA_CLLR_UDA_Msk
#define DMA_CLLR_USA_Pos 28U
#define DMA_CLLR_USA_Msk (0x1UL << DMA_CLLR_USA_Pos)
#define DMA_CLLR_USA DMA_CLLR_USA_Msk
#define DMA_CLLR_UB1_Pos 29U
#define DMA_CLLR_UB1_Msk (0x1UL << DMA_CLLR_UB1_Pos)
#define DMA_CLLR_UB1 DMA_CLLR_UB1_Msk
#define DMA_CLLR_UT2_Pos 30U
#define DMA_CLLR_UT2_Msk (0x1UL << DMA_CLLR_UT2_Pos)
#define DMA_CLLR_UT2 DMA_CLLR_UT2_Msk
/* A full update on a linear channel sets bits 31 to 27 and bit 16, 0xF8010000, and reads six
   words, or 24 bytes. */
#define DMA_CLLR_UT1_Pos 31U
#define DMA_CLLR_UT1_Msk (0x1UL << DMA_CLLR_UT1_Pos)
#define DMA_CLLR_UT1 DMA_CLLR_UT1_Msk
/* Supplies the upper half of item addresses, while CLLR supplies the lower. An item at 0x20001234
   needs 0x20000000 here and 0x1234 in CLLR. The items of a list must therefore lie in the same 64
   KiB region and not cross its boundary. */
#define DMA_CLBAR_LBA_Pos 16U
#define DMA_CLBAR_LBA_Msk (0xFFFFUL << DMA_CLBAR_LBA_Pos)
#define DMA_CLBAR_LBA DMA_CLBAR_LBA_Msk

#if defined(__cplusplus)
#include <stddef.h>
/* A wrong offset would silently program a different register, so the layout is checked at compile
   time. CFCR at 0x0C after three words also proves that a register type is four bytes, and the
   size of 0x80 equals the channel spacing. */
static_assert(offsetof(DMA_Channel_TypeDef, CFCR) == 0x0C &&
                  offsetof(DMA_Channel_TypeDef, CCR) == 0x14 &&
                  offsetof(DMA_Channel_TypeDef, CTR1) == 0x40 &&
                  offsetof(DMA_Channel_TypeDef, CDAR) == 0x50 &&
                  offsetof(DMA_Channel_TypeDef, CLLR) == 0x7C &&
                  sizeof(DMA_Channel_TypeDef) == 0x80,
              "GPDMA channel register layout");
#endif
