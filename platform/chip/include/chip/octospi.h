/**
 * @file octospi.h
 * The octo-SPI interface OCTOSPI1 and its I/O manager (OCTOSPIM): the register blocks, the
 * instances and the fields this firmware uses, as the chip's reference manual names them.
 */
#pragma once

#include <stdint.h>

#include "chip/memory_map.h"
#include "chip/reg.h"

/* Lays two register blocks over their base addresses and gives the shifts and masks for their
   fields. A command is described in CCR, TCR and DLR, started through IR, AR or DR, and followed
   through SR, whose latched flags are cleared through FCR; the W-prefixed registers hold a
   separate description for memory-mapped writes. The second block routes the controller's signals
   to port pins, so both must be set up before a transfer can reach a device. The phase and type
   constants near the end are unshifted and need the matching _Pos shift. */
typedef struct {
    __IO_REG32 CR;           /* 0x000 control */
    uint32_t RESERVED0;      /* 0x004 */
    __IO_REG32 DCR1;         /* 0x008 device configuration 1 */
    __IO_REG32 DCR2;         /* 0x00C device configuration 2 (prescaler) */
    __IO_REG32 DCR3;         /* 0x010 device configuration 3 */
    __IO_REG32 DCR4;         /* 0x014 device configuration 4 (refresh) */
    /* Reserved gaps are plain words, not register types, so in the simulated build an access to
       them does not go through bus_read or bus_write. Their lengths must stay exact: two words
       from 0x018 carry SR to 0x020. */
    uint32_t RESERVED1[2];   /* 0x018 - 0x01C */
    __IO_REG32 SR;           /* 0x020 status (read only) */
    __IO_REG32 FCR;          /* 0x024 flag clear (write 1 to clear) */
    uint32_t RESERVED2[6];   /* 0x028 - 0x03C */
    /* Holds the length minus one: 256 bytes are written as 255, and 0 still means one byte. A
       length of zero cannot be expressed, since 0 - 1 wraps to 0xFFFFFFFF, so callers must leave
       out the data phase instead. */
    __IO_REG32 DLR;          /* 0x040 data length (bytes - 1) */
    uint32_t RESERVED3;      /* 0x044 */
    __IO_REG32 AR;           /* 0x048 address */
    uint32_t RESERVED4;      /* 0x04C */
    __IO_REG32 DR;           /* 0x050 data (a byte write queues one byte) */
    uint32_t RESERVED5[11];  /* 0x054 - 0x07C */
    __IO_REG32 PSMKR;        /* 0x080 polling status mask */
    uint32_t RESERVED6;      /* 0x084 */
    __IO_REG32 PSMAR;        /* 0x088 polling status match */
    uint32_t RESERVED7;      /* 0x08C */
    __IO_REG32 PIR;          /* 0x090 polling interval */
    uint32_t RESERVED8[27];  /* 0x094 - 0x0FC */
    __IO_REG32 CCR;          /* 0x100 communication configuration */
    uint32_t RESERVED9;      /* 0x104 */
    __IO_REG32 TCR;          /* 0x108 timing configuration */
    uint32_t RESERVED10;     /* 0x10C */
    /* In indirect mode a command starts on the last write it needs: IR when there is no address or
       data, AR when there is an address, DR when there are bytes to send. CCR, TCR and DLR
       therefore have to be set first. */
    __IO_REG32 IR;           /* 0x110 instruction */
    uint32_t RESERVED11[3];  /* 0x114 - 0x11C */
    __IO_REG32 ABR;          /* 0x120 alternate bytes */
    uint32_t RESERVED12[3];  /* 0x124 - 0x12C */
    /* Counts only matter with CR.TCEN set: after this many idle clock cycles in memory-mapped mode
       the chip select is released. */
    __IO_REG32 LPTR;         /* 0x130 low-power timeout */
    uint32_t RESERVED13[19]; /* 0x134 - 0x17C */
    /* From here the registers mirror CCR, TCR, IR and ABR exactly 0x80 higher, for example CCR at
       0x100 and WCCR at 0x180. They apply to writes in memory-mapped mode. */
    __IO_REG32 WCCR;         /* 0x180 write communication configuration */
    uint32_t RESERVED14;     /* 0x184 */
    __IO_REG32 WTCR;         /* 0x188 write timing configuration */
    uint32_t RESERVED15;     /* 0x18C */
    __IO_REG32 WIR;          /* 0x190 write instruction */
    uint32_t RESERVED16[3];  /* 0x194 - 0x19C */
    __IO_REG32 WABR;         /* 0x1A0 write alternate bytes */
} OCTOSPI_TypeDef;

