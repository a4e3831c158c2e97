/**
 * @file tim.h
 * General-purpose and advanced timers (TIM5, TIM8): the register block, the instances and the
 * fields this firmware uses, as the chip's reference manual names them.
 */
#pragma once

#include <stdint.h>

#include "chip/memory_map.h"
#include "chip/reg.h"

/* Lays a typed view over a timer's memory-mapped registers, so that a member access such as
   TIM5->CNT becomes a load or store at the instance base plus 0x24. The member order alone
   produces those offsets, so a member added, dropped or resized would move every register after
   it. The masks below are already shifted into register position, while the mode values at the end
   are plain numbers that need shifting by the field's _Pos. A usual bring-up writes PSC, ARR and
   the channel modes, forces an update through EGR to load them, clears the resulting flag and sets
   CEN last. */
typedef struct {
    __IO_REG32 CR1;   /* 0x00 control 1 */
    __IO_REG32 CR2;   /* 0x04 control 2 */
    __IO_REG32 SMCR;  /* 0x08 slave mode control */
    __IO_REG32 DIER;  /* 0x0C DMA and interrupt enable */
    /* Writing 1 to a flag leaves it alone, so a flag is cleared by storing its complement:
       ~TIM_SR_UIF writes 0xFFFFFFFE. A read-modify-write could wipe out another flag that the
       hardware raised between the read and the write. */
    __IO_REG32 SR;    /* 0x10 status (flags cleared by writing 0) */
    /* Needs plain assignment instead of |=, since reading it back gives nothing useful. */
    __IO_REG32 EGR;   /* 0x14 event generation (write only) */
    __IO_REG32 CCMR1; /* 0x18 capture/compare mode 1 */
    __IO_REG32 CCMR2; /* 0x1C capture/compare mode 2 */
    __IO_REG32 CCER;  /* 0x20 capture/compare enable */
    /* TIM5 counts over 32 bits and TIM8 over 16, so counter arithmetic shared by both has to wrap
       at the right width. */
    __IO_REG32 CNT;   /* 0x24 counter */
    /* The clock is divided by PSC + 1: 0 passes it unchanged and 99 divides it by 100. */
    __IO_REG32 PSC;   /* 0x28 prescaler (preloaded: takes effect at the next update) */
    /* Counting up, a period lasts ARR + 1 ticks, so 999 gives 1000 ticks. The counter stays
       blocked while ARR is 0. */
    __IO_REG32 ARR;   /* 0x2C auto-reload */
    /* TIM5 has no such register, but the slot must stay in the shared layout to keep CCR1 at 0x34. */
    __IO_REG32 RCR;   /* 0x30 repetition counter (advanced timers) */
    __IO_REG32 CCR1;  /* 0x34 capture/compare 1 */
    __IO_REG32 CCR2;  /* 0x38 capture/compare 2 */
    __IO_REG32 CCR3;  /* 0x3C capture/compare 3 */
    __IO_REG32 CCR4;  /* 0x40 capture/compare 4 */
    __IO_REG32 BDTR;  /* 0x44 break and dead-time (advanced timers) */
} TIM_TypeDef;

/* This is only an address cast and reserves no memory. The timer's bus clock has to be running
   before its registers respond. */
#define TIM5 ((TIM_TypeDef*)TIM5_BASE)
#define TIM8 ((TIM_TypeDef*)TIM8_BASE)

/* ---- CR1 ----------------------------------------------------------------------------------- */
#define TIM_CR1_CEN_Pos (0U)
/* The UL suffix makes the shift unsigned, and the same position, mask and plain-name pattern
   repeats for the fields below. */
#define TIM_CR1_CEN_Msk (0x1UL << TIM_CR1_CEN_Pos)
#define TIM_CR1_CEN TIM_CR1_CEN_Msk
/* While set, no update event occurs, so the preloaded registers keep their active values. This
   lets several be rewritten and then take effect together. */
#define TIM_CR1_UDIS_Pos (1U)
#define TIM_CR1_UDIS_Msk (0x1UL << TIM_CR1_UDIS_Pos)
#define TIM_CR1_UDIS TIM_CR1_UDIS_Msk
/* When set, a software update through UG no longer raises UIF, and only a counter overflow or
   underflow does. That allows the prescaler to be loaded without a spurious interrupt. */
