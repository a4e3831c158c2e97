/**
 * @file usb_otg.h
 * The USB OTG high-speed controller's global registers (the part this firmware programs), as
 * the chip's reference manual names them.
 */
#pragma once

#include <stdint.h>

#include "chip/memory_map.h"
#include "chip/reg.h"

typedef struct {
    __IO_REG32 GOTGCTL;  /* 0x000 control and status */
    __IO_REG32 GOTGINT;  /* 0x004 interrupt */
    __IO_REG32 GAHBCFG;  /* 0x008 AHB configuration */
    __IO_REG32 GUSBCFG;  /* 0x00C USB configuration */
    __IO_REG32 GRSTCTL;  /* 0x010 reset */
    __IO_REG32 GINTSTS;  /* 0x014 core interrupt */
    __IO_REG32 GINTMSK;  /* 0x018 interrupt mask */
    __IO_REG32 GRXSTSR;  /* 0x01C receive status debug read */
    __IO_REG32 GRXSTSP;  /* 0x020 receive status read and pop */
    __IO_REG32 GRXFSIZ;  /* 0x024 receive FIFO size */
    __IO_REG32 DIEPTXF0_HNPTXFSIZ; /* 0x028 endpoint 0 transmit FIFO size */
    __IO_REG32 HNPTXSTS; /* 0x02C non-periodic transmit FIFO status */
    uint32_t RESERVED0[2]; /* 0x030 - 0x034 */
    __IO_REG32 GCCFG;    /* 0x038 general core configuration */
    __IO_REG32 CID;      /* 0x03C core identifier */
} USB_OTG_GlobalTypeDef;

#define USB_OTG_HS ((USB_OTG_GlobalTypeDef*)USB_OTG_HS_BASE)

#define USB_OTG_GOTGCTL_VBVALOEN_Pos 2U
#define USB_OTG_GOTGCTL_VBVALOEN_Msk (0x1UL << USB_OTG_GOTGCTL_VBVALOEN_Pos)
#define USB_OTG_GOTGCTL_VBVALOEN USB_OTG_GOTGCTL_VBVALOEN_Msk
#define USB_OTG_GOTGCTL_VBVALOVAL_Pos 3U
#define USB_OTG_GOTGCTL_VBVALOVAL_Msk (0x1UL << USB_OTG_GOTGCTL_VBVALOVAL_Pos)
#define USB_OTG_GOTGCTL_VBVALOVAL USB_OTG_GOTGCTL_VBVALOVAL_Msk
#define USB_OTG_GOTGCTL_BVALOEN_Pos 6U
#define USB_OTG_GOTGCTL_BVALOEN_Msk (0x1UL << USB_OTG_GOTGCTL_BVALOEN_Pos)
#define USB_OTG_GOTGCTL_BVALOEN USB_OTG_GOTGCTL_BVALOEN_Msk /* B-peripheral valid override */
#define USB_OTG_GOTGCTL_BVALOVAL_Pos 7U
#define USB_OTG_GOTGCTL_BVALOVAL_Msk (0x1UL << USB_OTG_GOTGCTL_BVALOVAL_Pos)
#define USB_OTG_GOTGCTL_BVALOVAL USB_OTG_GOTGCTL_BVALOVAL_Msk /* its value */

#define USB_OTG_GCCFG_PWRDWN_Pos 16U
#define USB_OTG_GCCFG_PWRDWN_Msk (0x1UL << USB_OTG_GCCFG_PWRDWN_Pos)
#define USB_OTG_GCCFG_PWRDWN USB_OTG_GCCFG_PWRDWN_Msk
#define USB_OTG_GCCFG_VBDEN_Pos 21U
#define USB_OTG_GCCFG_VBDEN_Msk (0x1UL << USB_OTG_GCCFG_VBDEN_Pos)
#define USB_OTG_GCCFG_VBDEN USB_OTG_GCCFG_VBDEN_Msk /* VBUS detection */
