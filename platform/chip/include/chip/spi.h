/**
 * @file spi.h
 * Serial peripheral interfaces (SPI1, SPI2): the register block, the instance and the fields this
 * firmware uses, as the chip's reference manual names them.
 */
#pragma once

#include <stdint.h>

#include "chip/memory_map.h"
#include "chip/reg.h"

/* Lays out the registers of an SPI instance as a C struct and gives the position and mask of each
   field, so that driver code can configure and run transfers by plain register access. A transfer
   starts with CFG1, CFG2 and TSIZE, then SPE and CSTART in CR1. Data moves through TXDR and RXDR
   while SR reports progress, and flags that latch are cleared through IFCR. The member order and
   the reserved gaps fix every offset, so a member added, removed or resized shifts all the
   registers after it. */
typedef struct {
    __IO_REG32 CR1;        /* 0x00 control 1 */
    __IO_REG32 CR2;        /* 0x04 control 2 (TSIZE) */
    __IO_REG32 CFG1;       /* 0x08 configuration 1 (written only while SPE = 0) */
    __IO_REG32 CFG2;       /* 0x0C configuration 2 (written only while SPE = 0) */
    __IO_REG32 IER;        /* 0x10 interrupt enable */
    __IO_REG32 SR;         /* 0x14 status (read only) */
    __IO_REG32 IFCR;       /* 0x18 interrupt and status flags clear (write 1 to clear) */
    __IO_REG32 AUTOCR;     /* 0x1C autonomous mode control */
    /* The member is 32 bits wide, so a byte write needs the address cast to a volatile uint8_t
       pointer. Assigning to the member directly makes a word access, which with 8-bit frames
       queues four of them. */
    __IO_REG32 TXDR;       /* 0x20 transmit data (a byte write queues one 8-bit frame) */
    /* Three words of padding fill 12 bytes, which carries the layout from 0x24 to RXDR at 0x30. */
    uint32_t RESERVED1[3]; /* 0x24 - 0x2C */
    /* The access width matters here as it does for TXDR: with 8-bit frames a byte read takes one
       frame from the FIFO and a word read takes four. */
    __IO_REG32 RXDR;       /* 0x30 receive data */
    uint32_t RESERVED2[3]; /* 0x34 - 0x3C */
    __IO_REG32 CRCPOLY;    /* 0x40 polynomial */
    __IO_REG32 TXCRC;      /* 0x44 transmitter CRC */
    __IO_REG32 RXCRC;      /* 0x48 receiver CRC */
    __IO_REG32 UDRDR;      /* 0x4C underrun data */
} SPI_TypeDef;

/* Both instances share one type, so a driver can take an SPI_TypeDef pointer and serve either of
   them. */
#define SPI1 ((SPI_TypeDef*)SPI1_BASE)
#define SPI2 ((SPI_TypeDef*)SPI2_BASE)

/* ---- CR1 ----------------------------------------------------------------------------------- */
#define SPI_CR1_SPE_Pos (0U)
/* Each field follows this pattern: _Pos is the shift, _Msk the mask already shifted into place,
   and the bare name equals the mask. To change a multi-bit field, clear its mask first and then OR
   in the value shifted by _Pos, or old bits remain. */
#define SPI_CR1_SPE_Msk (0x1UL << SPI_CR1_SPE_Pos)
#define SPI_CR1_SPE SPI_CR1_SPE_Msk
#define SPI_CR1_MASRX_Pos (8U)
#define SPI_CR1_MASRX_Msk (0x1UL << SPI_CR1_MASRX_Pos)
#define SPI_CR1_MASRX SPI_CR1_MASRX_Msk
#define SPI_CR1_CSTART_Pos (9U)
/* Starts the master's transfer and takes effect only once SPE is set, so the two bits are written
   in that order. */
#define SPI_CR1_CSTART_Msk (0x1UL << SPI_CR1_CSTART_Pos)
#define SPI_CR1_CSTART SPI_CR1_CSTART_Msk
#define SPI_CR1_CSUSP_Pos (10U)
/* Asks a running master to stop after the current frame; SUSP in SR then shows that it has
   stopped. */
