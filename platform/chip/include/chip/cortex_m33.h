/**
 * @file cortex_m33.h
 * The Cortex-M33 core: its private peripherals (system control block, interrupt controller,
 * system timer, data watchpoint and trace unit, debug control, memory protection unit), the
 * interrupt controller functions and the core intrinsics, with the names the architecture's
 * software interface uses.
 */
#pragma once

#include <stdint.h>

#include "chip/irqn.h"
#include "chip/reg.h"

// Four bits give priorities 0 to 15, 0 being the most urgent. They sit at the top of each priority
// byte, so NVIC_SetPriority shifts by 8 - 4.
#define __NVIC_PRIO_BITS 4U
#define __MPU_PRESENT 1U
#define __FPU_PRESENT 1U

/* ---- System control block ------------------------------------------------------------------ */
typedef struct {
    // The order and sizes of the fields are the register addresses, so nothing may be inserted or
    // moved. The block starts at SCB_BASE and ends 0x90 bytes on, where MPU_BASE begins.
    __IO_REG32 CPUID;
    __IO_REG32 ICSR;
    __IO_REG32 VTOR;
    __IO_REG32 AIRCR;
    __IO_REG32 SCR;
    __IO_REG32 CCR;
    // One priority byte for each of the exceptions 4 to 15, hence the "- 4" in NVIC_SetPriority.
    __IO_REG8 SHPR[12];
    __IO_REG32 SHCSR;
    // Holds the memory, bus and usage fault status in one word. Its bits are cleared by writing
    // ones to them.
    __IO_REG32 CFSR;
    __IO_REG32 HFSR;
    __IO_REG32 DFSR;
    // Holds the faulting address only while MMARVALID is set in CFSR; BFAR goes with BFARVALID in
    // the same way.
    __IO_REG32 MMFAR;
    __IO_REG32 BFAR;
    __IO_REG32 AFSR;
    __IO_REG32 ID_PFR[2];
    __IO_REG32 ID_DFR;
    __IO_REG32 ID_AFR;
    __IO_REG32 ID_MMFR[4];
    __IO_REG32 ID_ISAR[6];
    __IO_REG32 CLIDR;
    __IO_REG32 CTR;
    __IO_REG32 CCSIDR;
    __IO_REG32 CSSELR;
    // Access to the floating-point unit has to be granted here before the first floating-point
    // instruction, or it faults with NOCP.
    __IO_REG32 CPACR;
    __IO_REG32 NSACR;
} SCB_Type;

