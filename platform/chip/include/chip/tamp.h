/**
 * @file tamp.h
 * Tamper and backup registers (TAMP): tamper detection, the internal tamper sources (among them
 * the LSE clock-security monitor), the access configuration and the 32 backup registers, which
 * live in the backup domain (kept across a chip reset; written only with backup-domain access).
 */
#pragma once

#include "chip/memory_map.h"
#include "chip/reg.h"

typedef struct {
    __IO_REG32 CR1;           /* 0x00 */
    __IO_REG32 CR2;           /* 0x04 */
    __IO_REG32 CR3;           /* 0x08 */
    __IO_REG32 FLTCR;         /* 0x0C filter control */
    __IO_REG32 ATCR1;         /* 0x10 active tamper control 1 */
    __IO_REG32 ATSEEDR;       /* 0x14 */
    __IO_REG32 ATOR;          /* 0x18 */
    __IO_REG32 ATCR2;         /* 0x1C */
    __IO_REG32 SECCFGR;       /* 0x20 secure configuration */
    __IO_REG32 PRIVCFGR;      /* 0x24 privilege configuration */
    __IO_REG32 RESERVED0;     /* 0x28 */
    __IO_REG32 IER;           /* 0x2C interrupt enable */
    __IO_REG32 SR;            /* 0x30 status */
    __IO_REG32 MISR;          /* 0x34 masked interrupt status */
    __IO_REG32 SMISR;         /* 0x38 */
    __IO_REG32 SCR;           /* 0x3C status clear */
    __IO_REG32 COUNTR;        /* 0x40 monotonic counter */
    __IO_REG32 RESERVED1[4];  /* 0x44 - 0x50 */
    __IO_REG32 ERCFGR;        /* 0x54 erase configuration */
    __IO_REG32 RESERVED2[42]; /* 0x58 - 0xFC */
    __IO_REG32 BKPR[32];      /* 0x100 - 0x17C backup registers BKP0R ... BKP31R */
} TAMP_TypeDef;

#define TAMP ((TAMP_TypeDef*)TAMP_BASE)

#define TAMP_CR1_ITAMP3E_Pos 18U
#define TAMP_CR1_ITAMP3E_Msk (0x1UL << TAMP_CR1_ITAMP3E_Pos)
#define TAMP_CR1_ITAMP3E TAMP_CR1_ITAMP3E_Msk /* internal tamper 3: LSE monitoring */
#define TAMP_SECCFGR_BKPRWSEC_Pos 0U
#define TAMP_SECCFGR_BKPRWSEC_Msk (0xFFUL << TAMP_SECCFGR_BKPRWSEC_Pos)
#define TAMP_SECCFGR_BKPRWSEC TAMP_SECCFGR_BKPRWSEC_Msk
#define TAMP_SECCFGR_CNT1SEC_Pos 15U
#define TAMP_SECCFGR_CNT1SEC_Msk (0x1UL << TAMP_SECCFGR_CNT1SEC_Pos)
#define TAMP_SECCFGR_CNT1SEC TAMP_SECCFGR_CNT1SEC_Msk
#define TAMP_SECCFGR_BKPWSEC_Pos 16U
#define TAMP_SECCFGR_BKPWSEC_Msk (0xFFUL << TAMP_SECCFGR_BKPWSEC_Pos)
#define TAMP_SECCFGR_BKPWSEC TAMP_SECCFGR_BKPWSEC_Msk
#define TAMP_SECCFGR_BHKLOCK_Pos 30U
#define TAMP_SECCFGR_BHKLOCK_Msk (0x1UL << TAMP_SECCFGR_BHKLOCK_Pos)
#define TAMP_SECCFGR_BHKLOCK TAMP_SECCFGR_BHKLOCK_Msk
#define TAMP_SECCFGR_TAMPSEC_Pos 31U
#define TAMP_SECCFGR_TAMPSEC_Msk (0x1UL << TAMP_SECCFGR_TAMPSEC_Pos)
#define TAMP_SECCFGR_TAMPSEC TAMP_SECCFGR_TAMPSEC_Msk
#define TAMP_PRIVCFGR_CNT1PRIV_Pos 15U
#define TAMP_PRIVCFGR_CNT1PRIV_Msk (0x1UL << TAMP_PRIVCFGR_CNT1PRIV_Pos)
#define TAMP_PRIVCFGR_CNT1PRIV TAMP_PRIVCFGR_CNT1PRIV_Msk
#define TAMP_PRIVCFGR_BKPRWPRIV_Pos 29U
#define TAMP_PRIVCFGR_BKPRWPRIV_Msk (0x1UL << TAMP_PRIVCFGR_BKPRWPRIV_Pos)
#define TAMP_PRIVCFGR_BKPRWPRIV TAMP_PRIVCFGR_BKPRWPRIV_Msk
#define TAMP_PRIVCFGR_BKPWPRIV_Pos 30U
#define TAMP_PRIVCFGR_BKPWPRIV_Msk (0x1UL << TAMP_PRIVCFGR_BKPWPRIV_Pos)
#define TAMP_PRIVCFGR_BKPWPRIV TAMP_PRIVCFGR_BKPWPRIV_Msk
#define TAMP_PRIVCFGR_TAMPPRIV_Pos 31U
#define TAMP_PRIVCFGR_TAMPPRIV_Msk (0x1UL << TAMP_PRIVCFGR_TAMPPRIV_Pos)
#define TAMP_PRIVCFGR_TAMPPRIV TAMP_PRIVCFGR_TAMPPRIV_Msk
#define TAMP_IER_ITAMP3IE_Pos 18U
#define TAMP_IER_ITAMP3IE_Msk (0x1UL << TAMP_IER_ITAMP3IE_Pos)
#define TAMP_IER_ITAMP3IE TAMP_IER_ITAMP3IE_Msk
#define TAMP_SR_ITAMP3F_Pos 18U
#define TAMP_SR_ITAMP3F_Msk (0x1UL << TAMP_SR_ITAMP3F_Pos)
#define TAMP_SR_ITAMP3F TAMP_SR_ITAMP3F_Msk
#define TAMP_MISR_ITAMP3MF_Pos 18U
#define TAMP_MISR_ITAMP3MF_Msk (0x1UL << TAMP_MISR_ITAMP3MF_Pos)
#define TAMP_MISR_ITAMP3MF TAMP_MISR_ITAMP3MF_Msk
#define TAMP_SCR_CITAMP3F_Pos 18U
#define TAMP_SCR_CITAMP3F_Msk (0x1UL << TAMP_SCR_CITAMP3F_Pos)
#define TAMP_SCR_CITAMP3F TAMP_SCR_CITAMP3F_Msk

#if defined(__cplusplus)
#include <stddef.h>
static_assert(offsetof(TAMP_TypeDef, IER) == 0x2C && offsetof(TAMP_TypeDef, ERCFGR) == 0x54 &&
                  offsetof(TAMP_TypeDef, BKPR) == 0x100,
              "TAMP register layout");
#endif