/* Port routing block, separate from the controller's own registers and at its own base address. */
typedef struct {
    __IO_REG32 CR;     /* 0x00 control (multiplexing) */
    /* Indexed from zero while ports count from one: port n is PCR[n - 1], so port 2 is PCR[1] at
       0x08. */
    __IO_REG32 PCR[8]; /* 0x04 port n configuration, port 1 first */
} OCTOSPIM_TypeDef;

/* The cast adds no volatile qualifier; the ordering of accesses comes from the member types, so
   pointers to this block can be passed as plain OCTOSPI_TypeDef pointers. */
#define OCTOSPI1 ((OCTOSPI_TypeDef*)OCTOSPI1_R_BASE)
#define OCTOSPIM ((OCTOSPIM_TypeDef*)OCTOSPIM_BASE)

/* ---- CR ------------------------------------------------------------------------------------ */
#define OCTOSPI_CR_EN_Pos (0U)
/* The UL suffix keeps the shifts unsigned, which matters for bit 31 fields. On a 64-bit host the
   masks are wider than the register, and the register type cuts the value back to 32 bits on a
   write. */
#define OCTOSPI_CR_EN_Msk (0x1UL << OCTOSPI_CR_EN_Pos)
#define OCTOSPI_CR_EN OCTOSPI_CR_EN_Msk
/* Requests that the running transfer stop; the hardware clears the bit once the abort is complete,
   so wait for that before starting another command. */
#define OCTOSPI_CR_ABORT_Pos (1U)
#define OCTOSPI_CR_ABORT_Msk (0x1UL << OCTOSPI_CR_ABORT_Pos)
#define OCTOSPI_CR_ABORT OCTOSPI_CR_ABORT_Msk
#define OCTOSPI_CR_DMAEN_Pos (2U)
#define OCTOSPI_CR_DMAEN_Msk (0x1UL << OCTOSPI_CR_DMAEN_Pos)
#define OCTOSPI_CR_DMAEN OCTOSPI_CR_DMAEN_Msk
/* Turns on the timeout counter whose period is in LPTR. */
#define OCTOSPI_CR_TCEN_Pos (3U)
#define OCTOSPI_CR_TCEN_Msk (0x1UL << OCTOSPI_CR_TCEN_Pos)
#define OCTOSPI_CR_TCEN OCTOSPI_CR_TCEN_Msk
/* Holds the FIFO threshold in bytes minus one. A threshold of 4 is written as 3, giving 3 << 8 =
   0x300; FTF in SR is then judged against 4 bytes. */
#define OCTOSPI_CR_FTHRES_Pos (8U)
#define OCTOSPI_CR_FTHRES_Msk (0x1FUL << OCTOSPI_CR_FTHRES_Pos)
#define OCTOSPI_CR_FTHRES OCTOSPI_CR_FTHRES_Msk
/* The interrupt enables stand 16 bits above their flags in SR: TEIE 16 for TEF 0, TCIE 17 for TCF
   1, FTIE 18 for FTF 2 and SMIE 19 for SMF 3. */
#define OCTOSPI_CR_TEIE_Pos (16U)
#define OCTOSPI_CR_TEIE_Msk (0x1UL << OCTOSPI_CR_TEIE_Pos)
#define OCTOSPI_CR_TEIE OCTOSPI_CR_TEIE_Msk
#define OCTOSPI_CR_TCIE_Pos (17U)
#define OCTOSPI_CR_TCIE_Msk (0x1UL << OCTOSPI_CR_TCIE_Pos)
#define OCTOSPI_CR_TCIE OCTOSPI_CR_TCIE_Msk
#define OCTOSPI_CR_FTIE_Pos (18U)
#define OCTOSPI_CR_FTIE_Msk (0x1UL << OCTOSPI_CR_FTIE_Pos)
#define OCTOSPI_CR_FTIE OCTOSPI_CR_FTIE_Msk
#define OCTOSPI_CR_SMIE_Pos (19U)
#define OCTOSPI_CR_SMIE_Msk (0x1UL << OCTOSPI_CR_SMIE_Pos)
#define OCTOSPI_CR_SMIE OCTOSPI_CR_SMIE_Msk
/* Two-bit mode at bits 28 and 29. Indirect write is 0, so OR-ing it in changes nothing: clear the
   field first, as MODIFY_REG does, or the previous mode stays selected. */