// The pending bits come in set and clear pairs: writing 1 acts, writing 0 changes nothing.
#define SCB_ICSR_PENDSVSET_Msk (1UL << 28)
#define SCB_ICSR_PENDSVCLR_Msk (1UL << 27)
#define SCB_ICSR_PENDSTSET_Msk (1UL << 26)
#define SCB_ICSR_PENDSTCLR_Msk (1UL << 25)
// The number of the active exception, 0 in thread mode.
#define SCB_ICSR_VECTACTIVE_Msk (0x1FFUL)
// A write to AIRCR counts only with the key 0x5FA in this field. The field reads back as another
// value, so it must be replaced, not kept.
#define SCB_AIRCR_VECTKEY_Pos 16U
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFUL << 16)
#define SCB_AIRCR_PRIGROUP_Pos 8U
#define SCB_AIRCR_PRIGROUP_Msk (7UL << 8)
#define SCB_AIRCR_SYSRESETREQ_Msk (1UL << 2)
#define SCB_SCR_SLEEPDEEP_Msk (1UL << 2)
#define SCB_CCR_DIV_0_TRP_Msk (1UL << 4)
#define SCB_CCR_UNALIGN_TRP_Msk (1UL << 3)
// While one of these fault enables is clear, its fault escalates to a hard fault.
#define SCB_SHCSR_MEMFAULTENA_Msk (1UL << 16)
#define SCB_SHCSR_BUSFAULTENA_Msk (1UL << 17)
#define SCB_SHCSR_USGFAULTENA_Msk (1UL << 18)
#define SCB_SHCSR_SECUREFAULTENA_Msk (1UL << 19)
/* Memory-management fault status (CFSR bits 0-7) */
#define SCB_CFSR_IACCVIOL_Msk (1UL << 0)
#define SCB_CFSR_DACCVIOL_Msk (1UL << 1)
#define SCB_CFSR_MUNSTKERR_Msk (1UL << 3)
#define SCB_CFSR_MSTKERR_Msk (1UL << 4)
#define SCB_CFSR_MLSPERR_Msk (1UL << 5)
#define SCB_CFSR_MMARVALID_Msk (1UL << 7)
/* Bus fault status (CFSR bits 8-15) */
#define SCB_CFSR_IBUSERR_Msk (1UL << 8)
#define SCB_CFSR_PRECISERR_Msk (1UL << 9)
#define SCB_CFSR_IMPRECISERR_Msk (1UL << 10)
#define SCB_CFSR_UNSTKERR_Msk (1UL << 11)
#define SCB_CFSR_STKERR_Msk (1UL << 12)
#define SCB_CFSR_LSPERR_Msk (1UL << 13)
#define SCB_CFSR_BFARVALID_Msk (1UL << 15)
/* Usage fault status (CFSR bits 16-31) */
#define SCB_CFSR_UNDEFINSTR_Msk (1UL << 16)
#define SCB_CFSR_INVSTATE_Msk (1UL << 17)
#define SCB_CFSR_INVPC_Msk (1UL << 18)
#define SCB_CFSR_NOCP_Msk (1UL << 19)
#define SCB_CFSR_STKOF_Msk (1UL << 20)
#define SCB_CFSR_UNALIGNED_Msk (1UL << 24)
#define SCB_CFSR_DIVBYZERO_Msk (1UL << 25)
// Set when another fault was escalated to a hard fault; CFSR then tells the cause.
#define SCB_HFSR_FORCED_Msk (1UL << 30)

/* ---- Interrupt controller ------------------------------------------------------------------ */
typedef struct {
    // Each bank has 16 words, one bit per interrupt, followed by 16 reserved words, so the banks
    // lie 0x80 bytes apart. In the set and clear banks a 1 acts and a 0 does nothing.
    __IO_REG32 ISER[16];
    uint32_t RESERVED0[16];
    __IO_REG32 ICER[16];
    uint32_t RESERVED1[16];
    __IO_REG32 ISPR[16];
    uint32_t RESERVED2[16];
    __IO_REG32 ICPR[16];
    uint32_t RESERVED3[16];
    __IO_REG32 IABR[16];
    uint32_t RESERVED4[16];
    __IO_REG32 ITNS[16];
    uint32_t RESERVED5[16];
    // One byte per interrupt, at offset 0x300, after the six banks of 0x80.
    __IO_REG8 IPR[496];
    // Fills the gap from 0x4F0, where the 496 priority bytes end, to STIR at 0xE00.
    uint32_t RESERVED6[580];
    __IO_REG32 STIR;
} NVIC_Type;

/* ---- System timer -------------------------------------------------------------------------- */
typedef struct {
    __IO_REG32 CTRL;
    __IO_REG32 LOAD;
    // Writing any value sets the counter to 0 and clears COUNTFLAG.
    __IO_REG32 VAL;
    __IO_REG32 CALIB;
} SysTick_Type;

#define SysTick_CTRL_ENABLE_Msk (1UL << 0)
#define SysTick_CTRL_TICKINT_Msk (1UL << 1)
#define SysTick_CTRL_CLKSOURCE_Msk (1UL << 2)
// Reading CTRL clears this flag, so a reader who needs it must keep the value read.
#define SysTick_CTRL_COUNTFLAG_Msk (1UL << 16)
// The counter has 24 bits, which limits the period SysTick_Config accepts.
#define SysTick_LOAD_RELOAD_Msk (0xFFFFFFUL)
#define SysTick_VAL_CURRENT_Msk (0xFFFFFFUL)

