// The SYSCFG and DBGMCU models.

#include "dolv/sim/system_config.h"

#include "dolv/chip.h"
#include "dolv/registers.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

#include <cstddef>
#include <cstdio>

namespace dolv::sim {

namespace {

// Offsets are taken from the device header's structs, so the register tables and the code that
// looks up a register agree on its place.
#define DOLV_SYSCFG_OFFSET(field) uint32_t(offsetof(SYSCFG_TypeDef, field))
#define DOLV_DBGMCU_OFFSET(field) uint32_t(offsetof(DBGMCU_TypeDef, field))

constexpr uint32_t kCfgr2 = DOLV_SYSCFG_OFFSET(CFGR2);
constexpr uint32_t kMesr = DOLV_SYSCFG_OFFSET(MESR);
constexpr uint32_t kPhyCr = DOLV_SYSCFG_OFFSET(OTGHSPHYCR);
constexpr uint32_t kPhyEn = SYSCFG_OTGHSPHYCR_EN;
constexpr uint32_t kPhyClkSel = SYSCFG_OTGHSPHYCR_CLKSEL;
constexpr uint32_t kUsbPhyClockBit = 1u << 15; // AHB2ENR1 USBPHYCEN

// SYSCFG as the reference manual declares it.
const chip::RegisterInfo kSyscfgRegisters[] = {
    {.name = "SECCFGR", .offset = DOLV_SYSCFG_OFFSET(SECCFGR), .rsvd = ~0x0000000Bu},
    {.name = "CFGR1", .offset = DOLV_SYSCFG_OFFSET(CFGR1), .rsvd = ~0x070F0300u},
    {.name = "FPUIMR", .offset = DOLV_SYSCFG_OFFSET(FPUIMR), .reset = 0x1Fu, .rsvd = ~0x3Fu},
    {.name = "CNSLCKR", .offset = DOLV_SYSCFG_OFFSET(CNSLCKR), .rsvd = ~0x3u},
    {.name = "CSLCKR", .offset = DOLV_SYSCFG_OFFSET(CSLCKR), .rsvd = ~0x7u},
    {.name = "CFGR2", .offset = kCfgr2, .rsvd = ~0xFu},
    {.name = "MESR", .offset = kMesr, .w1c = 0x00010001u, .rsvd = ~0x00010001u},
    {.name = "CCCSR",
     .offset = DOLV_SYSCFG_OFFSET(CCCSR),
     .reset = 0x0000002Au,
     .ro = 0x00000700u,
     .rsvd = ~0x0000073Fu},
    {.name = "CCVR", .offset = DOLV_SYSCFG_OFFSET(CCVR), .ro = 0x00FFFFFFu, .rsvd = 0xFF000000u},
    {.name = "CCCR", .offset = DOLV_SYSCFG_OFFSET(CCCR), .reset = 0x00787878u, .rsvd = 0xFF000000u},
    {.name = "RSSCMDR", .offset = DOLV_SYSCFG_OFFSET(RSSCMDR), .rsvd = 0xFFFF0000u},
    {.name = "OTGHSPHYCR",
     .offset = kPhyCr,
     .rsvd = uint32_t(~(kPhyEn | SYSCFG_OTGHSPHYCR_PDCTRL | kPhyClkSel)),
     .locked = kPhyClkSel},
    {.name = "OTGHSPHYTUNER2",
     .offset = DOLV_SYSCFG_OFFSET(OTGHSPHYTUNER2),
     .reset = 0x00000052u,
     .rsvd = ~0x00006077u},
};

// DBGMCU: the device identifier of the family (DEV_ID 0x482), the configuration register's debug
// and trace bits, and the freeze bits of the timers, watchdogs, I2C buses and the RTC.
const chip::RegisterInfo kDbgmcuRegisters[] = {
    {.name = "IDCODE", .offset = DOLV_DBGMCU_OFFSET(IDCODE), .reset = 0x20016482u,
     .ro = 0xFFFFFFFFu},
    {.name = "CR", .offset = DOLV_DBGMCU_OFFSET(CR), .rsvd = ~0x000000F6u},
    {.name = "APB1FZR1", .offset = DOLV_DBGMCU_OFFSET(APB1FZR1), .rsvd = ~0x0060183Fu},
    {.name = "APB1FZR2", .offset = DOLV_DBGMCU_OFFSET(APB1FZR2), .rsvd = ~0x000000E2u},
    {.name = "APB2FZR", .offset = DOLV_DBGMCU_OFFSET(APB2FZR), .rsvd = ~0x00072800u},
    {.name = "APB3FZR", .offset = DOLV_DBGMCU_OFFSET(APB3FZR), .rsvd = ~0x400E0400u},
};

// Reads a register over the simulated bus, so the answer comes from the model that owns the
// address. `v` starts at 0, in which the ready and enable bits tested below read as clear.
uint32_t word_at(uint32_t address) {
    uint32_t v = 0;
    chip::master_read(address, &v, 4);
    return v;
}

// PLL1's P output, when it is locked on the crystal (the only source this board gives it).
uint32_t pll1_p_hz() {
    uint32_t cr = word_at(RCC_BASE + offsetof(RCC_TypeDef, CR));
    uint32_t cfgr = word_at(RCC_BASE + offsetof(RCC_TypeDef, PLL1CFGR));
    uint32_t divr = word_at(RCC_BASE + offsetof(RCC_TypeDef, PLL1DIVR));
    // Three conditions: the PLL is locked, its P output is enabled and its source field is 3, the
    // crystal. If one fails the clock counts as stopped.
    if (!(cr & RCC_CR_PLL1RDY) || !(cfgr & RCC_PLL1CFGR_PLL1PEN) ||
        (cfgr & RCC_PLL1CFGR_PLL1SRC) != (3u << RCC_PLL1CFGR_PLL1SRC_Pos)) {
        return 0;
    }
    // The fields hold the factor minus one. Stored values M = 0, N = 9 and P = 4 mean 1, 10 and 5,
    // so the output is HSE / 1 * 10 / 5, twice the crystal. The 64-bit type keeps the product from
    // overflowing before the last division.
    uint64_t m = ((cfgr & RCC_PLL1CFGR_PLL1M) >> RCC_PLL1CFGR_PLL1M_Pos) + 1;
    uint64_t n = ((divr & RCC_PLL1DIVR_PLL1N) >> RCC_PLL1DIVR_PLL1N_Pos) + 1;
    uint64_t p = ((divr & RCC_PLL1DIVR_PLL1P) >> RCC_PLL1DIVR_PLL1P_Pos) + 1;
    return uint32_t(uint64_t(kHseHz) / m * n / p);
}

// The PHY's reference clock as the clock controller gives it (0: not running).
uint32_t phy_reference_hz() {
    uint32_t cr = word_at(RCC_BASE + offsetof(RCC_TypeDef, CR));
    // A crystal that is not ready gives 0, and its half is 0 too, so the cases below need no test
    // of their own.
    uint32_t hse = (cr & RCC_CR_HSERDY) ? kHseHz : 0;
    switch ((word_at(RCC_BASE + offsetof(RCC_TypeDef, CCIPR2)) & RCC_CCIPR2_USBPHYCSEL) >>
            RCC_CCIPR2_USBPHYCSEL_Pos) {
        case 0:
            return hse;
        case 1:
            return hse / 2;
        case 2:
            return pll1_p_hz();
        default:
            return pll1_p_hz() / 2;
    }
}

// The frequency a CLKSEL value names (0: a reserved value).
uint32_t clksel_hz(uint32_t clksel) {
    // The case numbers are the raw field values, not consecutive ones. usb_phy_ready tests for the
    // 0 of the default case before it compares frequencies; otherwise a stopped clock, also 0,
    // would match a reserved value.
    switch (clksel) {
        case 3:
            return 16'000'000;
        case 8:
            return 19'200'000;
        case 9:
            return 20'000'000;
        case 10:
            return 24'000'000;
        case 11:
            return 32'000'000;
        case 14:
            return 26'000'000;
        default:
            return 0;
    }
}

// Puts the clock gate in front of the register bank: bus reads and writes pass through clocked(),
// while phy_control looks into the bank directly.
class Syscfg final : public chip::Peripheral {
public:
    Syscfg() : Peripheral("SYSCFG", SYSCFG_BASE, 0x400), regs_(*this, kSyscfgRegisters) {
        // While EN is set, the bits marked `locked` in the table's OTGHSPHYCR entry, which are
        // CLKSEL, keep their value.
        regs_.lock_when(kPhyCr, kPhyEn, {kPhyCr});
        // The lock bits of CFGR2 are set by software and cleared only by a reset.
        regs_.pre_write(kCfgr2, [](unsigned, uint32_t old, uint32_t v) { return old | v; });
        // The hook keeps `this`, so the object must live as long as the clock controller may call
        // it; attach_system_config creates it and nothing deletes it.
        rcc_on_reset(RccBus::Apb3, RCC_APB3ENR_SYSCFGEN, [this] { regs_.reset(); });
    }
    uint32_t read(uint32_t offset, unsigned width) override {
        return clocked() ? regs_.read(offset, width) : 0;
    }
    void write(uint32_t offset, unsigned width, uint32_t value) override {
        if (clocked()) {
            regs_.write(offset, width, value);
        }
    }
    // Gives the stored value even when the bus clock of SYSCFG is off: stopping that clock blocks
    // access but does not clear the PHY's settings.
    uint32_t phy_control() { return regs_.value(kPhyCr); }

private:
    // A block held in reset is as unreachable as one without a clock, so both are asked.
    static bool clocked() {
        return rcc_clock_enabled(RccBus::Apb3, RCC_APB3ENR_SYSCFGEN) &&
               !rcc_in_reset(RccBus::Apb3, RCC_APB3ENR_SYSCFGEN);
    }
    chip::RegisterBank regs_;
};

// Unlike Syscfg it has no clock gate and registers no reset hook, which is why its registers are
// always reachable and outlast the core's resets.
class Dbgmcu final : public chip::Peripheral {
public:
    Dbgmcu() : Peripheral("DBGMCU", DBGMCU_BASE, 0x400), regs_(*this, kDbgmcuRegisters) {}
    uint32_t read(uint32_t offset, unsigned width) override { return regs_.read(offset, width); }
    void write(uint32_t offset, unsigned width, uint32_t value) override {
        regs_.write(offset, width, value);
    }
    uint32_t cr() { return regs_.value(DOLV_DBGMCU_OFFSET(CR)); }

private:
    chip::RegisterBank regs_;
};

// Both are set together in attach_system_config, so testing g_syscfg is enough for the pair.
Syscfg* g_syscfg = nullptr;
Dbgmcu* g_dbgmcu = nullptr;

} // namespace

void attach_system_config() {
    if (g_syscfg == nullptr) {
        // Comes first because the constructor of Syscfg registers its reset hook with the clock
        // controller.
        attach_rcc();
        g_syscfg = new Syscfg();
        g_dbgmcu = new Dbgmcu();
    }
}

// Checks one condition after the other and reports the first that fails. The enable bit comes
// last, so a wrong clock or supply is named even while the PHY is still off. Attaching here lets
// it be called before the models were set up.
bool usb_phy_ready(std::string* why) {
    attach_system_config();
    // `why` may be null when the caller wants only the answer.
    auto fail = [why](std::string text) {
        if (why != nullptr) {
            *why = std::move(text);
        }
        return false;
    };
    uint32_t phy = g_syscfg->phy_control();
    if (!rcc_clock_enabled(RccBus::Ahb2First, kUsbPhyClockBit) ||
        rcc_in_reset(RccBus::Ahb2First, kUsbPhyClockBit)) {
        return fail("the USB PHY has no bus clock (RCC AHB2ENR1 USBPHYCEN)");
    }
    uint32_t svmcr = word_at(PWR_BASE + offsetof(PWR_TypeDef, SVMCR));
    uint32_t vosr = word_at(PWR_BASE + offsetof(PWR_TypeDef, VOSR));
    if (!(svmcr & PWR_SVMCR_USV) || !(vosr & PWR_VOSR_USBPWREN)) {
        return fail("the USB supply is not marked valid and powered (PWR SVMCR USV, VOSR USBPWREN)");
    }
    uint32_t want = clksel_hz((phy & kPhyClkSel) >> SYSCFG_OTGHSPHYCR_CLKSEL_Pos);
    if (want == 0) {
        return fail("the USB PHY's reference clock selection is not a valid one "
                    "(SYSCFG OTGHSPHYCR CLKSEL " +
                    std::to_string((phy & kPhyClkSel) >> SYSCFG_OTGHSPHYCR_CLKSEL_Pos) + ")");
    }
    uint32_t have = phy_reference_hz();
    // The match must be exact to the hertz. A stopped clock gives 0, which cannot equal `want`
    // here, so it is refused with "runs at 0 Hz".
    if (have != want) {
        return fail("the USB PHY's reference clock runs at " + std::to_string(have) +
                    " Hz, its selection names " + std::to_string(want) + " Hz");
    }
    if (!(phy & kPhyEn)) {
        return fail("the USB PHY is not enabled (SYSCFG OTGHSPHYCR EN)");
    }
    return true;
}

// Like debug_in_standby_mode, attaches the models first, so the pointer is valid whenever this is
// called.
bool debug_in_stop_mode() {
    attach_system_config();
    return (g_dbgmcu->cr() & DBGMCU_CR_DBG_STOP) != 0;
}

bool debug_in_standby_mode() {
    attach_system_config();
    return (g_dbgmcu->cr() & DBGMCU_CR_DBG_STANDBY) != 0;
}

} // namespace dolv::sim