#define OCTOSPI_CR_FMODE_Pos (28U)
#define OCTOSPI_CR_FMODE_Msk (0x3UL << OCTOSPI_CR_FMODE_Pos)
#define OCTOSPI_CR_FMODE OCTOSPI_CR_FMODE_Msk
/* The numbered macros are single bits of the field, not values: FMODE_0 is 0x10000000, FMODE_1 is
   0x20000000, and mode 3 needs both. */
#define OCTOSPI_CR_FMODE_0 (0x1UL << (OCTOSPI_CR_FMODE_Pos + 0U))
#define OCTOSPI_CR_FMODE_1 (0x1UL << (OCTOSPI_CR_FMODE_Pos + 1U))
/* ---- DCR1 ---------------------------------------------------------------------------------- */
#define OCTOSPI_DCR1_CKMODE_Pos (0U)
#define OCTOSPI_DCR1_CKMODE_Msk (0x1UL << OCTOSPI_DCR1_CKMODE_Pos)
#define OCTOSPI_DCR1_CKMODE OCTOSPI_DCR1_CKMODE_Msk
/* Keeps the clock running between commands, whereas it otherwise runs only during a transfer. */
#define OCTOSPI_DCR1_FRCK_Pos (1U)
#define OCTOSPI_DCR1_FRCK_Msk (0x1UL << OCTOSPI_DCR1_FRCK_Pos)
#define OCTOSPI_DCR1_FRCK OCTOSPI_DCR1_FRCK_Msk
#define OCTOSPI_DCR1_DLYBYP_Pos (3U)
#define OCTOSPI_DCR1_DLYBYP_Msk (0x1UL << OCTOSPI_DCR1_DLYBYP_Pos)
#define OCTOSPI_DCR1_DLYBYP OCTOSPI_DCR1_DLYBYP_Msk
/* Minimum chip-select high time between commands, held as clock cycles minus one. The mask covers
   bits 8 to 10, so a shifted value above 7 would spill into bit 11. */
#define OCTOSPI_DCR1_CSHT_Pos (8U)
#define OCTOSPI_DCR1_CSHT_Msk (0x7UL << OCTOSPI_DCR1_CSHT_Pos)
#define OCTOSPI_DCR1_CSHT OCTOSPI_DCR1_CSHT_Msk
#define OCTOSPI_DCR1_CSHT_0 (0x1UL << (OCTOSPI_DCR1_CSHT_Pos + 0U))
#define OCTOSPI_DCR1_CSHT_1 (0x1UL << (OCTOSPI_DCR1_CSHT_Pos + 1U))
#define OCTOSPI_DCR1_CSHT_2 (0x1UL << (OCTOSPI_DCR1_CSHT_Pos + 2U))
/* Holds the exponent minus one, because the size in bytes is 2^(DEVSIZE + 1). An 8 MiB device is
   2^23 bytes, so the field is 22 and the shifted value 0x160000. */
#define OCTOSPI_DCR1_DEVSIZE_Pos (16U)
#define OCTOSPI_DCR1_DEVSIZE_Msk (0x1FUL << OCTOSPI_DCR1_DEVSIZE_Pos)
#define OCTOSPI_DCR1_DEVSIZE OCTOSPI_DCR1_DEVSIZE_Msk
/* Takes one of the OCTOSPI_MTYP_ constants shifted by this position; value 2 becomes 0x02000000,
   the same bit as MTYP_1. */
#define OCTOSPI_DCR1_MTYP_Pos (24U)
#define OCTOSPI_DCR1_MTYP_Msk (0x7UL << OCTOSPI_DCR1_MTYP_Pos)
#define OCTOSPI_DCR1_MTYP OCTOSPI_DCR1_MTYP_Msk
#define OCTOSPI_DCR1_MTYP_0 (0x1UL << (OCTOSPI_DCR1_MTYP_Pos + 0U))
#define OCTOSPI_DCR1_MTYP_1 (0x1UL << (OCTOSPI_DCR1_MTYP_Pos + 1U))
#define OCTOSPI_DCR1_MTYP_2 (0x1UL << (OCTOSPI_DCR1_MTYP_Pos + 2U))
/* ---- DCR2 ---------------------------------------------------------------------------------- */
#define OCTOSPI_DCR2_PRESCALER_Pos (0U)
/* The kernel clock is divided by the field plus one: 0 passes it through, 3 divides by 4 and 255
   by 256. */