#define SPI_CR1_CSUSP_Msk (0x1UL << SPI_CR1_CSUSP_Pos)
#define SPI_CR1_CSUSP SPI_CR1_CSUSP_Msk
#define SPI_CR1_HDDIR_Pos (11U)
#define SPI_CR1_HDDIR_Msk (0x1UL << SPI_CR1_HDDIR_Pos)
#define SPI_CR1_HDDIR SPI_CR1_HDDIR_Msk
#define SPI_CR1_SSI_Pos (12U)
/* Stands in for the select pin while SSM in CFG2 is set. With the default active-low polarity, a
   master needs it at 1, since a 0 looks like another master selecting this one and raises MODF. */
#define SPI_CR1_SSI_Msk (0x1UL << SPI_CR1_SSI_Pos)
#define SPI_CR1_SSI SPI_CR1_SSI_Msk
#define SPI_CR1_CRC33_17_Pos (13U)
#define SPI_CR1_CRC33_17_Msk (0x1UL << SPI_CR1_CRC33_17_Pos)
#define SPI_CR1_CRC33_17 SPI_CR1_CRC33_17_Msk
#define SPI_CR1_RCRCINI_Pos (14U)
#define SPI_CR1_RCRCINI_Msk (0x1UL << SPI_CR1_RCRCINI_Pos)
#define SPI_CR1_RCRCINI SPI_CR1_RCRCINI_Msk
#define SPI_CR1_TCRCINI_Pos (15U)
#define SPI_CR1_TCRCINI_Msk (0x1UL << SPI_CR1_TCRCINI_Pos)
#define SPI_CR1_TCRCINI SPI_CR1_TCRCINI_Msk
#define SPI_CR1_IOLOCK_Pos (16U)
/* Write-protects CFG2, so it is set only after the pin and mode settings there are final. */
#define SPI_CR1_IOLOCK_Msk (0x1UL << SPI_CR1_IOLOCK_Pos)
#define SPI_CR1_IOLOCK SPI_CR1_IOLOCK_Msk

/* ---- CR2 ----------------------------------------------------------------------------------- */
#define SPI_CR2_TSIZE_Pos (0U)
/* Counts frames, not bytes, up to 65535 per transfer. Zero means a transfer of no set length, for
   which EOT does not mark an end. */
#define SPI_CR2_TSIZE_Msk (0xFFFFUL << SPI_CR2_TSIZE_Pos)
#define SPI_CR2_TSIZE SPI_CR2_TSIZE_Msk

/* ---- CFG1 ---------------------------------------------------------------------------------- */
#define SPI_CFG1_DSIZE_Pos (0U)
/* Holds the frame length minus one: 8-bit frames are written as 7, and 31 gives 32 bits. */
#define SPI_CFG1_DSIZE_Msk (0x1FUL << SPI_CFG1_DSIZE_Pos)
#define SPI_CFG1_DSIZE SPI_CFG1_DSIZE_Msk
#define SPI_CFG1_FTHLV_Pos (5U)
/* Holds the number of frames in a FIFO packet minus one, so 0 makes RXP and TXP signal for single
   frames. */