/* ---- Data watchpoint and trace ------------------------------------------------------------- */
typedef struct {
    __IO_REG32 CTRL;
    // Counts core clock cycles once TRCENA in DEMCR and CYCCNTENA in CTRL are both set. It wraps
    // after 2^32 cycles; an unsigned difference still holds across one wrap.
    __IO_REG32 CYCCNT;
    __IO_REG32 CPICNT;
    __IO_REG32 EXCCNT;
    __IO_REG32 SLEEPCNT;
    __IO_REG32 LSUCNT;
    __IO_REG32 FOLDCNT;
    __IO_REG32 PCSR;
} DWT_Type;

#define DWT_CTRL_CYCCNTENA_Msk (1UL << 0)

/* ---- Debug control block ------------------------------------------------------------------- */
typedef struct {
    __IO_REG32 DHCSR;
    __IO_REG32 DCRSR;
    __IO_REG32 DCRDR;
    __IO_REG32 DEMCR;
} CoreDebug_Type;

#define CoreDebug_DHCSR_C_DEBUGEN_Msk (1UL << 0)
#define CoreDebug_DEMCR_MON_EN_Msk (1UL << 16)
#define CoreDebug_DEMCR_TRCENA_Msk (1UL << 24)
// The same bits under the architecture's newer names.
#define DCB_DHCSR_C_DEBUGEN_Msk CoreDebug_DHCSR_C_DEBUGEN_Msk
#define DCB_DEMCR_MON_EN_Msk CoreDebug_DEMCR_MON_EN_Msk
#define DCB_DEMCR_TRCENA_Msk CoreDebug_DEMCR_TRCENA_Msk

/* ---- Memory protection unit ---------------------------------------------------------------- */
typedef struct {
    __IO_REG32 TYPE;
    __IO_REG32 CTRL;
    // Selects the region that RBAR and RLAR refer to. The A1 to A3 pairs reach the other regions
    // of the same group of four.
    __IO_REG32 RNR;
    __IO_REG32 RBAR;
    __IO_REG32 RLAR;
    __IO_REG32 RBAR_A1;
    __IO_REG32 RLAR_A1;
    __IO_REG32 RBAR_A2;
    __IO_REG32 RLAR_A2;
    __IO_REG32 RBAR_A3;
    __IO_REG32 RLAR_A3;
    // Keeps MAIR0 at offset 0x30.
    uint32_t RESERVED0[1];
    __IO_REG32 MAIR0;
    __IO_REG32 MAIR1;
} MPU_Type;

#define MPU_TYPE_DREGION_Pos 8U
#define MPU_CTRL_ENABLE_Msk (1UL << 0)
// Keeps the unit active in hard fault and NMI handlers too.
#define MPU_CTRL_HFNMIENA_Msk (1UL << 1)
// Gives privileged code the default memory map outside the regions; without it, an access no
// region covers faults.
#define MPU_CTRL_PRIVDEFENA_Msk (1UL << 2)
#define MPU_RBAR_BASE_Msk (0xFFFFFFE0UL)
#define MPU_RBAR_SH_Pos 3U
#define MPU_RBAR_AP_Pos 1U
#define MPU_RBAR_XN_Msk (1UL << 0)
// Regions are made of 32-byte steps and the limit is inclusive: a limit field of 0x200000E0 ends
// the region at 0x200000FF.
#define MPU_RLAR_LIMIT_Msk (0xFFFFFFE0UL)
// Picks one of the eight attribute bytes in MAIR0 and MAIR1.
#define MPU_RLAR_AttrIndx_Pos 1U
#define MPU_RLAR_EN_Msk (1UL << 0)
/* Access permissions of the region base register's AP field */
#define ARM_MPU_AP_RW_PRIV_ONLY 0U
#define ARM_MPU_AP_RW_ANY 1U
#define ARM_MPU_AP_RO_PRIV_ONLY 2U
#define ARM_MPU_AP_RO_ANY 3U