#define OCTOSPI_DCR2_PRESCALER_Msk (0xFFUL << OCTOSPI_DCR2_PRESCALER_Pos)
#define OCTOSPI_DCR2_PRESCALER OCTOSPI_DCR2_PRESCALER_Msk
/* Shares DCR2 with the prescaler, so changing either field by plain assignment resets the other to
   zero. */
#define OCTOSPI_DCR2_WRAPSIZE_Pos (16U)
#define OCTOSPI_DCR2_WRAPSIZE_Msk (0x7UL << OCTOSPI_DCR2_WRAPSIZE_Pos)
#define OCTOSPI_DCR2_WRAPSIZE OCTOSPI_DCR2_WRAPSIZE_Msk
#define OCTOSPI_DCR2_WRAPSIZE_0 (0x1UL << (OCTOSPI_DCR2_WRAPSIZE_Pos + 0U))
#define OCTOSPI_DCR2_WRAPSIZE_1 (0x1UL << (OCTOSPI_DCR2_WRAPSIZE_Pos + 1U))
#define OCTOSPI_DCR2_WRAPSIZE_2 (0x1UL << (OCTOSPI_DCR2_WRAPSIZE_Pos + 2U))
/* ---- DCR4 ---------------------------------------------------------------------------------- */
#define OCTOSPI_DCR4_REFRESH_Pos (0U)
/* The field fills the whole register, so it can be assigned without a read first. Zero turns the
   periodic refresh off. */
#define OCTOSPI_DCR4_REFRESH_Msk (0xFFFFFFFFUL << OCTOSPI_DCR4_REFRESH_Pos)
#define OCTOSPI_DCR4_REFRESH OCTOSPI_DCR4_REFRESH_Msk
/* ---- SR ------------------------------------------------------------------------------------ */
#define OCTOSPI_SR_TEF_Pos (0U)
#define OCTOSPI_SR_TEF_Msk (0x1UL << OCTOSPI_SR_TEF_Pos)
#define OCTOSPI_SR_TEF OCTOSPI_SR_TEF_Msk
#define OCTOSPI_SR_TCF_Pos (1U)
#define OCTOSPI_SR_TCF_Msk (0x1UL << OCTOSPI_SR_TCF_Pos)
#define OCTOSPI_SR_TCF OCTOSPI_SR_TCF_Msk
/* Follows the FIFO level against FTHRES and is not latched, which is why FCR has no matching clear
   bit at position 2. It goes away by filling or draining the FIFO. */
#define OCTOSPI_SR_FTF_Pos (2U)
#define OCTOSPI_SR_FTF_Msk (0x1UL << OCTOSPI_SR_FTF_Pos)
#define OCTOSPI_SR_FTF OCTOSPI_SR_FTF_Msk
#define OCTOSPI_SR_SMF_Pos (3U)
#define OCTOSPI_SR_SMF_Msk (0x1UL << OCTOSPI_SR_SMF_Pos)
#define OCTOSPI_SR_SMF OCTOSPI_SR_SMF_Msk
#define OCTOSPI_SR_TOF_Pos (4U)
#define OCTOSPI_SR_TOF_Msk (0x1UL << OCTOSPI_SR_TOF_Pos)
#define OCTOSPI_SR_TOF OCTOSPI_SR_TOF_Msk
/* Stays set while a command is in progress. Wait for it to clear before changing the configuration
   registers for the next command; like FTF it has no clear bit. */
#define OCTOSPI_SR_BUSY_Pos (5U)
#define OCTOSPI_SR_BUSY_Msk (0x1UL << OCTOSPI_SR_BUSY_Pos)
#define OCTOSPI_SR_BUSY OCTOSPI_SR_BUSY_Msk
/* Number of bytes in the FIFO, read as (SR & mask) >> 8. The sixth bit is needed because a full
   32-byte FIFO reads as 32, or 0x2000 in place. */
#define OCTOSPI_SR_FLEVEL_Pos (8U)
#define OCTOSPI_SR_FLEVEL_Msk (0x3FUL << OCTOSPI_SR_FLEVEL_Pos)
#define OCTOSPI_SR_FLEVEL OCTOSPI_SR_FLEVEL_Msk
/* ---- FCR ----------------------------------------------------------------------------------- */
#define OCTOSPI_FCR_CTEF_Pos (0U)
/* Each clear bit has the position of its flag in SR: 0, 1, 3 and 4. Assign the wanted bits
   directly; a zero leaves its flag alone, so no read is needed. */
