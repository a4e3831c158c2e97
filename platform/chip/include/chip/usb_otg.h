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

/* Device mode: the device registers at 0x800, IN endpoint n at 0x900 + 0x20 n, OUT endpoint n at
 * 0xB00 + 0x20 n, the power and clock gating register at 0xE00. */
typedef struct {
    __IO_REG32 DCFG;     /* 0x800 configuration */
    __IO_REG32 DCTL;     /* 0x804 control */
    __IO_REG32 DSTS;     /* 0x808 status */
    uint32_t RESERVED0C; /* 0x80C */
    __IO_REG32 DIEPMSK;  /* 0x810 IN endpoint common interrupt mask */
    __IO_REG32 DOEPMSK;  /* 0x814 OUT endpoint common interrupt mask */
    __IO_REG32 DAINT;    /* 0x818 all endpoints interrupt */
    __IO_REG32 DAINTMSK; /* 0x81C all endpoints interrupt mask */
} USB_OTG_DeviceTypeDef;

typedef struct {
    __IO_REG32 DIEPCTL;  /* 0x00 control */
    uint32_t RESERVED04;
    __IO_REG32 DIEPINT;  /* 0x08 interrupt */
    uint32_t RESERVED0C;
    __IO_REG32 DIEPTSIZ; /* 0x10 transfer size */
    __IO_REG32 DIEPDMA;  /* 0x14 DMA address */
    __IO_REG32 DTXFSTS;  /* 0x18 transmit FIFO status */
    uint32_t RESERVED1C;
} USB_OTG_INEndpointTypeDef;

typedef struct {
    __IO_REG32 DOEPCTL;  /* 0x00 control */
    uint32_t RESERVED04;
    __IO_REG32 DOEPINT;  /* 0x08 interrupt */
    uint32_t RESERVED0C;
    __IO_REG32 DOEPTSIZ; /* 0x10 transfer size */
    __IO_REG32 DOEPDMA;  /* 0x14 DMA address */
    uint32_t RESERVED18[2];
} USB_OTG_OUTEndpointTypeDef;

#define USB_OTG_DEVICE_BASE 0x800UL
#define USB_OTG_IN_ENDPOINT_BASE 0x900UL
#define USB_OTG_OUT_ENDPOINT_BASE 0xB00UL
#define USB_OTG_PCGCCTL_BASE 0xE00UL
#define USB_OTG_EP_REG_SIZE 0x20UL
#define USB_OTG_HS_ENDPOINTS 9U

#define USB_OTG_HS ((USB_OTG_GlobalTypeDef*)USB_OTG_HS_BASE)
#define USB_OTG_HS_DEVICE ((USB_OTG_DeviceTypeDef*)(USB_OTG_HS_BASE + USB_OTG_DEVICE_BASE))
#define USB_OTG_HS_INEP(n)                                                                         \
    ((USB_OTG_INEndpointTypeDef*)(USB_OTG_HS_BASE + USB_OTG_IN_ENDPOINT_BASE +                   \
                                  (n) * USB_OTG_EP_REG_SIZE))
#define USB_OTG_HS_OUTEP(n)                                                                        \
    ((USB_OTG_OUTEndpointTypeDef*)(USB_OTG_HS_BASE + USB_OTG_OUT_ENDPOINT_BASE +                 \
                                   (n) * USB_OTG_EP_REG_SIZE))
#define USB_OTG_HS_PCGCCTL (*(__IO_REG32*)(USB_OTG_HS_BASE + USB_OTG_PCGCCTL_BASE))

