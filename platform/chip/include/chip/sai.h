/**
 * @file sai.h
 * Serial audio interface SAI1: the global configuration, the two audio blocks A and B (block A at
 * SAI1_BASE + 0x04, block B at + 0x24) and the PDM registers, with the fields this firmware
 * uses, as the chip's reference manual names them.
 */
#pragma once

#include <stdint.h>

#include "chip/memory_map.h"
#include "chip/reg.h"

typedef struct {
    __IO_REG32 GCR; /* 0x00 global configuration */
    __IO_REG32 RESERVED[16];
    __IO_REG32 PDMCR;  /* 0x44 PDM control */
    __IO_REG32 PDMDLY; /* 0x48 PDM delay */
} SAI_TypeDef;

typedef struct {
    __IO_REG32 CR1;   /* 0x00 configuration 1 */
    __IO_REG32 CR2;   /* 0x04 configuration 2 */
    __IO_REG32 FRCR;  /* 0x08 frame configuration */
    __IO_REG32 SLOTR; /* 0x0C slot */
    __IO_REG32 IMR;   /* 0x10 interrupt mask */
    __IO_REG32 SR;    /* 0x14 status (read only) */
    __IO_REG32 CLRFR; /* 0x18 clear flags (write only) */
    __IO_REG32 DR;    /* 0x1C data (the FIFO) */
} SAI_Block_TypeDef;

#define SAI1 ((SAI_TypeDef*)SAI1_BASE)
#define SAI1_Block_A ((SAI_Block_TypeDef*)SAI1_Block_A_BASE)
#define SAI1_Block_B ((SAI_Block_TypeDef*)SAI1_Block_B_BASE)

/* ---- GCR ----------------------------------------------------------------------------------- */
#define SAI_GCR_SYNCIN_Pos (0U)
#define SAI_GCR_SYNCIN_Msk (0x3UL << SAI_GCR_SYNCIN_Pos)
#define SAI_GCR_SYNCIN SAI_GCR_SYNCIN_Msk
#define SAI_GCR_SYNCOUT_Pos (4U)
#define SAI_GCR_SYNCOUT_Msk (0x3UL << SAI_GCR_SYNCOUT_Pos)
#define SAI_GCR_SYNCOUT SAI_GCR_SYNCOUT_Msk

/* ---- CR1 ----------------------------------------------------------------------------------- */
#define SAI_xCR1_MODE_Pos (0U) /* 0 master transmitter, 1 master receiver, 2-3 slave */
#define SAI_xCR1_MODE_Msk (0x3UL << SAI_xCR1_MODE_Pos)
#define SAI_xCR1_MODE SAI_xCR1_MODE_Msk
#define SAI_xCR1_PRTCFG_Pos (2U) /* 0 free protocol, 1 SPDIF, 2 AC'97 */
#define SAI_xCR1_PRTCFG_Msk (0x3UL << SAI_xCR1_PRTCFG_Pos)
#define SAI_xCR1_PRTCFG SAI_xCR1_PRTCFG_Msk
#define SAI_xCR1_DS_Pos (5U) /* data size: 2 8 bits, 3 10, 4 16, 5 20, 6 24, 7 32 */
#define SAI_xCR1_DS_Msk (0x7UL << SAI_xCR1_DS_Pos)
#define SAI_xCR1_DS SAI_xCR1_DS_Msk
#define SAI_xCR1_DS_2 (0x4UL << SAI_xCR1_DS_Pos)
#define SAI_xCR1_LSBFIRST_Pos (8U)
#define SAI_xCR1_LSBFIRST_Msk (0x1UL << SAI_xCR1_LSBFIRST_Pos)
#define SAI_xCR1_LSBFIRST SAI_xCR1_LSBFIRST_Msk
#define SAI_xCR1_CKSTR_Pos (9U) /* 1: data change on the falling edge of the bit clock */
#define SAI_xCR1_CKSTR_Msk (0x1UL << SAI_xCR1_CKSTR_Pos)
#define SAI_xCR1_CKSTR SAI_xCR1_CKSTR_Msk
#define SAI_xCR1_SYNCEN_Pos (10U)
#define SAI_xCR1_SYNCEN_Msk (0x3UL << SAI_xCR1_SYNCEN_Pos)
#define SAI_xCR1_SYNCEN SAI_xCR1_SYNCEN_Msk
#define SAI_xCR1_MONO_Pos (12U)
#define SAI_xCR1_MONO_Msk (0x1UL << SAI_xCR1_MONO_Pos)
#define SAI_xCR1_MONO SAI_xCR1_MONO_Msk
#define SAI_xCR1_OUTDRIV_Pos (13U)
#define SAI_xCR1_OUTDRIV_Msk (0x1UL << SAI_xCR1_OUTDRIV_Pos)
#define SAI_xCR1_OUTDRIV SAI_xCR1_OUTDRIV_Msk
#define SAI_xCR1_SAIEN_Pos (16U)
#define SAI_xCR1_SAIEN_Msk (0x1UL << SAI_xCR1_SAIEN_Pos)
#define SAI_xCR1_SAIEN SAI_xCR1_SAIEN_Msk
#define SAI_xCR1_DMAEN_Pos (17U)
#define SAI_xCR1_DMAEN_Msk (0x1UL << SAI_xCR1_DMAEN_Pos)
#define SAI_xCR1_DMAEN SAI_xCR1_DMAEN_Msk
#define SAI_xCR1_NODIV_Pos (19U)
#define SAI_xCR1_NODIV_Msk (0x1UL << SAI_xCR1_NODIV_Pos)
#define SAI_xCR1_NODIV SAI_xCR1_NODIV_Msk
#define SAI_xCR1_MCKDIV_Pos (20U)
#define SAI_xCR1_MCKDIV_Msk (0x3FUL << SAI_xCR1_MCKDIV_Pos)
#define SAI_xCR1_MCKDIV SAI_xCR1_MCKDIV_Msk
#define SAI_xCR1_OSR_Pos (26U)
#define SAI_xCR1_OSR_Msk (0x1UL << SAI_xCR1_OSR_Pos)
#define SAI_xCR1_OSR SAI_xCR1_OSR_Msk
#define SAI_xCR1_MCKEN_Pos (27U)
#define SAI_xCR1_MCKEN_Msk (0x1UL << SAI_xCR1_MCKEN_Pos)
#define SAI_xCR1_MCKEN SAI_xCR1_MCKEN_Msk