#define OCTOSPI_FCR_CTEF_Msk (0x1UL << OCTOSPI_FCR_CTEF_Pos)
#define OCTOSPI_FCR_CTEF OCTOSPI_FCR_CTEF_Msk
#define OCTOSPI_FCR_CTCF_Pos (1U)
#define OCTOSPI_FCR_CTCF_Msk (0x1UL << OCTOSPI_FCR_CTCF_Pos)
#define OCTOSPI_FCR_CTCF OCTOSPI_FCR_CTCF_Msk
#define OCTOSPI_FCR_CSMF_Pos (3U)
#define OCTOSPI_FCR_CSMF_Msk (0x1UL << OCTOSPI_FCR_CSMF_Pos)
#define OCTOSPI_FCR_CSMF OCTOSPI_FCR_CSMF_Msk
#define OCTOSPI_FCR_CTOF_Pos (4U)
#define OCTOSPI_FCR_CTOF_Msk (0x1UL << OCTOSPI_FCR_CTOF_Pos)
#define OCTOSPI_FCR_CTOF OCTOSPI_FCR_CTOF_Msk
/* ---- CCR / WCCR ---------------------------------------------------------------------------- */
#define OCTOSPI_CCR_IMODE_Pos (0U)
#define OCTOSPI_CCR_IMODE_Msk (0x7UL << OCTOSPI_CCR_IMODE_Pos)
#define OCTOSPI_CCR_IMODE OCTOSPI_CCR_IMODE_Msk
#define OCTOSPI_CCR_IMODE_0 (0x1UL << (OCTOSPI_CCR_IMODE_Pos + 0U))
#define OCTOSPI_CCR_IMODE_1 (0x1UL << (OCTOSPI_CCR_IMODE_Pos + 1U))
#define OCTOSPI_CCR_IMODE_2 (0x1UL << (OCTOSPI_CCR_IMODE_Pos + 2U))
/* Selects double transfer rate for the instruction. ADDTR, ABDTR and DDTR do the same for their
   phases, always three bits above the start of the mode field. */
#define OCTOSPI_CCR_IDTR_Pos (3U)
#define OCTOSPI_CCR_IDTR_Msk (0x1UL << OCTOSPI_CCR_IDTR_Pos)
#define OCTOSPI_CCR_IDTR OCTOSPI_CCR_IDTR_Msk
/* Sizes are held as bytes minus one, so an 8-bit instruction needs 0 and the field can stay clear. */
#define OCTOSPI_CCR_ISIZE_Pos (4U)
#define OCTOSPI_CCR_ISIZE_Msk (0x3UL << OCTOSPI_CCR_ISIZE_Pos)
#define OCTOSPI_CCR_ISIZE OCTOSPI_CCR_ISIZE_Msk
#define OCTOSPI_CCR_ISIZE_0 (0x1UL << (OCTOSPI_CCR_ISIZE_Pos + 0U))
#define OCTOSPI_CCR_ISIZE_1 (0x1UL << (OCTOSPI_CCR_ISIZE_Pos + 1U))
#define OCTOSPI_CCR_ADMODE_Pos (8U)
#define OCTOSPI_CCR_ADMODE_Msk (0x7UL << OCTOSPI_CCR_ADMODE_Pos)
#define OCTOSPI_CCR_ADMODE OCTOSPI_CCR_ADMODE_Msk
#define OCTOSPI_CCR_ADMODE_0 (0x1UL << (OCTOSPI_CCR_ADMODE_Pos + 0U))
#define OCTOSPI_CCR_ADMODE_1 (0x1UL << (OCTOSPI_CCR_ADMODE_Pos + 1U))
#define OCTOSPI_CCR_ADMODE_2 (0x1UL << (OCTOSPI_CCR_ADMODE_Pos + 2U))
#define OCTOSPI_CCR_ADDTR_Pos (11U)
#define OCTOSPI_CCR_ADDTR_Msk (0x1UL << OCTOSPI_CCR_ADDTR_Pos)
#define OCTOSPI_CCR_ADDTR OCTOSPI_CCR_ADDTR_Msk
/* Bytes minus one as for ISIZE: a 24-bit address is 2, or 0x2000 in place, and a 32-bit one is 3,
   or 0x3000. It has no effect while ADMODE is zero. */