/* GAHBCFG */
#define USB_OTG_GAHBCFG_GINT (1UL << 0)
#define USB_OTG_GAHBCFG_HBSTLEN_Pos 1U
#define USB_OTG_GAHBCFG_DMAEN (1UL << 5)
/* GUSBCFG */
#define USB_OTG_GUSBCFG_TRDT_Pos 10U
#define USB_OTG_GUSBCFG_TRDT (0xFUL << USB_OTG_GUSBCFG_TRDT_Pos)
#define USB_OTG_GUSBCFG_FDMOD (1UL << 30)
#define USB_OTG_GUSBCFG_FHMOD (1UL << 29)
/* GRSTCTL */
#define USB_OTG_GRSTCTL_CSRST (1UL << 0)
#define USB_OTG_GRSTCTL_RXFFLSH (1UL << 4)
#define USB_OTG_GRSTCTL_TXFFLSH (1UL << 5)
#define USB_OTG_GRSTCTL_TXFNUM_Pos 6U
#define USB_OTG_GRSTCTL_AHBIDL (1UL << 31)
/* GINTSTS and GINTMSK */
#define USB_OTG_GINTSTS_CMOD (1UL << 0)
#define USB_OTG_GINTSTS_OTGINT (1UL << 2)
#define USB_OTG_GINTSTS_SOF (1UL << 3)
#define USB_OTG_GINTSTS_ESUSP (1UL << 10)
#define USB_OTG_GINTSTS_USBSUSP (1UL << 11)
#define USB_OTG_GINTSTS_USBRST (1UL << 12)
#define USB_OTG_GINTSTS_ENUMDNE (1UL << 13)
#define USB_OTG_GINTSTS_IEPINT (1UL << 18)
#define USB_OTG_GINTSTS_OEPINT (1UL << 19)
#define USB_OTG_GINTSTS_WKUINT (1UL << 31)
#define USB_OTG_GINTMSK_OTGINT USB_OTG_GINTSTS_OTGINT
#define USB_OTG_GINTMSK_USBSUSPM USB_OTG_GINTSTS_USBSUSP
#define USB_OTG_GINTMSK_USBRST USB_OTG_GINTSTS_USBRST
#define USB_OTG_GINTMSK_ENUMDNEM USB_OTG_GINTSTS_ENUMDNE
#define USB_OTG_GINTMSK_IEPINT USB_OTG_GINTSTS_IEPINT
#define USB_OTG_GINTMSK_OEPINT USB_OTG_GINTSTS_OEPINT
#define USB_OTG_GINTMSK_WUIM USB_OTG_GINTSTS_WKUINT
/* GOTGINT */
#define USB_OTG_GOTGINT_SEDET (1UL << 2)
/* DCFG */
#define USB_OTG_DCFG_DSPD_Pos 0U
#define USB_OTG_DCFG_DSPD (0x3UL << USB_OTG_DCFG_DSPD_Pos)
#define USB_OTG_DCFG_NZLSOHSK (1UL << 2)
#define USB_OTG_DCFG_DAD_Pos 4U
#define USB_OTG_DCFG_DAD (0x7FUL << USB_OTG_DCFG_DAD_Pos)
/* DCTL */
#define USB_OTG_DCTL_RWUSIG (1UL << 0)
#define USB_OTG_DCTL_SDIS (1UL << 1)
#define USB_OTG_DCTL_CGINAK (1UL << 8)
#define USB_OTG_DCTL_CGONAK (1UL << 10)
/* DSTS */
#define USB_OTG_DSTS_SUSPSTS (1UL << 0)
#define USB_OTG_DSTS_ENUMSPD_Pos 1U
#define USB_OTG_DSTS_ENUMSPD (0x3UL << USB_OTG_DSTS_ENUMSPD_Pos)
/* DIEPCTL and DOEPCTL */
#define USB_OTG_DEPCTL_MPSIZ (0x7FFUL << 0)
#define USB_OTG_DEPCTL_USBAEP (1UL << 15)
#define USB_OTG_DEPCTL_NAKSTS (1UL << 17)
#define USB_OTG_DEPCTL_EPTYP_Pos 18U
#define USB_OTG_DEPCTL_EPTYP (0x3UL << USB_OTG_DEPCTL_EPTYP_Pos)
#define USB_OTG_DEPCTL_STALL (1UL << 21)
#define USB_OTG_DIEPCTL_TXFNUM_Pos 22U
#define USB_OTG_DEPCTL_CNAK (1UL << 26)
#define USB_OTG_DEPCTL_SNAK (1UL << 27)
#define USB_OTG_DEPCTL_SD0PID (1UL << 28)
#define USB_OTG_DEPCTL_EPDIS (1UL << 30)
#define USB_OTG_DEPCTL_EPENA (1UL << 31)
/* DIEPINT and DOEPINT */
#define USB_OTG_DEPINT_XFRC (1UL << 0)
#define USB_OTG_DEPINT_EPDISD (1UL << 1)
#define USB_OTG_DOEPINT_STUP (1UL << 3)
#define USB_OTG_DOEPINT_STSPHSRX (1UL << 5)
/* DIEPTSIZ and DOEPTSIZ */
#define USB_OTG_DEPTSIZ_XFRSIZ (0x7FFFFUL << 0)
#define USB_OTG_DEPTSIZ_PKTCNT_Pos 19U
#define USB_OTG_DEPTSIZ_PKTCNT (0x3FFUL << USB_OTG_DEPTSIZ_PKTCNT_Pos)
#define USB_OTG_DOEPTSIZ_STUPCNT_Pos 29U
#define USB_OTG_DOEPTSIZ_STUPCNT (0x3UL << USB_OTG_DOEPTSIZ_STUPCNT_Pos)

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