#define TIM_CR1_URS_Pos (2U)
#define TIM_CR1_URS_Msk (0x1UL << TIM_CR1_URS_Pos)
#define TIM_CR1_URS TIM_CR1_URS_Msk
/* The hardware clears CEN at the next update event, so a single pulse needs no stop from software. */
#define TIM_CR1_OPM_Pos (3U)
#define TIM_CR1_OPM_Msk (0x1UL << TIM_CR1_OPM_Pos)
#define TIM_CR1_OPM TIM_CR1_OPM_Msk
#define TIM_CR1_DIR_Pos (4U)
#define TIM_CR1_DIR_Msk (0x1UL << TIM_CR1_DIR_Pos)
#define TIM_CR1_DIR TIM_CR1_DIR_Msk
/* Zero selects edge-aligned counting, and the three other values select centre-aligned modes, in
   which the hardware drives DIR itself. */
#define TIM_CR1_CMS_Pos (5U)
#define TIM_CR1_CMS_Msk (0x3UL << TIM_CR1_CMS_Pos)
#define TIM_CR1_CMS TIM_CR1_CMS_Msk
#define TIM_CR1_CMS_0 (0x1UL << (TIM_CR1_CMS_Pos + 0U))
#define TIM_CR1_CMS_1 (0x1UL << (TIM_CR1_CMS_Pos + 1U))
/* With this set, a new ARR waits for the next update. Without it the value acts at once, and a
   counter already past a smaller ARR runs on to its wrap before matching. */
#define TIM_CR1_ARPE_Pos (7U)
#define TIM_CR1_ARPE_Msk (0x1UL << TIM_CR1_ARPE_Pos)
#define TIM_CR1_ARPE TIM_CR1_ARPE_Msk
/* ---- CR2 ----------------------------------------------------------------------------------- */
#define TIM_CR2_MMS_Pos (4U)
/* TIM_TRGO_UPDATE shifted here gives 0x2 << 4 = 0x20, the same value as TIM_CR2_MMS_1. */
#define TIM_CR2_MMS_Msk (0x7UL << TIM_CR2_MMS_Pos)
#define TIM_CR2_MMS TIM_CR2_MMS_Msk
#define TIM_CR2_MMS_0 (0x1UL << (TIM_CR2_MMS_Pos + 0U))
#define TIM_CR2_MMS_1 (0x1UL << (TIM_CR2_MMS_Pos + 1U))
#define TIM_CR2_MMS_2 (0x1UL << (TIM_CR2_MMS_Pos + 2U))
/* ---- SMCR (TS is split: bits 6:4 and 21:20) ------------------------------------------------ */
#define TIM_SMCR_SMS_Pos (0U)
/* Covers only the low three bits of the mode. Clearing the whole field also takes TIM_SMCR_SMS_3,
   a combined mask of 0x10007. */
#define TIM_SMCR_SMS_Msk (0x7UL << TIM_SMCR_SMS_Pos)
#define TIM_SMCR_SMS TIM_SMCR_SMS_Msk
#define TIM_SMCR_SMS_0 (0x1UL << (TIM_SMCR_SMS_Pos + 0U))
#define TIM_SMCR_SMS_1 (0x1UL << (TIM_SMCR_SMS_Pos + 1U))
#define TIM_SMCR_SMS_2 (0x1UL << (TIM_SMCR_SMS_Pos + 2U))
/* The trigger selection should change only while the slave mode is 0, because switching it in an
   active mode can produce a false edge. */
#define TIM_SMCR_TS_Pos (4U)
#define TIM_SMCR_TS_Msk (0x7UL << TIM_SMCR_TS_Pos)
#define TIM_SMCR_TS TIM_SMCR_TS_Msk
#define TIM_SMCR_TS_0 (0x1UL << (TIM_SMCR_TS_Pos + 0U))
#define TIM_SMCR_TS_1 (0x1UL << (TIM_SMCR_TS_Pos + 1U))
#define TIM_SMCR_TS_2 (0x1UL << (TIM_SMCR_TS_Pos + 2U))
#define TIM_SMCR_MSM_Pos (7U)
#define TIM_SMCR_MSM_Msk (0x1UL << TIM_SMCR_MSM_Pos)
#define TIM_SMCR_MSM TIM_SMCR_MSM_Msk
#define TIM_SMCR_SMS_3_Pos (16U)
#define TIM_SMCR_SMS_3_Msk (0x1UL << TIM_SMCR_SMS_3_Pos)
#define TIM_SMCR_SMS_3 TIM_SMCR_SMS_3_Msk
/* Holds bits 3 and 4 of the trigger number. Number 9 (binary 01001) splits into 1 << 4 and 1 <<
   20, giving 0x100010. */