#define OCTOSPI_CCR_ADSIZE_Pos (12U)
#define OCTOSPI_CCR_ADSIZE_Msk (0x3UL << OCTOSPI_CCR_ADSIZE_Pos)
#define OCTOSPI_CCR_ADSIZE OCTOSPI_CCR_ADSIZE_Msk
#define OCTOSPI_CCR_ADSIZE_0 (0x1UL << (OCTOSPI_CCR_ADSIZE_Pos + 0U))
#define OCTOSPI_CCR_ADSIZE_1 (0x1UL << (OCTOSPI_CCR_ADSIZE_Pos + 1U))
#define OCTOSPI_CCR_ABMODE_Pos (16U)
#define OCTOSPI_CCR_ABMODE_Msk (0x7UL << OCTOSPI_CCR_ABMODE_Pos)
#define OCTOSPI_CCR_ABMODE OCTOSPI_CCR_ABMODE_Msk
#define OCTOSPI_CCR_ABMODE_0 (0x1UL << (OCTOSPI_CCR_ABMODE_Pos + 0U))
#define OCTOSPI_CCR_ABMODE_1 (0x1UL << (OCTOSPI_CCR_ABMODE_Pos + 1U))
#define OCTOSPI_CCR_ABMODE_2 (0x1UL << (OCTOSPI_CCR_ABMODE_Pos + 2U))
#define OCTOSPI_CCR_ABDTR_Pos (19U)
#define OCTOSPI_CCR_ABDTR_Msk (0x1UL << OCTOSPI_CCR_ABDTR_Pos)
#define OCTOSPI_CCR_ABDTR OCTOSPI_CCR_ABDTR_Msk
#define OCTOSPI_CCR_ABSIZE_Pos (20U)
#define OCTOSPI_CCR_ABSIZE_Msk (0x3UL << OCTOSPI_CCR_ABSIZE_Pos)
#define OCTOSPI_CCR_ABSIZE OCTOSPI_CCR_ABSIZE_Msk
#define OCTOSPI_CCR_ABSIZE_0 (0x1UL << (OCTOSPI_CCR_ABSIZE_Pos + 0U))
#define OCTOSPI_CCR_ABSIZE_1 (0x1UL << (OCTOSPI_CCR_ABSIZE_Pos + 1U))
/* Data has a mode and a rate but no size field, since its length comes from DLR. */
#define OCTOSPI_CCR_DMODE_Pos (24U)
#define OCTOSPI_CCR_DMODE_Msk (0x7UL << OCTOSPI_CCR_DMODE_Pos)
#define OCTOSPI_CCR_DMODE OCTOSPI_CCR_DMODE_Msk
#define OCTOSPI_CCR_DMODE_0 (0x1UL << (OCTOSPI_CCR_DMODE_Pos + 0U))
#define OCTOSPI_CCR_DMODE_1 (0x1UL << (OCTOSPI_CCR_DMODE_Pos + 1U))
#define OCTOSPI_CCR_DMODE_2 (0x1UL << (OCTOSPI_CCR_DMODE_Pos + 2U))
#define OCTOSPI_CCR_DDTR_Pos (27U)
#define OCTOSPI_CCR_DDTR_Msk (0x1UL << OCTOSPI_CCR_DDTR_Pos)
#define OCTOSPI_CCR_DDTR OCTOSPI_CCR_DDTR_Msk
/* Enables use of the data strobe line. The strobe also has to be routed to the port through DQSEN
   in the port's PCR. */
#define OCTOSPI_CCR_DQSE_Pos (29U)
#define OCTOSPI_CCR_DQSE_Msk (0x1UL << OCTOSPI_CCR_DQSE_Pos)
#define OCTOSPI_CCR_DQSE OCTOSPI_CCR_DQSE_Msk
/* Sends the instruction for the first command only. This suits a device left in a mode that
   expects no repeated instruction; otherwise keep it clear. */
#define OCTOSPI_CCR_SIOO_Pos (31U)
#define OCTOSPI_CCR_SIOO_Msk (0x1UL << OCTOSPI_CCR_SIOO_Pos)
#define OCTOSPI_CCR_SIOO OCTOSPI_CCR_SIOO_Msk
#define OCTOSPI_WCCR_IMODE_Pos (0U)
/* The WCCR fields below sit at the same bits as their CCR namesakes (0, 8, 16, 24 and 29), so a
   phase value shifted for one register fits the other. */