#define SPI_CFG1_FTHLV_Msk (0xFUL << SPI_CFG1_FTHLV_Pos)
#define SPI_CFG1_FTHLV SPI_CFG1_FTHLV_Msk
#define SPI_CFG1_UDRCFG_Pos (9U)
#define SPI_CFG1_UDRCFG_Msk (0x1UL << SPI_CFG1_UDRCFG_Pos)
#define SPI_CFG1_UDRCFG SPI_CFG1_UDRCFG_Msk
#define SPI_CFG1_RXDMAEN_Pos (14U)
#define SPI_CFG1_RXDMAEN_Msk (0x1UL << SPI_CFG1_RXDMAEN_Pos)
#define SPI_CFG1_RXDMAEN SPI_CFG1_RXDMAEN_Msk
#define SPI_CFG1_TXDMAEN_Pos (15U)
#define SPI_CFG1_TXDMAEN_Msk (0x1UL << SPI_CFG1_TXDMAEN_Pos)
#define SPI_CFG1_TXDMAEN SPI_CFG1_TXDMAEN_Msk
#define SPI_CFG1_CRCSIZE_Pos (16U)
/* Also stored minus one: an 8-bit CRC is 7, which shifted by 16 gives 0x00070000. */
#define SPI_CFG1_CRCSIZE_Msk (0x1FUL << SPI_CFG1_CRCSIZE_Pos)
#define SPI_CFG1_CRCSIZE SPI_CFG1_CRCSIZE_Msk
#define SPI_CFG1_CRCEN_Pos (22U)
#define SPI_CFG1_CRCEN_Msk (0x1UL << SPI_CFG1_CRCEN_Pos)
#define SPI_CFG1_CRCEN SPI_CFG1_CRCEN_Msk
#define SPI_CFG1_MBR_Pos (28U)
/* Divides the kernel clock by 2 to the power of the value plus one: 0 gives 2, 2 gives 8 and 7
   gives 256. */
#define SPI_CFG1_MBR_Msk (0x7UL << SPI_CFG1_MBR_Pos)
#define SPI_CFG1_MBR SPI_CFG1_MBR_Msk
#define SPI_CFG1_BPASS_Pos (31U)
#define SPI_CFG1_BPASS_Msk (0x1UL << SPI_CFG1_BPASS_Pos)
#define SPI_CFG1_BPASS SPI_CFG1_BPASS_Msk

/* ---- CFG2 ---------------------------------------------------------------------------------- */
#define SPI_CFG2_MSSI_Pos (0U)
#define SPI_CFG2_MSSI_Msk (0xFUL << SPI_CFG2_MSSI_Pos)
#define SPI_CFG2_MSSI SPI_CFG2_MSSI_Msk
#define SPI_CFG2_MIDI_Pos (4U)
#define SPI_CFG2_MIDI_Msk (0xFUL << SPI_CFG2_MIDI_Pos)
#define SPI_CFG2_MIDI SPI_CFG2_MIDI_Msk
#define SPI_CFG2_RDIOM_Pos (13U)
#define SPI_CFG2_RDIOM_Msk (0x1UL << SPI_CFG2_RDIOM_Pos)
#define SPI_CFG2_RDIOM SPI_CFG2_RDIOM_Msk
#define SPI_CFG2_RDIOP_Pos (14U)
#define SPI_CFG2_RDIOP_Msk (0x1UL << SPI_CFG2_RDIOP_Pos)
#define SPI_CFG2_RDIOP SPI_CFG2_RDIOP_Msk
#define SPI_CFG2_IOSWP_Pos (15U)
#define SPI_CFG2_IOSWP_Msk (0x1UL << SPI_CFG2_IOSWP_Pos)
#define SPI_CFG2_IOSWP SPI_CFG2_IOSWP_Msk
#define SPI_CFG2_COMM_Pos (17U)
/* Selects the direction: 0 full duplex, 1 transmit only, 2 receive only, 3 half duplex, where
   HDDIR in CR1 then picks the direction. */
#define SPI_CFG2_COMM_Msk (0x3UL << SPI_CFG2_COMM_Pos)
#define SPI_CFG2_COMM SPI_CFG2_COMM_Msk
#define SPI_CFG2_SP_Pos (19U)
#define SPI_CFG2_SP_Msk (0x7UL << SPI_CFG2_SP_Pos)
#define SPI_CFG2_SP SPI_CFG2_SP_Msk
#define SPI_CFG2_MASTER_Pos (22U)
#define SPI_CFG2_MASTER_Msk (0x1UL << SPI_CFG2_MASTER_Pos)
#define SPI_CFG2_MASTER SPI_CFG2_MASTER_Msk
#define SPI_CFG2_LSBFRST_Pos (23U)
#define SPI_CFG2_LSBFRST_Msk (0x1UL << SPI_CFG2_LSBFRST_Pos)
#define SPI_CFG2_LSBFRST SPI_CFG2_LSBFRST_Msk
#define SPI_CFG2_CPHA_Pos (24U)
/* Together with CPOL this forms the usual SPI mode number, CPOL being the high bit: mode 3 sets
   both, 0x03000000. */