#define TIM_SMCR_TS_3_4_Pos (20U)
#define TIM_SMCR_TS_3_4_Msk (0x3UL << TIM_SMCR_TS_3_4_Pos)
#define TIM_SMCR_TS_3_4 TIM_SMCR_TS_3_4_Msk
#define TIM_SMCR_TS_3_4_0 (0x1UL << (TIM_SMCR_TS_3_4_Pos + 0U))
#define TIM_SMCR_TS_3_4_1 (0x1UL << (TIM_SMCR_TS_3_4_Pos + 1U))
/* ---- DIER ---------------------------------------------------------------------------------- */
#define TIM_DIER_UIE_Pos (0U)
/* The interrupt enables listed here occupy the same bits as their SR flags, so SR & DIER leaves
   the enabled pending ones among them. UDE is different: it requests DMA. */
#define TIM_DIER_UIE_Msk (0x1UL << TIM_DIER_UIE_Pos)
#define TIM_DIER_UIE TIM_DIER_UIE_Msk
#define TIM_DIER_CC1IE_Pos (1U)
#define TIM_DIER_CC1IE_Msk (0x1UL << TIM_DIER_CC1IE_Pos)
#define TIM_DIER_CC1IE TIM_DIER_CC1IE_Msk
#define TIM_DIER_CC2IE_Pos (2U)
#define TIM_DIER_CC2IE_Msk (0x1UL << TIM_DIER_CC2IE_Pos)
#define TIM_DIER_CC2IE TIM_DIER_CC2IE_Msk
#define TIM_DIER_CC3IE_Pos (3U)
#define TIM_DIER_CC3IE_Msk (0x1UL << TIM_DIER_CC3IE_Pos)
#define TIM_DIER_CC3IE TIM_DIER_CC3IE_Msk
#define TIM_DIER_CC4IE_Pos (4U)
#define TIM_DIER_CC4IE_Msk (0x1UL << TIM_DIER_CC4IE_Pos)
#define TIM_DIER_CC4IE TIM_DIER_CC4IE_Msk
#define TIM_DIER_TIE_Pos (6U)
#define TIM_DIER_TIE_Msk (0x1UL << TIM_DIER_TIE_Pos)
#define TIM_DIER_TIE TIM_DIER_TIE_Msk
#define TIM_DIER_UDE_Pos (8U)
#define TIM_DIER_UDE_Msk (0x1UL << TIM_DIER_UDE_Pos)
#define TIM_DIER_UDE TIM_DIER_UDE_Msk
/* ---- SR ------------------------------------------------------------------------------------ */
#define TIM_SR_UIF_Pos (0U)
/* Stays set until software clears it. A handler that returns without doing so is entered again. */
#define TIM_SR_UIF_Msk (0x1UL << TIM_SR_UIF_Pos)
#define TIM_SR_UIF TIM_SR_UIF_Msk
#define TIM_SR_CC1IF_Pos (1U)
#define TIM_SR_CC1IF_Msk (0x1UL << TIM_SR_CC1IF_Pos)
#define TIM_SR_CC1IF TIM_SR_CC1IF_Msk
#define TIM_SR_CC2IF_Pos (2U)
#define TIM_SR_CC2IF_Msk (0x1UL << TIM_SR_CC2IF_Pos)
#define TIM_SR_CC2IF TIM_SR_CC2IF_Msk
#define TIM_SR_CC3IF_Pos (3U)
#define TIM_SR_CC3IF_Msk (0x1UL << TIM_SR_CC3IF_Pos)
#define TIM_SR_CC3IF TIM_SR_CC3IF_Msk
#define TIM_SR_CC4IF_Pos (4U)
#define TIM_SR_CC4IF_Msk (0x1UL << TIM_SR_CC4IF_Pos)
#define TIM_SR_CC4IF TIM_SR_CC4IF_Msk
#define TIM_SR_TIF_Pos (6U)
#define TIM_SR_TIF_Msk (0x1UL << TIM_SR_TIF_Pos)
#define TIM_SR_TIF TIM_SR_TIF_Msk
/* ---- EGR ----------------------------------------------------------------------------------- */
#define TIM_EGR_UG_Pos (0U)
/* Restarts the counter and loads the preloaded registers at once. It also sets UIF unless URS or
   UDIS is set, so clear that flag before enabling UIE. The bit resets itself. */