#define OCTOSPI_WCCR_IMODE_Msk (0x7UL << OCTOSPI_WCCR_IMODE_Pos)
#define OCTOSPI_WCCR_IMODE OCTOSPI_WCCR_IMODE_Msk
#define OCTOSPI_WCCR_IMODE_0 (0x1UL << (OCTOSPI_WCCR_IMODE_Pos + 0U))
#define OCTOSPI_WCCR_IMODE_1 (0x1UL << (OCTOSPI_WCCR_IMODE_Pos + 1U))
#define OCTOSPI_WCCR_IMODE_2 (0x1UL << (OCTOSPI_WCCR_IMODE_Pos + 2U))
#define OCTOSPI_WCCR_ADMODE_Pos (8U)
#define OCTOSPI_WCCR_ADMODE_Msk (0x7UL << OCTOSPI_WCCR_ADMODE_Pos)
#define OCTOSPI_WCCR_ADMODE OCTOSPI_WCCR_ADMODE_Msk
#define OCTOSPI_WCCR_ADMODE_0 (0x1UL << (OCTOSPI_WCCR_ADMODE_Pos + 0U))
#define OCTOSPI_WCCR_ADMODE_1 (0x1UL << (OCTOSPI_WCCR_ADMODE_Pos + 1U))
#define OCTOSPI_WCCR_ADMODE_2 (0x1UL << (OCTOSPI_WCCR_ADMODE_Pos + 2U))
#define OCTOSPI_WCCR_ABMODE_Pos (16U)
#define OCTOSPI_WCCR_ABMODE_Msk (0x7UL << OCTOSPI_WCCR_ABMODE_Pos)
#define OCTOSPI_WCCR_ABMODE OCTOSPI_WCCR_ABMODE_Msk
#define OCTOSPI_WCCR_ABMODE_0 (0x1UL << (OCTOSPI_WCCR_ABMODE_Pos + 0U))
#define OCTOSPI_WCCR_ABMODE_1 (0x1UL << (OCTOSPI_WCCR_ABMODE_Pos + 1U))
#define OCTOSPI_WCCR_ABMODE_2 (0x1UL << (OCTOSPI_WCCR_ABMODE_Pos + 2U))
#define OCTOSPI_WCCR_DMODE_Pos (24U)
#define OCTOSPI_WCCR_DMODE_Msk (0x7UL << OCTOSPI_WCCR_DMODE_Pos)
#define OCTOSPI_WCCR_DMODE OCTOSPI_WCCR_DMODE_Msk
#define OCTOSPI_WCCR_DMODE_0 (0x1UL << (OCTOSPI_WCCR_DMODE_Pos + 0U))
#define OCTOSPI_WCCR_DMODE_1 (0x1UL << (OCTOSPI_WCCR_DMODE_Pos + 1U))
#define OCTOSPI_WCCR_DMODE_2 (0x1UL << (OCTOSPI_WCCR_DMODE_Pos + 2U))
/* Separate from the DQSE bit of CCR, so strobe use for memory-mapped writes is chosen
   independently of reads. */
#define OCTOSPI_WCCR_DQSE_Pos (29U)
#define OCTOSPI_WCCR_DQSE_Msk (0x1UL << OCTOSPI_WCCR_DQSE_Pos)
#define OCTOSPI_WCCR_DQSE OCTOSPI_WCCR_DQSE_Msk
/* ---- OCTOSPIM PCR -------------------------------------------------------------------------- */
#define OCTOSPIM_PCR_CLKEN_Pos (0U)
/* Each signal group pairs an enable bit with a source field directly above it. Clock, chip select
   and low data lines enabled with all sources zero give 0x1 + 0x100 + 0x10000 = 0x00010101, which
   selects OCTOSPI1 for each. */
#define OCTOSPIM_PCR_CLKEN_Msk (0x1UL << OCTOSPIM_PCR_CLKEN_Pos)
#define OCTOSPIM_PCR_CLKEN OCTOSPIM_PCR_CLKEN_Msk
#define OCTOSPIM_PCR_CLKSRC_Pos (1U)
#define OCTOSPIM_PCR_CLKSRC_Msk (0x1UL << OCTOSPIM_PCR_CLKSRC_Pos)
#define OCTOSPIM_PCR_CLKSRC OCTOSPIM_PCR_CLKSRC_Msk
#define OCTOSPIM_PCR_DQSEN_Pos (4U)
#define OCTOSPIM_PCR_DQSEN_Msk (0x1UL << OCTOSPIM_PCR_DQSEN_Pos)
#define OCTOSPIM_PCR_DQSEN OCTOSPIM_PCR_DQSEN_Msk
#define OCTOSPIM_PCR_DQSSRC_Pos (5U)
#define OCTOSPIM_PCR_DQSSRC_Msk (0x1UL << OCTOSPIM_PCR_DQSSRC_Pos)
#define OCTOSPIM_PCR_DQSSRC OCTOSPIM_PCR_DQSSRC_Msk
#define OCTOSPIM_PCR_NCSEN_Pos (8U)
#define OCTOSPIM_PCR_NCSEN_Msk (0x1UL << OCTOSPIM_PCR_NCSEN_Pos)
#define OCTOSPIM_PCR_NCSEN OCTOSPIM_PCR_NCSEN_Msk
#define OCTOSPIM_PCR_NCSSRC_Pos (9U)
#define OCTOSPIM_PCR_NCSSRC_Msk (0x1UL << OCTOSPIM_PCR_NCSSRC_Pos)
#define OCTOSPIM_PCR_NCSSRC OCTOSPIM_PCR_NCSSRC_Msk
/* Enables the port's lower four data lines. One- and two-line transfers need only this group, so
   IOHEN may stay clear for them. */