/* ---- Addresses ----------------------------------------------------------------------------- */
#if defined(DOLV_SIMULATED_CHIP)
/* The simulated board maps the core's private peripheral bus lower in the address space: the
 * host's address sanitizer owns the addresses from 2.25 GiB up. */
#define PPB_BASE (0x5E000000UL)
#else
#define PPB_BASE (0xE0000000UL)
#endif
// All the blocks below follow from PPB_BASE, so moving it moves them together: SCB is at
// 0xE000ED00 on the chip and at 0x5E00ED00 on the simulated board.
#define SCS_BASE (PPB_BASE + 0xE000UL)
#define DWT_BASE (PPB_BASE + 0x1000UL)
#define SysTick_BASE (SCS_BASE + 0x0010UL)
#define NVIC_BASE (SCS_BASE + 0x0100UL)
#define SCB_BASE (SCS_BASE + 0x0D00UL)
#define MPU_BASE (SCS_BASE + 0x0D90UL)
#define CoreDebug_BASE (SCS_BASE + 0x0DF0UL)

#define SCB ((SCB_Type*)SCB_BASE)
#define SysTick ((SysTick_Type*)SysTick_BASE)
#define NVIC ((NVIC_Type*)NVIC_BASE)
#define DWT ((DWT_Type*)DWT_BASE)
#define CoreDebug ((CoreDebug_Type*)CoreDebug_BASE)
#define DCB CoreDebug
#define MPU ((MPU_Type*)MPU_BASE)

/* ---- Core intrinsics ----------------------------------------------------------------------- */
#if defined(DOLV_SIMULATED_CHIP)

/* The simulated board's core answers these (each is an interruptible point of the core). */
namespace dolv::chip {
uint32_t core_get_primask();
void core_set_primask(uint32_t value);
uint32_t core_get_basepri();
void core_set_basepri(uint32_t value);
void core_set_basepri_max(uint32_t value);
uint32_t core_get_ipsr();
uint32_t core_get_control();
void core_set_control(uint32_t value);
uint32_t core_get_msp();
void core_set_msp(uint32_t value);
uint32_t core_get_psp();
void core_set_psp(uint32_t value);
void core_barrier();
void core_nop();
void core_wfi();
void core_wfe();
void core_sev();
[[noreturn]] void core_bkpt();
}  // namespace dolv::chip

static inline void __enable_irq(void) { dolv::chip::core_set_primask(0); }
static inline void __disable_irq(void) { dolv::chip::core_set_primask(1); }
static inline uint32_t __get_PRIMASK(void) { return dolv::chip::core_get_primask(); }
static inline void __set_PRIMASK(uint32_t v) { dolv::chip::core_set_primask(v); }
static inline uint32_t __get_BASEPRI(void) { return dolv::chip::core_get_basepri(); }
static inline void __set_BASEPRI(uint32_t v) { dolv::chip::core_set_basepri(v); }
static inline void __set_BASEPRI_MAX(uint32_t v) { dolv::chip::core_set_basepri_max(v); }
static inline uint32_t __get_IPSR(void) { return dolv::chip::core_get_ipsr(); }
static inline uint32_t __get_CONTROL(void) { return dolv::chip::core_get_control(); }
static inline void __set_CONTROL(uint32_t v) { dolv::chip::core_set_control(v); }
static inline uint32_t __get_MSP(void) { return dolv::chip::core_get_msp(); }
static inline void __set_MSP(uint32_t v) { dolv::chip::core_set_msp(v); }
static inline uint32_t __get_PSP(void) { return dolv::chip::core_get_psp(); }
static inline void __set_PSP(uint32_t v) { dolv::chip::core_set_psp(v); }
// The simulated core has one barrier for all three kinds, so code that picks the wrong kind isn't
// shown up there.
static inline void __DSB(void) { dolv::chip::core_barrier(); }
static inline void __ISB(void) { dolv::chip::core_barrier(); }
static inline void __DMB(void) { dolv::chip::core_barrier(); }
static inline void __NOP(void) { dolv::chip::core_nop(); }
static inline void __WFI(void) { dolv::chip::core_wfi(); }
static inline void __WFE(void) { dolv::chip::core_wfe(); }
static inline void __SEV(void) { dolv::chip::core_sev(); }
// The breakpoint number is dropped, and the call doesn't return.
#define __BKPT(value) dolv::chip::core_bkpt()