/* ---- CR2 ----------------------------------------------------------------------------------- */
#define SAI_xCR2_FTH_Pos (0U) /* 0 empty, 1 1/4, 2 1/2, 3 3/4, 4 full */
#define SAI_xCR2_FTH_Msk (0x7UL << SAI_xCR2_FTH_Pos)
#define SAI_xCR2_FTH SAI_xCR2_FTH_Msk
#define SAI_xCR2_FFLUSH_Pos (3U)
#define SAI_xCR2_FFLUSH_Msk (0x1UL << SAI_xCR2_FFLUSH_Pos)
#define SAI_xCR2_FFLUSH SAI_xCR2_FFLUSH_Msk
#define SAI_xCR2_TRIS_Pos (4U)
#define SAI_xCR2_TRIS_Msk (0x1UL << SAI_xCR2_TRIS_Pos)
#define SAI_xCR2_TRIS SAI_xCR2_TRIS_Msk
#define SAI_xCR2_MUTE_Pos (5U)
#define SAI_xCR2_MUTE_Msk (0x1UL << SAI_xCR2_MUTE_Pos)
#define SAI_xCR2_MUTE SAI_xCR2_MUTE_Msk
#define SAI_xCR2_MUTEVAL_Pos (6U)
#define SAI_xCR2_MUTEVAL_Msk (0x1UL << SAI_xCR2_MUTEVAL_Pos)
#define SAI_xCR2_MUTEVAL SAI_xCR2_MUTEVAL_Msk
#define SAI_xCR2_MUTECNT_Pos (7U)
#define SAI_xCR2_MUTECNT_Msk (0x3FUL << SAI_xCR2_MUTECNT_Pos)
#define SAI_xCR2_MUTECNT SAI_xCR2_MUTECNT_Msk
#define SAI_xCR2_CPL_Pos (13U)
#define SAI_xCR2_CPL_Msk (0x1UL << SAI_xCR2_CPL_Pos)
#define SAI_xCR2_CPL SAI_xCR2_CPL_Msk
#define SAI_xCR2_COMP_Pos (14U)
#define SAI_xCR2_COMP_Msk (0x3UL << SAI_xCR2_COMP_Pos)
#define SAI_xCR2_COMP SAI_xCR2_COMP_Msk

/* ---- FRCR ---------------------------------------------------------------------------------- */
#define SAI_xFRCR_FRL_Pos (0U) /* frame length - 1, in bit clocks */
#define SAI_xFRCR_FRL_Msk (0xFFUL << SAI_xFRCR_FRL_Pos)
#define SAI_xFRCR_FRL SAI_xFRCR_FRL_Msk
#define SAI_xFRCR_FSALL_Pos (8U) /* frame-sync active length - 1 */
#define SAI_xFRCR_FSALL_Msk (0x7FUL << SAI_xFRCR_FSALL_Pos)
#define SAI_xFRCR_FSALL SAI_xFRCR_FSALL_Msk
#define SAI_xFRCR_FSDEF_Pos (16U) /* 1: start of frame and channel side */
#define SAI_xFRCR_FSDEF_Msk (0x1UL << SAI_xFRCR_FSDEF_Pos)
#define SAI_xFRCR_FSDEF SAI_xFRCR_FSDEF_Msk
#define SAI_xFRCR_FSPOL_Pos (17U) /* 0: active low */
#define SAI_xFRCR_FSPOL_Msk (0x1UL << SAI_xFRCR_FSPOL_Pos)
#define SAI_xFRCR_FSPOL SAI_xFRCR_FSPOL_Msk
#define SAI_xFRCR_FSOFF_Pos (18U) /* 1: asserted one bit before the first bit of slot 0 */
#define SAI_xFRCR_FSOFF_Msk (0x1UL << SAI_xFRCR_FSOFF_Pos)
#define SAI_xFRCR_FSOFF SAI_xFRCR_FSOFF_Msk