#define SPI_CFG2_CPHA_Msk (0x1UL << SPI_CFG2_CPHA_Pos)
#define SPI_CFG2_CPHA SPI_CFG2_CPHA_Msk
#define SPI_CFG2_CPOL_Pos (25U)
#define SPI_CFG2_CPOL_Msk (0x1UL << SPI_CFG2_CPOL_Pos)
#define SPI_CFG2_CPOL SPI_CFG2_CPOL_Msk
#define SPI_CFG2_SSM_Pos (26U)
#define SPI_CFG2_SSM_Msk (0x1UL << SPI_CFG2_SSM_Pos)
#define SPI_CFG2_SSM SPI_CFG2_SSM_Msk
#define SPI_CFG2_SSIOP_Pos (28U)
#define SPI_CFG2_SSIOP_Msk (0x1UL << SPI_CFG2_SSIOP_Pos)
#define SPI_CFG2_SSIOP SPI_CFG2_SSIOP_Msk
#define SPI_CFG2_SSOE_Pos (29U)
#define SPI_CFG2_SSOE_Msk (0x1UL << SPI_CFG2_SSOE_Pos)
#define SPI_CFG2_SSOE SPI_CFG2_SSOE_Msk
#define SPI_CFG2_SSOM_Pos (30U)
#define SPI_CFG2_SSOM_Msk (0x1UL << SPI_CFG2_SSOM_Pos)
#define SPI_CFG2_SSOM SPI_CFG2_SSOM_Msk
#define SPI_CFG2_AFCNTR_Pos (31U)
/* Keeps the peripheral driving its pins while SPE is 0, so the clock line does not float between
   transfers. */
#define SPI_CFG2_AFCNTR_Msk (0x1UL << SPI_CFG2_AFCNTR_Pos)
#define SPI_CFG2_AFCNTR SPI_CFG2_AFCNTR_Msk
/* The single bits of COMM, already shifted: 0x00020000 for transmit only and 0x00040000 for
   receive only. Both together select half duplex. */
#define SPI_CFG2_COMM_0 (0x1UL << SPI_CFG2_COMM_Pos)
#define SPI_CFG2_COMM_1 (0x2UL << SPI_CFG2_COMM_Pos)

/* ---- IER ----------------------------------------------------------------------------------- */
#define SPI_IER_RXPIE_Pos (0U)
/* The enable bits 0 to 9 sit at the positions of their SR flags, so SR masked with IER leaves the
   enabled events among them. */
#define SPI_IER_RXPIE_Msk (0x1UL << SPI_IER_RXPIE_Pos)
#define SPI_IER_RXPIE SPI_IER_RXPIE_Msk
#define SPI_IER_TXPIE_Pos (1U)
#define SPI_IER_TXPIE_Msk (0x1UL << SPI_IER_TXPIE_Pos)
#define SPI_IER_TXPIE SPI_IER_TXPIE_Msk
#define SPI_IER_DXPIE_Pos (2U)
#define SPI_IER_DXPIE_Msk (0x1UL << SPI_IER_DXPIE_Pos)
#define SPI_IER_DXPIE SPI_IER_DXPIE_Msk
#define SPI_IER_EOTIE_Pos (3U)
/* Also enables the interrupt for SUSP and TXC, which have no enable bit of their own; masking SR
   with IER would therefore drop those two. */