#define OCTOSPIM_PCR_IOLEN_Pos (16U)
#define OCTOSPIM_PCR_IOLEN_Msk (0x1UL << OCTOSPIM_PCR_IOLEN_Pos)
#define OCTOSPIM_PCR_IOLEN OCTOSPIM_PCR_IOLEN_Msk
/* Two bits wide, unlike the clock, strobe and chip-select sources, because it chooses both the
   controller and which half of its data lines is used. */
#define OCTOSPIM_PCR_IOLSRC_Pos (17U)
#define OCTOSPIM_PCR_IOLSRC_Msk (0x3UL << OCTOSPIM_PCR_IOLSRC_Pos)
#define OCTOSPIM_PCR_IOLSRC OCTOSPIM_PCR_IOLSRC_Msk
#define OCTOSPIM_PCR_IOLSRC_0 (0x1UL << (OCTOSPIM_PCR_IOLSRC_Pos + 0U))
#define OCTOSPIM_PCR_IOLSRC_1 (0x1UL << (OCTOSPIM_PCR_IOLSRC_Pos + 1U))
#define OCTOSPIM_PCR_IOHEN_Pos (24U)
#define OCTOSPIM_PCR_IOHEN_Msk (0x1UL << OCTOSPIM_PCR_IOHEN_Pos)
#define OCTOSPIM_PCR_IOHEN OCTOSPIM_PCR_IOHEN_Msk
/* Same layout as IOLSRC, 8 bits higher. To carry OCTOSPI1's upper four lines on the port's upper
   pins the source is 1, which is IOHSRC_0 or 0x02000000; leaving it 0 selects the lower four. */
#define OCTOSPIM_PCR_IOHSRC_Pos (25U)
#define OCTOSPIM_PCR_IOHSRC_Msk (0x3UL << OCTOSPIM_PCR_IOHSRC_Pos)
#define OCTOSPIM_PCR_IOHSRC OCTOSPIM_PCR_IOHSRC_Msk
#define OCTOSPIM_PCR_IOHSRC_0 (0x1UL << (OCTOSPIM_PCR_IOHSRC_Pos + 0U))
#define OCTOSPIM_PCR_IOHSRC_1 (0x1UL << (OCTOSPIM_PCR_IOHSRC_Pos + 1U))

/* Functional modes (FMODE) and line counts of a phase (xMODE). */
#define OCTOSPI_FMODE_INDIRECT_WRITE 0x0U
/* Leaves the phase out of the command altogether. As it is zero, it takes effect only if the old
   mode bits are cleared. */
#define OCTOSPI_PHASE_NONE 0x0U
#define OCTOSPI_PHASE_1_LINE 0x1U
/* The value equals the line count only up to here: the encoding goes on with 3 for four lines, so
   do not shift a raw line count into a mode field. */
#define OCTOSPI_PHASE_2_LINES 0x2U
/* Memory types (MTYP). */
#define OCTOSPI_MTYP_MICRON 0x0U
#define OCTOSPI_MTYP_MACRONIX 0x1U
/* Like the other type constants this is unshifted and must be moved to OCTOSPI_DCR1_MTYP_Pos
   before it is written to DCR1. */
#define OCTOSPI_MTYP_STANDARD 0x2U

#ifdef __cplusplus
extern "C" {
#endif

/** Writes one byte to the data register (a byte access queues one byte; a word access four). */
static inline void OCTOSPI_WriteData8(OCTOSPI_TypeDef* OCTOSPIx, uint8_t data) {
#if defined(DOLV_SIMULATED_CHIP)
    ::dolv::chip::bus_write(&OCTOSPIx->DR, 1, data);
#else
    *((volatile uint8_t*)&OCTOSPIx->DR) = data;
#endif
}

#ifdef __cplusplus
}
#endif