#define TIM_EGR_UG_Msk (0x1UL << TIM_EGR_UG_Pos)
#define TIM_EGR_UG TIM_EGR_UG_Msk
#define TIM_EGR_CC1G_Pos (1U)
#define TIM_EGR_CC1G_Msk (0x1UL << TIM_EGR_CC1G_Pos)
#define TIM_EGR_CC1G TIM_EGR_CC1G_Msk
#define TIM_EGR_CC2G_Pos (2U)
#define TIM_EGR_CC2G_Msk (0x1UL << TIM_EGR_CC2G_Pos)
#define TIM_EGR_CC2G TIM_EGR_CC2G_Msk
#define TIM_EGR_TG_Pos (6U)
#define TIM_EGR_TG_Msk (0x1UL << TIM_EGR_TG_Pos)
#define TIM_EGR_TG TIM_EGR_TG_Msk
/* ---- CCMR1 / CCMR2 (output compare) ---------------------------------------------------------- */
#define TIM_CCMR1_CC1S_Pos (0U)
/* Zero makes the channel an output. Other values make it an input, and the remaining bits of its
   byte then take on capture meanings. The field is writable only while the channel is off in CCER. */
#define TIM_CCMR1_CC1S_Msk (0x3UL << TIM_CCMR1_CC1S_Pos)
#define TIM_CCMR1_CC1S TIM_CCMR1_CC1S_Msk
#define TIM_CCMR1_CC1S_0 (0x1UL << (TIM_CCMR1_CC1S_Pos + 0U))
#define TIM_CCMR1_CC1S_1 (0x1UL << (TIM_CCMR1_CC1S_Pos + 1U))
/* Buffers CCR1 until the next update, so a duty change cannot cut short the pulse in progress. */
#define TIM_CCMR1_OC1PE_Pos (3U)
#define TIM_CCMR1_OC1PE_Msk (0x1UL << TIM_CCMR1_OC1PE_Pos)
#define TIM_CCMR1_OC1PE TIM_CCMR1_OC1PE_Msk
#define TIM_CCMR1_OC1M_Pos (4U)
#define TIM_CCMR1_OC1M_Msk (0x7UL << TIM_CCMR1_OC1M_Pos)
#define TIM_CCMR1_OC1M TIM_CCMR1_OC1M_Msk
#define TIM_CCMR1_OC1M_0 (0x1UL << (TIM_CCMR1_OC1M_Pos + 0U))
#define TIM_CCMR1_OC1M_1 (0x1UL << (TIM_CCMR1_OC1M_Pos + 1U))
#define TIM_CCMR1_OC1M_2 (0x1UL << (TIM_CCMR1_OC1M_Pos + 2U))
#define TIM_CCMR1_CC2S_Pos (8U)
#define TIM_CCMR1_CC2S_Msk (0x3UL << TIM_CCMR1_CC2S_Pos)
#define TIM_CCMR1_CC2S TIM_CCMR1_CC2S_Msk
#define TIM_CCMR1_CC2S_0 (0x1UL << (TIM_CCMR1_CC2S_Pos + 0U))
#define TIM_CCMR1_CC2S_1 (0x1UL << (TIM_CCMR1_CC2S_Pos + 1U))
#define TIM_CCMR1_OC2PE_Pos (11U)
#define TIM_CCMR1_OC2PE_Msk (0x1UL << TIM_CCMR1_OC2PE_Pos)
#define TIM_CCMR1_OC2PE TIM_CCMR1_OC2PE_Msk
/* Channel 2 repeats channel 1's fields eight bits higher: PWM mode 1 is 0x6 << 4 = 0x60 there and
   0x6 << 12 = 0x6000 here. */
#define TIM_CCMR1_OC2M_Pos (12U)
#define TIM_CCMR1_OC2M_Msk (0x7UL << TIM_CCMR1_OC2M_Pos)
#define TIM_CCMR1_OC2M TIM_CCMR1_OC2M_Msk
#define TIM_CCMR1_OC2M_0 (0x1UL << (TIM_CCMR1_OC2M_Pos + 0U))
#define TIM_CCMR1_OC2M_1 (0x1UL << (TIM_CCMR1_OC2M_Pos + 1U))
#define TIM_CCMR1_OC2M_2 (0x1UL << (TIM_CCMR1_OC2M_Pos + 2U))
/* Fourth bit of the mode, away from the other three. Replacing a mode fully means clearing
   0x10070, or a stale high bit would select a different one. */