#define SPI_IER_EOTIE_Msk (0x1UL << SPI_IER_EOTIE_Pos)
#define SPI_IER_EOTIE SPI_IER_EOTIE_Msk
#define SPI_IER_TXTFIE_Pos (4U)
#define SPI_IER_TXTFIE_Msk (0x1UL << SPI_IER_TXTFIE_Pos)
#define SPI_IER_TXTFIE SPI_IER_TXTFIE_Msk
#define SPI_IER_UDRIE_Pos (5U)
#define SPI_IER_UDRIE_Msk (0x1UL << SPI_IER_UDRIE_Pos)
#define SPI_IER_UDRIE SPI_IER_UDRIE_Msk
#define SPI_IER_OVRIE_Pos (6U)
#define SPI_IER_OVRIE_Msk (0x1UL << SPI_IER_OVRIE_Pos)
#define SPI_IER_OVRIE SPI_IER_OVRIE_Msk
#define SPI_IER_CRCEIE_Pos (7U)
#define SPI_IER_CRCEIE_Msk (0x1UL << SPI_IER_CRCEIE_Pos)
#define SPI_IER_CRCEIE SPI_IER_CRCEIE_Msk
#define SPI_IER_TIFREIE_Pos (8U)
#define SPI_IER_TIFREIE_Msk (0x1UL << SPI_IER_TIFREIE_Pos)
#define SPI_IER_TIFREIE SPI_IER_TIFREIE_Msk
#define SPI_IER_MODFIE_Pos (9U)
#define SPI_IER_MODFIE_Msk (0x1UL << SPI_IER_MODFIE_Pos)
#define SPI_IER_MODFIE SPI_IER_MODFIE_Msk

/* ---- SR ------------------------------------------------------------------------------------ */
#define SPI_SR_RXP_Pos (0U)
/* Follows the FIFO level and has no clear bit: it drops once reading leaves less than a full
   packet. */
#define SPI_SR_RXP_Msk (0x1UL << SPI_SR_RXP_Pos)
#define SPI_SR_RXP SPI_SR_RXP_Msk
#define SPI_SR_TXP_Pos (1U)
#define SPI_SR_TXP_Msk (0x1UL << SPI_SR_TXP_Pos)
#define SPI_SR_TXP SPI_SR_TXP_Msk
#define SPI_SR_DXP_Pos (2U)
#define SPI_SR_DXP_Msk (0x1UL << SPI_SR_DXP_Pos)
#define SPI_SR_DXP SPI_SR_DXP_Msk
#define SPI_SR_EOT_Pos (3U)
#define SPI_SR_EOT_Msk (0x1UL << SPI_SR_EOT_Pos)
#define SPI_SR_EOT SPI_SR_EOT_Msk
#define SPI_SR_TXTF_Pos (4U)
#define SPI_SR_TXTF_Msk (0x1UL << SPI_SR_TXTF_Pos)
#define SPI_SR_TXTF SPI_SR_TXTF_Msk
#define SPI_SR_UDR_Pos (5U)
#define SPI_SR_UDR_Msk (0x1UL << SPI_SR_UDR_Pos)
#define SPI_SR_UDR SPI_SR_UDR_Msk
#define SPI_SR_OVR_Pos (6U)
#define SPI_SR_OVR_Msk (0x1UL << SPI_SR_OVR_Pos)
#define SPI_SR_OVR SPI_SR_OVR_Msk
#define SPI_SR_CRCE_Pos (7U)
#define SPI_SR_CRCE_Msk (0x1UL << SPI_SR_CRCE_Pos)
#define SPI_SR_CRCE SPI_SR_CRCE_Msk
#define SPI_SR_TIFRE_Pos (8U)
#define SPI_SR_TIFRE_Msk (0x1UL << SPI_SR_TIFRE_Pos)
#define SPI_SR_TIFRE SPI_SR_TIFRE_Msk
#define SPI_SR_MODF_Pos (9U)
#define SPI_SR_MODF_Msk (0x1UL << SPI_SR_MODF_Pos)
#define SPI_SR_MODF SPI_SR_MODF_Msk
#define SPI_SR_SUSP_Pos (11U)
#define SPI_SR_SUSP_Msk (0x1UL << SPI_SR_SUSP_Pos)
#define SPI_SR_SUSP SPI_SR_SUSP_Msk
#define SPI_SR_TXC_Pos (12U)
/* With TSIZE at 0 this is the flag that tells when the last frame has left the shifter, because
   EOT is of no use there. */