/* ---- SLOTR --------------------------------------------------------------------------------- */
#define SAI_xSLOTR_FBOFF_Pos (0U)
#define SAI_xSLOTR_FBOFF_Msk (0x1FUL << SAI_xSLOTR_FBOFF_Pos)
#define SAI_xSLOTR_FBOFF SAI_xSLOTR_FBOFF_Msk
#define SAI_xSLOTR_SLOTSZ_Pos (6U) /* 0 the data size, 1 16 bits, 2 32 bits */
#define SAI_xSLOTR_SLOTSZ_Msk (0x3UL << SAI_xSLOTR_SLOTSZ_Pos)
#define SAI_xSLOTR_SLOTSZ SAI_xSLOTR_SLOTSZ_Msk
#define SAI_xSLOTR_SLOTSZ_0 (0x1UL << SAI_xSLOTR_SLOTSZ_Pos)
#define SAI_xSLOTR_NBSLOT_Pos (8U) /* slots - 1 */
#define SAI_xSLOTR_NBSLOT_Msk (0xFUL << SAI_xSLOTR_NBSLOT_Pos)
#define SAI_xSLOTR_NBSLOT SAI_xSLOTR_NBSLOT_Msk
#define SAI_xSLOTR_SLOTEN_Pos (16U)
#define SAI_xSLOTR_SLOTEN_Msk (0xFFFFUL << SAI_xSLOTR_SLOTEN_Pos)
#define SAI_xSLOTR_SLOTEN SAI_xSLOTR_SLOTEN_Msk

/* ---- IMR, SR and CLRFR (the same bit positions) -------------------------------------------- */
#define SAI_xIMR_OVRUDRIE (0x1UL << 0U)
#define SAI_xIMR_MUTEDETIE (0x1UL << 1U)
#define SAI_xIMR_WCKCFGIE (0x1UL << 2U)
#define SAI_xIMR_FREQIE (0x1UL << 3U)
#define SAI_xIMR_CNRDYIE (0x1UL << 4U)
#define SAI_xIMR_AFSDETIE (0x1UL << 5U)
#define SAI_xIMR_LFSDETIE (0x1UL << 6U)

#define SAI_xSR_OVRUDR (0x1UL << 0U)  /* underrun (transmitter) or overrun (receiver) */
#define SAI_xSR_MUTEDET (0x1UL << 1U) /* mute detection (receiver) */
#define SAI_xSR_WCKCFG (0x1UL << 2U)  /* wrong clock configuration: the block did not start */
#define SAI_xSR_FREQ (0x1UL << 3U)    /* FIFO request */
#define SAI_xSR_CNRDY (0x1UL << 4U)
#define SAI_xSR_AFSDET (0x1UL << 5U)
#define SAI_xSR_LFSDET (0x1UL << 6U)
#define SAI_xSR_FLVL_Pos (16U) /* 0 empty, 1 up to 1/4, 2 to 1/2, 3 to 3/4, 4 below full, 5 full */
#define SAI_xSR_FLVL_Msk (0x7UL << SAI_xSR_FLVL_Pos)
#define SAI_xSR_FLVL SAI_xSR_FLVL_Msk

#define SAI_xCLRFR_COVRUDR (0x1UL << 0U)
#define SAI_xCLRFR_CMUTEDET (0x1UL << 1U)
#define SAI_xCLRFR_CWCKCFG (0x1UL << 2U)
#define SAI_xCLRFR_CCNRDY (0x1UL << 4U)
#define SAI_xCLRFR_CAFSDET (0x1UL << 5U)
#define SAI_xCLRFR_CLFSDET (0x1UL << 6U)

#if defined(__cplusplus)
#include <stddef.h>
static_assert(offsetof(SAI_TypeDef, PDMCR) == 0x44 && offsetof(SAI_Block_TypeDef, SR) == 0x14 &&
                  offsetof(SAI_Block_TypeDef, DR) == 0x1C && sizeof(SAI_Block_TypeDef) == 0x20,
              "SAI register layout");
#endif