#define TIM_CCMR1_OC1M_3_Pos (16U)
#define TIM_CCMR1_OC1M_3_Msk (0x1UL << TIM_CCMR1_OC1M_3_Pos)
#define TIM_CCMR1_OC1M_3 TIM_CCMR1_OC1M_3_Msk
#define TIM_CCMR1_OC2M_3_Pos (24U)
#define TIM_CCMR1_OC2M_3_Msk (0x1UL << TIM_CCMR1_OC2M_3_Pos)
#define TIM_CCMR1_OC2M_3 TIM_CCMR1_OC2M_3_Msk
/* CCMR2 repeats the CCMR1 layout, with channel 3 in place of 1 and channel 4 in place of 2. */
#define TIM_CCMR2_CC3S_Pos (0U)
#define TIM_CCMR2_CC3S_Msk (0x3UL << TIM_CCMR2_CC3S_Pos)
#define TIM_CCMR2_CC3S TIM_CCMR2_CC3S_Msk
#define TIM_CCMR2_CC3S_0 (0x1UL << (TIM_CCMR2_CC3S_Pos + 0U))
#define TIM_CCMR2_CC3S_1 (0x1UL << (TIM_CCMR2_CC3S_Pos + 1U))
#define TIM_CCMR2_OC3PE_Pos (3U)
#define TIM_CCMR2_OC3PE_Msk (0x1UL << TIM_CCMR2_OC3PE_Pos)
#define TIM_CCMR2_OC3PE TIM_CCMR2_OC3PE_Msk
#define TIM_CCMR2_OC3M_Pos (4U)
#define TIM_CCMR2_OC3M_Msk (0x7UL << TIM_CCMR2_OC3M_Pos)
#define TIM_CCMR2_OC3M TIM_CCMR2_OC3M_Msk
#define TIM_CCMR2_OC3M_0 (0x1UL << (TIM_CCMR2_OC3M_Pos + 0U))
#define TIM_CCMR2_OC3M_1 (0x1UL << (TIM_CCMR2_OC3M_Pos + 1U))
#define TIM_CCMR2_OC3M_2 (0x1UL << (TIM_CCMR2_OC3M_Pos + 2U))
#define TIM_CCMR2_CC4S_Pos (8U)
#define TIM_CCMR2_CC4S_Msk (0x3UL << TIM_CCMR2_CC4S_Pos)
#define TIM_CCMR2_CC4S TIM_CCMR2_CC4S_Msk
#define TIM_CCMR2_CC4S_0 (0x1UL << (TIM_CCMR2_CC4S_Pos + 0U))
#define TIM_CCMR2_CC4S_1 (0x1UL << (TIM_CCMR2_CC4S_Pos + 1U))
#define TIM_CCMR2_OC4PE_Pos (11U)
#define TIM_CCMR2_OC4PE_Msk (0x1UL << TIM_CCMR2_OC4PE_Pos)
#define TIM_CCMR2_OC4PE TIM_CCMR2_OC4PE_Msk
#define TIM_CCMR2_OC4M_Pos (12U)
#define TIM_CCMR2_OC4M_Msk (0x7UL << TIM_CCMR2_OC4M_Pos)
#define TIM_CCMR2_OC4M TIM_CCMR2_OC4M_Msk
#define TIM_CCMR2_OC4M_0 (0x1UL << (TIM_CCMR2_OC4M_Pos + 0U))
#define TIM_CCMR2_OC4M_1 (0x1UL << (TIM_CCMR2_OC4M_Pos + 1U))
#define TIM_CCMR2_OC4M_2 (0x1UL << (TIM_CCMR2_OC4M_Pos + 2U))
#define TIM_CCMR2_OC3M_3_Pos (16U)
#define TIM_CCMR2_OC3M_3_Msk (0x1UL << TIM_CCMR2_OC3M_3_Pos)
#define TIM_CCMR2_OC3M_3 TIM_CCMR2_OC3M_3_Msk
#define TIM_CCMR2_OC4M_3_Pos (24U)
#define TIM_CCMR2_OC4M_3_Msk (0x1UL << TIM_CCMR2_OC4M_3_Pos)
#define TIM_CCMR2_OC4M_3 TIM_CCMR2_OC4M_3_Msk
/* ---- CCER ---------------------------------------------------------------------------------- */
#define TIM_CCER_CC1E_Pos (0U)
/* Each channel owns four bits, so channel n starts at 4 * (n - 1): channel 4 lands on bit 12. */
#define TIM_CCER_CC1E_Msk (0x1UL << TIM_CCER_CC1E_Pos)
#define TIM_CCER_CC1E TIM_CCER_CC1E_Msk
#define TIM_CCER_CC1P_Pos (1U)
#define TIM_CCER_CC1P_Msk (0x1UL << TIM_CCER_CC1P_Pos)
#define TIM_CCER_CC1P TIM_CCER_CC1P_Msk
#define TIM_CCER_CC1NE_Pos (2U)
#define TIM_CCER_CC1NE_Msk (0x1UL << TIM_CCER_CC1NE_Pos)
#define TIM_CCER_CC1NE TIM_CCER_CC1NE_Msk
#define TIM_CCER_CC1NP_Pos (3U)
#define TIM_CCER_CC1NP_Msk (0x1UL << TIM_CCER_CC1NP_Pos)
#define TIM_CCER_CC1NP TIM_CCER_CC1NP_Msk
#define TIM_CCER_CC2E_Pos (4U)
#define TIM_CCER_CC2E_Msk (0x1UL << TIM_CCER_CC2E_Pos)
#define TIM_CCER_CC2E TIM_CCER_CC2E_Msk
#define TIM_CCER_CC2P_Pos (5U)
#define TIM_CCER_CC2P_Msk (0x1UL << TIM_CCER_CC2P_Pos)
#define TIM_CCER_CC2P TIM_CCER_CC2P_Msk
#define TIM_CCER_CC4E_Pos (12U)
#define TIM_CCER_CC4E_Msk (0x1UL << TIM_CCER_CC4E_Pos)
#define TIM_CCER_CC4E TIM_CCER_CC4E_Msk
#define TIM_CCER_CC4P_Pos (13U)
#define TIM_CCER_CC4P_Msk (0x1UL << TIM_CCER_CC4P_Pos)
#define TIM_CCER_CC4P TIM_CCER_CC4P_Msk
#define TIM_CCER_CC4NE_Pos (14U)
#define TIM_CCER_CC4NE_Msk (0x1UL << TIM_CCER_CC4NE_Pos)
#define TIM_CCER_CC4NE TIM_CCER_CC4NE_Msk
#define TIM_CCER_CC4NP_Pos (15U)
#define TIM_CCER_CC4NP_Msk (0x1UL << TIM_CCER_CC4NP_Pos)
#define TIM_CCER_CC4NP TIM_CCER_CC4NP_Msk
/* ---- BDTR ---------------------------------------------------------------------------------- */
#define TIM_BDTR_OSSI_Pos (10U)
#define TIM_BDTR_OSSI_Msk (0x1UL << TIM_BDTR_OSSI_Pos)
#define TIM_BDTR_OSSI TIM_BDTR_OSSI_Msk
#define TIM_BDTR_OSSR_Pos (11U)
#define TIM_BDTR_OSSR_Msk (0x1UL << TIM_BDTR_OSSR_Pos)
#define TIM_BDTR_OSSR TIM_BDTR_OSSR_Msk
/* Lets the hardware set MOE again at the next update once the break input is inactive. Otherwise
   only software restores it. */