#else

// The "memory" clobber keeps the compiler from moving memory accesses across the instruction, so
// that a critical section keeps its accesses inside.
static inline __attribute__((always_inline)) void __enable_irq(void) {
    __asm volatile("cpsie i" : : : "memory");
}
static inline __attribute__((always_inline)) void __disable_irq(void) {
    __asm volatile("cpsid i" : : : "memory");
}
// Read this before __disable_irq and give it back to __set_PRIMASK afterwards; a nested section
// then doesn't enable interrupts while the outer one still needs them off.
static inline __attribute__((always_inline)) uint32_t __get_PRIMASK(void) {
    uint32_t r;
    __asm volatile("mrs %0, primask" : "=r"(r)::"memory");
    return r;
}
static inline __attribute__((always_inline)) void __set_PRIMASK(uint32_t v) {
    __asm volatile("msr primask, %0" : : "r"(v) : "memory");
}
static inline __attribute__((always_inline)) uint32_t __get_BASEPRI(void) {
    uint32_t r;
    __asm volatile("mrs %0, basepri" : "=r"(r));
    return r;
}
// Takes the shifted form: 0x50 masks priorities 5 and below in urgency, while 0 masks nothing.
static inline __attribute__((always_inline)) void __set_BASEPRI(uint32_t v) {
    __asm volatile("msr basepri, %0" : : "r"(v) : "memory");
}
// Takes effect only when it masks more than the present value, so a nested section can't loosen
// the outer one's mask.
static inline __attribute__((always_inline)) void __set_BASEPRI_MAX(uint32_t v) {
    __asm volatile("msr basepri_max, %0" : : "r"(v) : "memory");
}
// 0 in thread mode; in an interrupt handler it is the interrupt's number plus 16.
static inline __attribute__((always_inline)) uint32_t __get_IPSR(void) {
    uint32_t r;
    __asm volatile("mrs %0, ipsr" : "=r"(r));
    return r;
}
static inline __attribute__((always_inline)) uint32_t __get_CONTROL(void) {
    uint32_t r;
    __asm volatile("mrs %0, control" : "=r"(r));
    return r;
}
static inline __attribute__((always_inline)) void __set_CONTROL(uint32_t v) {
    __asm volatile("msr control, %0" : : "r"(v) : "memory");
    // CONTROL selects the stack pointer and the privilege level. The barrier makes the
    // instructions that follow use the new setting.
    __asm volatile("isb 0xF" ::: "memory");
}
static inline __attribute__((always_inline)) uint32_t __get_MSP(void) {
    uint32_t r;
    __asm volatile("mrs %0, msp" : "=r"(r));
    return r;
}
// Moves the main stack at once; when that is the stack in use, nothing on the old one may be
// needed afterwards.
static inline __attribute__((always_inline)) void __set_MSP(uint32_t v) {
    __asm volatile("msr msp, %0" : : "r"(v) :);
}
static inline __attribute__((always_inline)) uint32_t __get_PSP(void) {
    uint32_t r;
    __asm volatile("mrs %0, psp" : "=r"(r));
    return r;
}
static inline __attribute__((always_inline)) void __set_PSP(uint32_t v) {
    __asm volatile("msr psp, %0" : : "r"(v) :);
}
// Waits until earlier memory accesses are complete, where __DMB only keeps them in order.
static inline __attribute__((always_inline)) void __DSB(void) {
    __asm volatile("dsb 0xF" ::: "memory");
}
// Refetches the instructions that follow, so they see the effect of earlier changes to the core's
// state.
static inline __attribute__((always_inline)) void __ISB(void) {
    __asm volatile("isb 0xF" ::: "memory");
}
static inline __attribute__((always_inline)) void __DMB(void) {
    __asm volatile("dmb 0xF" ::: "memory");
}
static inline __attribute__((always_inline)) void __NOP(void) { __asm volatile("nop"); }
static inline __attribute__((always_inline)) void __WFI(void) { __asm volatile("wfi" ::: "memory"); }
// Returns at once when an event is already recorded, and clears it, so callers check their
// condition in a loop.
static inline __attribute__((always_inline)) void __WFE(void) { __asm volatile("wfe" ::: "memory"); }
static inline __attribute__((always_inline)) void __SEV(void) { __asm volatile("sev"); }
// The argument is pasted into the instruction's text, so it must be a literal number.
#define __BKPT(value) __asm volatile("bkpt " #value)