#define SPI_SR_TXC_Msk (0x1UL << SPI_SR_TXC_Pos)
#define SPI_SR_TXC SPI_SR_TXC_Msk
#define SPI_SR_RXPLVL_Pos (13U)
/* Counts the frames left over, 0 to 3, that do not fill a 32-bit word; read with RXWNE, it shows
   what remains when the tail is shorter than a packet. */
#define SPI_SR_RXPLVL_Msk (0x3UL << SPI_SR_RXPLVL_Pos)
#define SPI_SR_RXPLVL SPI_SR_RXPLVL_Msk
#define SPI_SR_RXWNE_Pos (15U)
#define SPI_SR_RXWNE_Msk (0x1UL << SPI_SR_RXWNE_Pos)
#define SPI_SR_RXWNE SPI_SR_RXWNE_Msk
#define SPI_SR_CTSIZE_Pos (16U)
/* Frames still to go in the current transfer, in the upper half of SR: a reading of 0x00050002
   means five left, with TXP set. */
#define SPI_SR_CTSIZE_Msk (0xFFFFUL << SPI_SR_CTSIZE_Pos)
#define SPI_SR_CTSIZE SPI_SR_CTSIZE_Msk

/* ---- IFCR ---------------------------------------------------------------------------------- */
#define SPI_IFCR_EOTC_Pos (3U)
/* Clear bits share the positions of their SR flags. Write just the wanted bits with a plain
   assignment, as zeros leave the other flags alone. */
#define SPI_IFCR_EOTC_Msk (0x1UL << SPI_IFCR_EOTC_Pos)
#define SPI_IFCR_EOTC SPI_IFCR_EOTC_Msk
#define SPI_IFCR_TXTFC_Pos (4U)
#define SPI_IFCR_TXTFC_Msk (0x1UL << SPI_IFCR_TXTFC_Pos)
#define SPI_IFCR_TXTFC SPI_IFCR_TXTFC_Msk
#define SPI_IFCR_UDRC_Pos (5U)
#define SPI_IFCR_UDRC_Msk (0x1UL << SPI_IFCR_UDRC_Pos)
#define SPI_IFCR_UDRC SPI_IFCR_UDRC_Msk
#define SPI_IFCR_OVRC_Pos (6U)
#define SPI_IFCR_OVRC_Msk (0x1UL << SPI_IFCR_OVRC_Pos)
#define SPI_IFCR_OVRC SPI_IFCR_OVRC_Msk
#define SPI_IFCR_CRCEC_Pos (7U)
#define SPI_IFCR_CRCEC_Msk (0x1UL << SPI_IFCR_CRCEC_Pos)
#define SPI_IFCR_CRCEC SPI_IFCR_CRCEC_Msk
#define SPI_IFCR_TIFREC_Pos (8U)
#define SPI_IFCR_TIFREC_Msk (0x1UL << SPI_IFCR_TIFREC_Pos)
#define SPI_IFCR_TIFREC SPI_IFCR_TIFREC_Msk
#define SPI_IFCR_MODFC_Pos (9U)
#define SPI_IFCR_MODFC_Msk (0x1UL << SPI_IFCR_MODFC_Pos)
#define SPI_IFCR_MODFC SPI_IFCR_MODFC_Msk
#define SPI_IFCR_SUSPC_Pos (11U)
#define SPI_IFCR_SUSPC_Msk (0x1UL << SPI_IFCR_SUSPC_Pos)
#define SPI_IFCR_SUSPC SPI_IFCR_SUSPC_Msk

/* ---- CRCPOLY ------------------------------------------------------------------------------- */
#define SPI_CRCPOLY_CRCPOLY_Pos (0U)
/* The polynomial is written with its leading term, so the 8-bit x^8 + x^2 + x + 1 is 0x107 and
   needs one bit more than the CRC size. At the full 32 or 16 bits that term does not fit, which is
   where CRC33_17 comes in. */
#define SPI_CRCPOLY_CRCPOLY_Msk (0xFFFFFFFFUL << SPI_CRCPOLY_CRCPOLY_Pos)
#define SPI_CRCPOLY_CRCPOLY SPI_CRCPOLY_CRCPOLY_Msk