#define TIM_BDTR_AOE_Pos (14U)
#define TIM_BDTR_AOE_Msk (0x1UL << TIM_BDTR_AOE_Pos)
#define TIM_BDTR_AOE TIM_BDTR_AOE_Msk
/* TIM8's outputs stay off until this is set, even with the channel enabled and the counter
   running. A break event clears it in hardware. */
#define TIM_BDTR_MOE_Pos (15U)
#define TIM_BDTR_MOE_Msk (0x1UL << TIM_BDTR_MOE_Pos)
#define TIM_BDTR_MOE TIM_BDTR_MOE_Msk

/* Output compare modes (OCxM, the low three bits; bit 3 apart). */
#define TIM_OCMODE_FROZEN 0x0U
/* The output flips once per match, so a full output cycle takes two counter periods. */
#define TIM_OCMODE_TOGGLE 0x3U
/* Counting up, the output is active while CNT is below CCRx: ARR = 999 with CCRx = 250 gives 25 %
   duty. */
#define TIM_OCMODE_PWM1 0x6U
/* The inverse of mode 1: the same ARR = 999 and CCRx = 250 give 75 % duty. */
#define TIM_OCMODE_PWM2 0x7U
/* Master mode (MMS): trigger output on the update event. */
#define TIM_TRGO_UPDATE 0x2U
/* Slave mode (SMS): trigger mode. */
#define TIM_SLAVEMODE_TRIGGER 0x6U