#endif

/* ---- Interrupt controller functions -------------------------------------------------------- */
static inline void NVIC_EnableIRQ(IRQn_Type irqn) {
    // Negative numbers are the core's own exceptions, which have no bit in these banks; they are
    // passed over.
    if ((int32_t)irqn >= 0) {
        // The word is irqn / 32 and the bit irqn % 32: interrupt 37 is bit 5 of word 1. A plain
        // write is enough because zeros change nothing, so other interrupts need no read and no
        // lock.
        NVIC->ISER[((uint32_t)irqn) >> 5] = 1UL << (((uint32_t)irqn) & 0x1FUL);
    }
}
static inline void NVIC_DisableIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn >= 0) {
        NVIC->ICER[((uint32_t)irqn) >> 5] = 1UL << (((uint32_t)irqn) & 0x1FUL);
        // The barriers make sure the interrupt can't still be taken once this function has
        // returned.
        __DSB();
        __ISB();
    }
}
static inline uint32_t NVIC_GetEnableIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn < 0) {
        return 0U;
    }
    // Reading the set bank gives the enabled state; the pending state is read from ISPR in the
    // same way.
    return (NVIC->ISER[((uint32_t)irqn) >> 5] >> (((uint32_t)irqn) & 0x1FUL)) & 1UL;
}
static inline void NVIC_SetPendingIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn >= 0) {
        NVIC->ISPR[((uint32_t)irqn) >> 5] = 1UL << (((uint32_t)irqn) & 0x1FUL);
    }
}
static inline void NVIC_ClearPendingIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn >= 0) {
        NVIC->ICPR[((uint32_t)irqn) >> 5] = 1UL << (((uint32_t)irqn) & 0x1FUL);
    }
}
static inline uint32_t NVIC_GetPendingIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn < 0) {
        return 0U;
    }
    return (NVIC->ISPR[((uint32_t)irqn) >> 5] >> (((uint32_t)irqn) & 0x1FUL)) & 1UL;
}
static inline uint32_t NVIC_GetActive(IRQn_Type irqn) {
    if ((int32_t)irqn < 0) {
        return 0U;
    }
    // IABR is only read: the bit is set while the handler is running or has been preempted.
    return (NVIC->IABR[((uint32_t)irqn) >> 5] >> (((uint32_t)irqn) & 0x1FUL)) & 1UL;
}
static inline void NVIC_SetPriority(IRQn_Type irqn, uint32_t priority) {
    // Priority 5 becomes 0x50. Bits above the fourth are lost, so 16 would become 0, the most
    // urgent; keep to 0 to 15.
    uint8_t value = (uint8_t)((priority << (8U - __NVIC_PRIO_BITS)) & 0xFFUL);
    if ((int32_t)irqn >= 0) {
        NVIC->IPR[(uint32_t)irqn] = value;
    } else {
        // SysTick is -1, whose low four bits are 15, giving SHPR[11]. Only exceptions 4 to 15,
        // numbers -12 to -1, have a byte here; the ones before them have fixed priorities.
        SCB->SHPR[(((uint32_t)irqn) & 0xFUL) - 4UL] = value;
    }
}
static inline uint32_t NVIC_GetPriority(IRQn_Type irqn) {
    if ((int32_t)irqn >= 0) {
        return ((uint32_t)NVIC->IPR[(uint32_t)irqn]) >> (8U - __NVIC_PRIO_BITS);
    }
    return ((uint32_t)SCB->SHPR[(((uint32_t)irqn) & 0xFUL) - 4UL]) >> (8U - __NVIC_PRIO_BITS);
}
static inline void NVIC_SetPriorityGrouping(uint32_t group) {
    uint32_t reg = SCB->AIRCR;
    // The old key field is cleared along with the group, as it doesn't read back as the key a
    // write needs.
    reg &= ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
    reg |= (0x5FAUL << SCB_AIRCR_VECTKEY_Pos) | ((group & 7UL) << SCB_AIRCR_PRIGROUP_Pos);
    SCB->AIRCR = reg;
}
static inline uint32_t NVIC_GetPriorityGrouping(void) {
    return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}
// Packs the two parts into one number for NVIC_SetPriority. Group 5 leaves 2 bits for each, so
// preempt 1 and sub 2 give (1 << 2) | 2 = 6. Bits that don't fit their part are cut off.
static inline uint32_t NVIC_EncodePriority(uint32_t group, uint32_t preempt, uint32_t sub) {
    uint32_t g = group & 7UL;
    uint32_t preempt_bits = ((7UL - g) > __NVIC_PRIO_BITS) ? __NVIC_PRIO_BITS : (7UL - g);
    // g - 7 may wrap below zero, and adding the 4 bits brings it back: group 5 gives 2, group 7
    // gives 4. Groups 0 to 2 are handled apart and give 0.
    uint32_t sub_bits = ((g + __NVIC_PRIO_BITS) < 7UL) ? 0UL : ((g - 7UL) + __NVIC_PRIO_BITS);
    return ((preempt & ((1UL << preempt_bits) - 1UL)) << sub_bits) |
           (sub & ((1UL << sub_bits) - 1UL));
}
__attribute__((noreturn)) static inline void NVIC_SystemReset(void) {
    // Lets earlier writes complete before the reset is requested.
    __DSB();
    // The whole register is written with the key; the priority grouping is carried over.
    SCB->AIRCR = (0x5FAUL << SCB_AIRCR_VECTKEY_Pos) | (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) |
                 SCB_AIRCR_SYSRESETREQ_Msk;
    __DSB();
    // The reset doesn't come at once, so the core waits here and never returns.
    for (;;) {
        __NOP();
    }
}
static inline uint32_t SysTick_Config(uint32_t ticks) {
    // For 0 ticks the subtraction wraps to a huge value, so one test refuses both 0 and anything
    // above 0x1000000.
    if ((ticks - 1UL) > SysTick_LOAD_RELOAD_Msk) {
        return 1UL;
    }
    // The counter also counts the step through 0, so 1000 ticks need a reload value of 999.
    SysTick->LOAD = ticks - 1UL;
    // 15, the least urgent priority; a caller who wants another sets it after this function.
    NVIC_SetPriority(SysTick_IRQn, (1UL << __NVIC_PRIO_BITS) - 1UL);
    // Cleared before the timer is enabled, so that the first period starts from LOAD and not from
    // a leftover count.
    SysTick->VAL = 0UL;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    return 0UL;
}
