// The clock controller and power controller models.

#include "dolv/sim/rcc.h"

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/registers.h"
#include "stm32u5xx.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace dolv::sim {

namespace {

using ::dolv::chip::merge;
using ::dolv::chip::narrow;

// ---- Register offsets ---------------------------------------------------------------------
#define DOLV_RCC_OFFSET(field) uint32_t(offsetof(RCC_TypeDef, field))
#define DOLV_PWR_OFFSET(field) uint32_t(offsetof(PWR_TypeDef, field))

// kBuses is indexed with size_t(bus), so its rows must stay in the order of the RccBus values. The
// two offsets count from the start of the RCC block.
struct BusRegisters {
    uint32_t enr;
    uint32_t rstr;
    uint32_t reset_bits; // bits of peripherals that have a reset
};

// Reset bits by the reference manual; peripherals without one (watchdog, RTC bus interface,
// flash, caches, SRAMs, backup SRAM, the power controller) keep theirs at 0.
const std::array<BusRegisters, 8> kBuses = {{
    {DOLV_RCC_OFFSET(AHB1ENR), DOLV_RCC_OFFSET(AHB1RSTR), 0x001F100Fu},
    {DOLV_RCC_OFFSET(AHB2ENR1), DOLV_RCC_OFFSET(AHB2RSTR1), 0x19BF57FFu}, // RNGRST 18; 22 reserved
    {DOLV_RCC_OFFSET(AHB2ENR2), DOLV_RCC_OFFSET(AHB2RSTR2), 0x00001111u},
    {DOLV_RCC_OFFSET(AHB3ENR), DOLV_RCC_OFFSET(AHB3RSTR), 0x00000661u},
    {DOLV_RCC_OFFSET(APB1ENR1), DOLV_RCC_OFFSET(APB1RSTR1), 0x037E403Fu},
    {DOLV_RCC_OFFSET(APB1ENR2), DOLV_RCC_OFFSET(APB1RSTR2), 0x008002E2u},
    {DOLV_RCC_OFFSET(APB2ENR), DOLV_RCC_OFFSET(APB2RSTR), 0x1C67F800u},
    {DOLV_RCC_OFFSET(APB3ENR), DOLV_RCC_OFFSET(APB3RSTR), 0x0010F8E2u},
}};

// Offsets come from the device header's register structure, so they count from the block's base. A
// bus access has to add RCC_BASE, as rcc_word does.
constexpr uint32_t kCr = DOLV_RCC_OFFSET(CR);
constexpr uint32_t kIcscr1 = DOLV_RCC_OFFSET(ICSCR1);
constexpr uint32_t kCfgr1 = DOLV_RCC_OFFSET(CFGR1);
constexpr uint32_t kCfgr2 = DOLV_RCC_OFFSET(CFGR2);
constexpr uint32_t kCfgr3 = DOLV_RCC_OFFSET(CFGR3);
constexpr uint32_t kPll1Cfgr = DOLV_RCC_OFFSET(PLL1CFGR);
constexpr uint32_t kPll2Cfgr = DOLV_RCC_OFFSET(PLL2CFGR);
constexpr uint32_t kPll3Cfgr = DOLV_RCC_OFFSET(PLL3CFGR);
constexpr uint32_t kPll1Divr = DOLV_RCC_OFFSET(PLL1DIVR);
constexpr uint32_t kPll1Fracr = DOLV_RCC_OFFSET(PLL1FRACR);
constexpr uint32_t kPll2Divr = DOLV_RCC_OFFSET(PLL2DIVR);
constexpr uint32_t kPll3Divr = DOLV_RCC_OFFSET(PLL3DIVR);
constexpr uint32_t kCifr = DOLV_RCC_OFFSET(CIFR);
constexpr uint32_t kCicr = DOLV_RCC_OFFSET(CICR);
constexpr uint32_t kBdcr = DOLV_RCC_OFFSET(BDCR);
constexpr uint32_t kCsr = DOLV_RCC_OFFSET(CSR);

constexpr uint32_t kVosr = DOLV_PWR_OFFSET(VOSR);
constexpr uint32_t kDbpr = DOLV_PWR_OFFSET(DBPR);
constexpr uint32_t kSvmsr = DOLV_PWR_OFFSET(SVMSR);

// ---- Oscillators --------------------------------------------------------------------------
struct Oscillator {
    const char* name;
    // This CR bit also serves as the oscillator's identity: in_use and start compare it to tell
    // the entries apart.
    uint32_t on;
    uint32_t ready;
    // Simulated time from the rising on bit to the moment the ready flag may be set.
    uint64_t startup_ns;
};

constexpr Oscillator kMsis{"MSIS", RCC_CR_MSISON, RCC_CR_MSISRDY, 5'000};
constexpr Oscillator kMsik{"MSIK", RCC_CR_MSIKON, RCC_CR_MSIKRDY, 5'000};
constexpr Oscillator kHsi{"HSI16", RCC_CR_HSION, RCC_CR_HSIRDY, 4'000};
constexpr Oscillator kHsi48{"HSI48", RCC_CR_HSI48ON, RCC_CR_HSI48RDY, 5'000};
constexpr Oscillator kShsi{"SHSI", RCC_CR_SHSION, RCC_CR_SHSIRDY, 5'000};
constexpr Oscillator kHse{"HSE", RCC_CR_HSEON, RCC_CR_HSERDY, 1'000'000};
constexpr Oscillator kPll1{"PLL1", RCC_CR_PLL1ON, RCC_CR_PLL1RDY, 50'000};
constexpr Oscillator kPll2{"PLL2", RCC_CR_PLL2ON, RCC_CR_PLL2RDY, 50'000};
constexpr Oscillator kPll3{"PLL3", RCC_CR_PLL3ON, RCC_CR_PLL3RDY, 50'000};
// An entry's position here is also its slot in Rcc::ready_event_, which is sized from this array.
constexpr Oscillator kOscillators[] = {kMsis, kMsik, kHsi,  kHsi48, kShsi,
                                       kHse,  kPll1, kPll2, kPll3};

// The CR bits firmware may change. The ready flags lie outside this mask, so a write cannot forge
// them; the models set and clear them directly.
constexpr uint32_t kCrWritable =
    RCC_CR_MSISON | RCC_CR_MSIKERON | RCC_CR_MSIPLLEN | RCC_CR_MSIKON | (1u << 6) | (1u << 7) |
    RCC_CR_HSION | RCC_CR_HSIKERON | RCC_CR_HSI48ON | RCC_CR_SHSION | RCC_CR_HSEON | RCC_CR_HSEBYP |
    RCC_CR_CSSON | RCC_CR_HSEEXT | RCC_CR_PLL1ON | RCC_CR_PLL2ON | RCC_CR_PLL3ON;

// MSI ranges 0 to 15 in Hz.
constexpr uint32_t kMsiRanges[16] = {
    48'000'000, 24'000'000, 16'000'000, 12'000'000, 4'000'000, 2'000'000, 1'330'000, 1'000'000,
    3'072'000,  1'536'000,  1'024'000,  768'000,    400'000,   200'000,   133'000,   100'000};

// Ends the simulation through cpu::exit with the halted exit code. Since it does not return,
// check_limits needs no path for carrying on after a failed check.
[[noreturn]] void board_fault(const char* what, uint32_t hclk, uint32_t value) {
    std::fprintf(stderr, "\r\n[simulated chip] %s (core clock %u Hz, setting %u)\r\n", what, hclk,
                 value);
    cpu::exit(cpu::kExitHalted);
}

// The clock controller's registers as the reference manual declares them. Ready flags, the
// switch status and the interrupt and reset flags are read-only; the PLL configuration takes
// writes only while that PLL is off; the reset registers have bits only for peripherals that
// have a reset.
#define DOLV_RCC_REG(name)                                                                         \
    { #name, DOLV_RCC_OFFSET(name) }
// Builds the table in two parts: the registers written out one by one, then the regular reset and
// sleep-mode groups appended by loops. The bits marked locked are those the lock_when calls in
// Rcc's constructor freeze while a PLL is on.
std::vector<chip::RegisterInfo> rcc_registers() {
    std::vector<chip::RegisterInfo> r = {
        {.name = "CR",
         .offset = kCr,
         .reset = RCC_CR_MSISON | RCC_CR_MSISRDY | RCC_CR_MSIKON | RCC_CR_MSIKRDY,
         .ro = uint32_t(~kCrWritable)},
        {.name = "ICSCR1",
         .offset = kIcscr1,
         .reset = (4u << RCC_ICSCR1_MSISRANGE_Pos) | (4u << RCC_ICSCR1_MSIKRANGE_Pos)},
        {.name = "ICSCR2", .offset = DOLV_RCC_OFFSET(ICSCR2), .reset = 0x00084210u}, // trims at 16
        {.name = "ICSCR3", .offset = DOLV_RCC_OFFSET(ICSCR3), .reset = 0x00100000u},
        DOLV_RCC_REG(CRRCR),
        {.name = "CFGR1", .offset = kCfgr1, .ro = RCC_CFGR1_SWS},
        DOLV_RCC_REG(CFGR2),
        DOLV_RCC_REG(CFGR3),
        {.name = "PLL1CFGR", .offset = kPll1Cfgr, .locked = 0xFFFFFFFFu},
        {.name = "PLL2CFGR", .offset = kPll2Cfgr, .locked = 0xFFFFFFFFu},
        {.name = "PLL3CFGR", .offset = kPll3Cfgr, .locked = 0xFFFFFFFFu},
        {.name = "PLL1DIVR", .offset = kPll1Divr, .reset = 0x01010280u, .locked = 0xFFFFFFFFu},
        {.name = "PLL1FRACR", .offset = kPll1Fracr, .locked = 0xFFFFFFFFu},
        {.name = "PLL2DIVR", .offset = kPll2Divr, .reset = 0x01010280u, .locked = 0xFFFFFFFFu},
        {.name = "PLL2FRACR", .offset = DOLV_RCC_OFFSET(PLL2FRACR), .locked = 0xFFFFFFFFu},
        {.name = "PLL3DIVR", .offset = kPll3Divr, .reset = 0x01010280u, .locked = 0xFFFFFFFFu},
        {.name = "PLL3FRACR", .offset = DOLV_RCC_OFFSET(PLL3FRACR), .locked = 0xFFFFFFFFu},
        DOLV_RCC_REG(CIER),
        {.name = "CIFR", .offset = kCifr, .ro = 0xFFFFFFFFu},
        {.name = "CICR", .offset = kCicr, .wo = 0xFFFFFFFFu},
        {.name = "AHB1ENR", .offset = DOLV_RCC_OFFSET(AHB1ENR), .reset = RCC_AHB1ENR_FLASHEN},
        DOLV_RCC_REG(AHB2ENR1),
        DOLV_RCC_REG(AHB2ENR2),
        DOLV_RCC_REG(AHB3ENR),
        DOLV_RCC_REG(APB1ENR1),
        DOLV_RCC_REG(APB1ENR2),
        DOLV_RCC_REG(APB2ENR),
        DOLV_RCC_REG(APB3ENR),
        DOLV_RCC_REG(SRDAMR),
        DOLV_RCC_REG(CCIPR1),
        DOLV_RCC_REG(CCIPR2),
        DOLV_RCC_REG(CCIPR3),
        DOLV_RCC_REG(BDCR), // the backup domain's (see Rcc::read and write)
        // Reset flags (bits 25-31) read-only and cleared by RMVF; the standby MSI ranges read back.
        {.name = "CSR",
         .offset = kCsr,
         .reset = (4u << 12) | (4u << 8),
         .ro = 0xFE000000u,
         .rsvd = uint32_t(~(0xFE000000u | 0x0000FF00u | RCC_CSR_RMVF)),
         .wo = RCC_CSR_RMVF},
        DOLV_RCC_REG(SECCFGR),
        DOLV_RCC_REG(PRIVCFGR),
    };
    // Bits without a resettable peripheral become reserved. For AHB3 the reset bits 0x661 give a
    // reserved mask of 0xFFFFF99E.
    for (const BusRegisters& b : kBuses) {
        r.push_back({.name = "RSTR", .offset = b.rstr, .rsvd = uint32_t(~b.reset_bits)});
    }
    // Steps through the sleep-mode enable registers a word at a time, leaving out the gap in the
    // structure. They start with all bits set.
    for (uint32_t at = DOLV_RCC_OFFSET(AHB1SMENR); at <= DOLV_RCC_OFFSET(APB3SMENR); at += 4) {
        if (at != DOLV_RCC_OFFSET(RESERVED8)) {
            r.push_back({.name = "SMENR", .offset = at, .reset = 0xFFFFFFFFu});
        }
    }
    return r;
}

class Pwr;

// The registers are the only clock state: the frequency methods work everything out from them on
// each call, so there is no cached figure to keep in step. Register writes trigger hooks after the
// value is stored, and the hooks either act at once or schedule an event on the emulated core's
// time. The events capture this, so the object must outlive them.
class Rcc final : public chip::Peripheral {
public:
    Rcc()
        : Peripheral("RCC", RCC_BASE, 0x400), infos_(rcc_registers()),
          regs_(*this, infos_.data(), infos_.size()) {
        // The lock follows the on bit, not the ready flag, so a PLL's settings are already frozen
        // while it is still starting.
        regs_.lock_when(kCr, RCC_CR_PLL1ON, {kPll1Cfgr, kPll1Divr, kPll1Fracr});
        regs_.lock_when(kCr, RCC_CR_PLL2ON, {kPll2Cfgr, kPll2Divr, DOLV_RCC_OFFSET(PLL2FRACR)});
        regs_.lock_when(kCr, RCC_CR_PLL3ON, {kPll3Cfgr, kPll3Divr, DOLV_RCC_OFFSET(PLL3FRACR)});
        // The new value is already stored when this hook runs. Putting the old one back matters
        // because in_use reads CR to see whether PLL1 is running; write_cr then stores the final
        // value itself.
        regs_.post_write(kCr, [this](unsigned, uint32_t old, uint32_t now) {
            reg(kCr) = old; // write_cr decides from the state before the write
            write_cr(old, now);
        });
        // A CFGR1 write that leaves SW alone also restarts the delay. If the source is still
        // running, the switch then reports the same SWS value again.
        regs_.post_write(kCfgr1, [this](unsigned, uint32_t, uint32_t) { schedule_switch(); });
        // Bus dividers and the MSI range act immediately, without the delay that a source switch
        // has.
        for (uint32_t at : {kCfgr2, kCfgr3, kIcscr1}) {
            regs_.post_write(at, [this](unsigned, uint32_t, uint32_t) { update_clocks(); });
        }
        // Writing 1 to a CICR bit clears the flag at the same position in CIFR; zeros leave their
        // flags alone.
        regs_.post_write(kCicr,
                         [this](unsigned, uint32_t, uint32_t now) { regs_.value(kCifr) &= ~now; });
        regs_.post_write(kCsr, [this](unsigned, uint32_t, uint32_t now) {
            // Clears the reset flags in bits 25 to 31 and leaves the standby MSI ranges in the
            // lower bits as they are.
            if (now & RCC_CSR_RMVF) {
                regs_.value(kCsr) &= ~0xFE000000u;
            }
        });
        for (size_t b = 0; b < kBuses.size(); ++b) {
            regs_.post_write(kBuses[b].rstr, [this, b](unsigned, uint32_t old, uint32_t now) {
                // Only a 0 to 1 change counts, so holding a peripheral in reset does not reset its
                // model again. With old 0x1 and new 0x3, rising is 0x2.
                uint32_t rising = now & ~old;
                // Hooks run in the order they were registered, inside the register write. A hook
                // runs once per write even if several bits of its mask rise together.
                for (size_t h = 0; h < reset_hooks_.size(); ++h) {
                    if (reset_hooks_[h].bus == b && (reset_hooks_[h].mask & rising) != 0) {
                        reset_hooks_[h].fn();
                    }
                }
            });
        }
    }

    uint32_t read(uint32_t offset, unsigned width) override {
        // Masking the low two bits catches byte and halfword accesses anywhere in BDCR. The owner
        // supplies the whole word and narrow picks out the part asked for.
        if ((offset & ~3u) == kBdcr && bdcr_.read) {
            return narrow(bdcr_.read(), offset, width);
        }
        return regs_.read(offset, width);
    }

    void write(uint32_t offset, unsigned width, uint32_t value) override {
        if ((offset & ~3u) == kBdcr) {
            // This check comes before the choice of owner, so the write protection also holds when
            // BDCR is plain memory. A refused write is dropped silently.
            if (!pwr_backup_domain_writable()) {
                return;
            }
            if (bdcr_.write) {
                // A partial write is merged into the current word, so the owner receives a full
                // 32-bit value. An owner that supplies write must therefore supply read as well.
                bdcr_.write(merge(bdcr_.read(), offset, width, value));
                return;
            }
        }
        regs_.write(offset, width, value);
    }

    // ---- Clocks -----------------------------------------------------------------------------
    uint32_t msis_hz() const {
        // MSIRGSEL chooses whether the range comes from ICSCR1 or from the standby range in CSR.
        // At reset it is clear and CSR holds 4, which selects 4 MHz from the table.
        uint32_t range = (reg_c(kIcscr1) & RCC_ICSCR1_MSIRGSEL)
                             ? (reg_c(kIcscr1) >> RCC_ICSCR1_MSISRANGE_Pos) & 0xFu
                             : (reg_c(kCsr) >> 12) & 0xFu;
        return (reg_c(kCr) & RCC_CR_MSISRDY) ? kMsiRanges[range] : 0;
    }

    // PLL1 input (after M) and VCO in Hz; 0 when the source is stopped.
    uint64_t pll1_source_hz() const {
        uint32_t cfgr = reg_c(kPll1Cfgr);
        uint64_t src = 0;
        // The source counts only once its ready flag is set; a stopped source and the setting 0
        // (no source) both give 0. The case values can be compared unshifted because the field
        // starts at bit 0.
        switch (cfgr & RCC_PLL1CFGR_PLL1SRC) {
            case 1:
                src = msis_hz();
                break;
            case 2:
                src = (reg_c(kCr) & RCC_CR_HSIRDY) ? kHsi16Hz : 0;
                break;
            case 3:
                src = (reg_c(kCr) & RCC_CR_HSERDY) ? kHseHz : 0;
                break;
            default:
                break;
        }
        return src;
    }
    uint64_t pll1_input_hz() const {
        uint32_t cfgr = reg_c(kPll1Cfgr);
        // The field holds the divider minus one, so the divisor is at least 1. HSE at 16 MHz with
        // a field of 3 gives 16 / 4 = 4 MHz.
        return pll1_source_hz() / (((cfgr & RCC_PLL1CFGR_PLL1M) >> RCC_PLL1CFGR_PLL1M_Pos) + 1);
    }
    uint64_t pll1_vco_hz() const {
        // N is also stored minus one: a 4 MHz input with a field of 79 gives 4 * 80 = 320 MHz. The
        // product needs 64 bits, as settings outside the lock range can exceed 32 bits: 48 MHz
        // times 512 is about 24.6 GHz.
        uint32_t n = (reg_c(kPll1Divr) & RCC_PLL1DIVR_PLL1N) + 1;
        return pll1_input_hz() * n;
    }
    bool pll1_can_lock() const {
        // Both ends of each range are allowed. A stopped source gives an input of 0 and fails the
        // first comparison.
        uint64_t in = pll1_input_hz();
        uint64_t vco = pll1_vco_hz();
        return in >= 4'000'000 && in <= 16'000'000 && vco >= 128'000'000 && vco <= 544'000'000;
    }
    uint32_t pll1_r_hz() const {
        // The output counts as stopped until PLL1 is ready and its R output is enabled. This also
        // makes schedule_switch refuse PLL1 when only the output enable is missing.
        if (!(reg_c(kCr) & RCC_CR_PLL1RDY) || !(reg_c(kPll1Cfgr) & RCC_PLL1CFGR_PLL1REN)) {
            return 0;
        }
        // Stored minus one like M and N: a 320 MHz VCO with a field of 1 gives 160 MHz.
        uint32_t r = ((reg_c(kPll1Divr) & RCC_PLL1DIVR_PLL1R) >> RCC_PLL1DIVR_PLL1R_Pos) + 1;
        return uint32_t(pll1_vco_hz() / r);
    }

    uint32_t pll1_p_hz() const {
        // The P output has its own enable bit, so it can be stopped while R drives the system
        // clock, and the other way round.
        if (!(reg_c(kCr) & RCC_CR_PLL1RDY) || !(reg_c(kPll1Cfgr) & RCC_PLL1CFGR_PLL1PEN)) {
            return 0;
        }
        uint32_t p = ((reg_c(kPll1Divr) & RCC_PLL1DIVR_PLL1P) >> RCC_PLL1DIVR_PLL1P_Pos) + 1;
        return uint32_t(pll1_vco_hz() / p);
    }
    uint32_t hsi16_hz() const { return (reg_c(kCr) & RCC_CR_HSIRDY) ? kHsi16Hz : 0; }

    uint32_t source_hz(uint32_t sw) const {
        // Takes the coding shared by SW and SWS. Both are two-bit fields, so the default case is
        // the value 3, PLL1's R output.
        switch (sw) {
            case 0:
                return msis_hz();
            case 1:
                return (reg_c(kCr) & RCC_CR_HSIRDY) ? kHsi16Hz : 0;
            case 2:
                return (reg_c(kCr) & RCC_CR_HSERDY) ? kHseHz : 0;
            default:
                return pll1_r_hz();
        }
    }

    uint32_t sysclk_hz() const {
        // Uses the reported switch status, not the requested SW, so a requested change has no
        // effect on the frequency until the switch is made.
        return source_hz((reg_c(kCfgr1) & RCC_CFGR1_SWS) >> RCC_CFGR1_SWS_Pos);
    }
    uint32_t hclk_hz() const {
        // Divider by the low three bits of HPRE; values below 8 mean no division. The step from 16
        // to 64 is intended by the coding, which has no 32. A field of 11 picks index 3, so 160
        // MHz becomes 10 MHz.
        static constexpr unsigned kDiv[8] = {2, 4, 8, 16, 64, 128, 256, 512};
        uint32_t hpre = reg_c(kCfgr2) & RCC_CFGR2_HPRE;
        return sysclk_hz() / ((hpre & 8u) ? kDiv[hpre & 7u] : 1u);
    }
    uint32_t pclk_hz(unsigned apb) const {
        // Any number other than 1 or 2 is taken as APB3. Bit 2 of the field turns division on and
        // the low two bits choose 2, 4, 8 or 16: a field of 5 gives 2 << 1 = 4, so an HCLK of 160
        // MHz becomes 40 MHz.
        uint32_t ppre = apb == 1   ? (reg_c(kCfgr2) >> RCC_CFGR2_PPRE1_Pos) & 7u
                        : apb == 2 ? (reg_c(kCfgr2) >> RCC_CFGR2_PPRE2_Pos) & 7u
                                   : (reg_c(kCfgr3) >> RCC_CFGR3_PPRE3_Pos) & 7u;
        return hclk_hz() / ((ppre & 4u) ? (2u << (ppre & 3u)) : 1u);
    }

    // Tells the core its new clock and checks it against the flash and voltage settings.
    void update_clocks() {
        uint32_t hclk = hclk_hz();
        if (hclk == 0) {
            return; // a switch to a stopped source never happens (see schedule_switch)
        }
        // The limits come first, so the core is not told of a clock the chip could not run at.
        check_limits(hclk);
        if (hclk != cpu::core_clock()) {
            cpu::set_core_clock(hclk);
        }
    }

    void check_limits(uint32_t hclk) const {
        // The flash and power settings belong to other register blocks, so they are read over the
        // bus. Only update_clocks calls this method: a change of wait states or voltage range is
        // judged at the next clock update.
        uint32_t acr = 0;
        chip::master_read(FLASH_R_BASE, &acr, 4);
        uint32_t latency = acr & FLASH_ACR_LATENCY;
        uint32_t vosr = 0;
        chip::master_read(PWR_BASE + kVosr, &vosr, 4);
        uint32_t range = (vosr & PWR_VOSR_VOS) >> PWR_VOSR_VOS_Pos; // 3: range 1 ... 0: range 4
        // Highest frequency per wait state, by voltage range (range 4 first).
        static constexpr uint32_t kPerWaitState[4][5] = {
            {12'000'000, 25'000'000, 25'000'000, 25'000'000, 25'000'000},
            {24'000'000, 48'000'000, 55'000'000, 55'000'000, 55'000'000},
            {30'000'000, 60'000'000, 90'000'000, 110'000'000, 110'000'000},
            {32'000'000, 64'000'000, 96'000'000, 128'000'000, 160'000'000},
        };
        static constexpr uint32_t kRangeMax[4] = {25'000'000, 55'000'000, 110'000'000, 160'000'000};
        // Testing the range's ceiling first makes the message name the voltage when no number of
        // wait states would help, such as 80 MHz in range 3.
        if (hclk > kRangeMax[range]) {
            board_fault("core clock above what the voltage range allows", hclk, range);
        }
        // Latencies above 4 use the last column, which keeps the index inside the table. In range
        // 1, 160 MHz passes with 4 wait states but halts with 3, where the limit is 128 MHz.
        if (hclk > kPerWaitState[range][latency > 4 ? 4 : latency]) {
            board_fault("flash wait states too few for the core clock", hclk, latency);
        }
        // Above 55 MHz the regulator needs its booster (VOSR BOOSTEN, then BOOSTRDY).
        uint32_t sysclk = sysclk_hz();
        // This limit applies to SYSCLK before the AHB divider: 160 MHz divided down to an HCLK of
        // 40 MHz still needs the booster.
        if (sysclk > 55'000'000 && !(vosr & PWR_VOSR_BOOSTRDY)) {
            board_fault("system clock above 55 MHz without the voltage booster ready", hclk,
                        sysclk);
        }
    }

    void schedule_switch() {
        // A newer request replaces the pending one, so at most one switch is outstanding. The
        // event reads SW when it fires and acts on the latest setting.
        if (switch_event_ != 0) {
            cpu::cancel(switch_event_);
        }
        switch_event_ = cpu::after_ns(200, [this] {
            switch_event_ = 0;
            uint32_t sw = reg(kCfgr1) & RCC_CFGR1_SW;
            if (source_hz(sw) == 0) {
                return; // the selected clock is not ready: the switch does not happen
            }
            // SWS is read-only to firmware but is set here in the stored word. It must change
            // before update_clocks, since hclk_hz derives the frequency from it.
            reg(kCfgr1) = (reg(kCfgr1) & ~RCC_CFGR1_SWS) | (sw << RCC_CFGR1_SWS_Pos);
            update_clocks();
        });
    }

    // ---- CR: oscillators on and off ---------------------------------------------------------
    bool in_use(const Oscillator& o) const {
        uint32_t sws = (reg_c(kCfgr1) & RCC_CFGR1_SWS) >> RCC_CFGR1_SWS_Pos;
        uint32_t pllsrc = reg_c(kPll1Cfgr) & RCC_PLL1CFGR_PLL1SRC;
        // While PLL1 drives the system clock, its source is in use too. With SWS at 3 and HSE as
        // PLL1's source, both PLL1 and HSE are held on.
        bool pll_used = sws == 3 && (reg_c(kCr) & RCC_CR_PLL1ON);
        if (o.on == RCC_CR_MSISON) {
            return sws == 0 || (pll_used && pllsrc == 1);
        }
        if (o.on == RCC_CR_HSION) {
            return sws == 1 || (pll_used && pllsrc == 2);
        }
        if (o.on == RCC_CR_HSEON) {
            return sws == 2 || (pll_used && pllsrc == 3);
        }
        if (o.on == RCC_CR_PLL1ON) {
            return sws == 3;
        }
        // The remaining oscillators do not feed the system clock and may be stopped at any time.
        return false;
    }

    void write_cr(uint32_t old, uint32_t v) {
        // Ready flags and reserved bits are carried over from the old value, whatever firmware
        // wrote to them.
        uint32_t next = (old & ~kCrWritable) | (v & kCrWritable);
        for (const Oscillator& o : kOscillators) {
            if ((old & o.on) && !(next & o.on) && in_use(o)) {
                next |= o.on; // the clock in use cannot be stopped
            }
        }
        // The on bits must be in place before start is called, because the event it schedules
        // checks them again.
        reg(kCr) = next;
        for (size_t i = 0; i < std::size(kOscillators); ++i) {
            const Oscillator& o = kOscillators[i];
            // Only changes of the on bit matter. Rewriting CR with an oscillator already on
            // neither restarts its start-up time nor drops its ready flag.
            if (!(old & o.on) && (next & o.on)) {
                start(i);
            } else if ((old & o.on) && !(next & o.on)) {
                // Without this cancel, switching off and quickly on again would let the earlier
                // event report ready too soon.
                if (ready_event_[i] != 0) {
                    cpu::cancel(ready_event_[i]);
                    ready_event_[i] = 0;
                }
                // Ready falls at once when an oscillator is switched off. The core clock needs no
                // update here, since the clock in use was kept on above.
                reg(kCr) &= ~o.ready;
            }
        }
    }

    void start(size_t i) {
        const Oscillator& o = kOscillators[i];
        // The index is captured, as it gives both the table entry and the event slot to clear.
        ready_event_[i] = cpu::after_ns(o.startup_ns, [this, i] {
            const Oscillator& osc = kOscillators[i];
            ready_event_[i] = 0;
            if (!(reg(kCr) & osc.on)) {
                return;
            }
            // The input is judged at the end of the start-up time. If one write turns on HSE (1
            // ms) and PLL1 (50 us) with HSE as source, PLL1 finds a stopped input and stays
            // unready until it is switched off and on again. PLL2 and PLL3 have no such check.
            if (osc.on == RCC_CR_PLL1ON && !pll1_can_lock()) {
                return; // no usable input: the PLL never locks
            }
            reg(kCr) |= osc.ready;
            update_clocks();
        });
    }

    void fail_hse() {
        // HSEON stays set and update_clocks is not called, so the emulated core runs on at its
        // last frequency. The clock queries give 0 from here on if the system clock came from HSE,
        // directly or through PLL1.
        reg(kCr) &= ~RCC_CR_HSERDY;
        if (reg(kCr) & RCC_CR_CSSON) {
            reg(kCifr) |= RCC_CIFR_HSECSSF;
            cpu::set_pending(cpu::kExcNmi);
        }
    }

    // ---- Hooks --------------------------------------------------------------------------------
    struct ResetHook {
        // Position in kBuses, the same number as the RccBus value.
        size_t bus;
        uint32_t mask;
        std::function<void()> fn;
    };
    std::vector<ResetHook> reset_hooks_;
    // Both functions are empty until an owner is set; BDCR accesses then go to the register bank.
    BackupDomainControl bdcr_;

    uint32_t reg_c(uint32_t offset) const { return load(offset); }

private:
    // Must stay declared before regs_: members are initialised in this order, and the bank is
    // given a pointer into this vector. For the same reason the vector must not grow afterwards.
    std::vector<chip::RegisterInfo> infos_;
    chip::RegisterBank regs_;
    // Zero means no event is pending, here and in ready_event_. Each event clears its own entry
    // first, so a finished event is not cancelled later.
    cpu::EventId switch_event_ = 0;
    cpu::EventId ready_event_[std::size(kOscillators)] = {};
};

// The power controller's registers as the reference manual declares them (the pull-up and
// pull-down registers of the ports read back; the rest is reserved).
constexpr uint32_t kVosrReserved = 0xFFE01FFFu;
// Entries with just a name and an offset read back what was written. In VOSR the reserved mask
// leaves bits 13 to 20 in use, and the ready flags among them are read-only to firmware.
const chip::RegisterInfo kPwrRegisters[] = {
    {"CR1", DOLV_PWR_OFFSET(CR1)},
    {"CR2", DOLV_PWR_OFFSET(CR2)},
    {"CR3", DOLV_PWR_OFFSET(CR3)},
    {.name = "VOSR",
     .offset = kVosr,
     .reset = PWR_VOSR_VOSRDY,
     .ro = PWR_VOSR_VOSRDY | PWR_VOSR_BOOSTRDY | (1u << 13),
     .rsvd = kVosrReserved},
    {"SVMCR", DOLV_PWR_OFFSET(SVMCR)},
    {"WUCR1", DOLV_PWR_OFFSET(WUCR1)},
    {"WUCR2", DOLV_PWR_OFFSET(WUCR2)},
    {"WUCR3", DOLV_PWR_OFFSET(WUCR3)},
    {"BDCR1", DOLV_PWR_OFFSET(BDCR1)},
    {"BDCR2", DOLV_PWR_OFFSET(BDCR2)},
    {.name = "DBPR", .offset = kDbpr, .reset = 0, .rsvd = uint32_t(~PWR_DBPR_DBP)},
    {.name = "UCPDR",
     .offset = DOLV_PWR_OFFSET(UCPDR),
     .reset = 0,
     .rsvd = uint32_t(~(PWR_UCPDR_UCPD_DBDIS | PWR_UCPDR_UCPD_STBY))},
    {"SECCFGR", DOLV_PWR_OFFSET(SECCFGR)},
    {"PRIVCFGR", DOLV_PWR_OFFSET(PRIVCFGR)},
    {.name = "SR", .offset = DOLV_PWR_OFFSET(SR), .reset = 0, .ro = 0xFFFFFFFFu},
    {.name = "SVMSR", .offset = kSvmsr, .reset = 1u << 15, .ro = 0xFFFFFFFFu}, // ACTVOSRDY, range 4
    {.name = "BDSR", .offset = DOLV_PWR_OFFSET(BDSR), .reset = 0, .ro = 0xFFFFFFFFu},
    {.name = "WUSR", .offset = DOLV_PWR_OFFSET(WUSR), .reset = 0, .ro = 0xFFFFFFFFu},
    {.name = "WUSCR", .offset = DOLV_PWR_OFFSET(WUSCR), .reset = 0, .wo = 0xFFFFFFFFu},
    {"APCR", DOLV_PWR_OFFSET(APCR)},
    {"PUCRA", DOLV_PWR_OFFSET(PUCRA)},
    {"PDCRA", DOLV_PWR_OFFSET(PDCRA)},
    {"PUCRB", DOLV_PWR_OFFSET(PUCRB)},
    {"PDCRB", DOLV_PWR_OFFSET(PDCRB)},
    {"PUCRC", DOLV_PWR_OFFSET(PUCRC)},
    {"PDCRC", DOLV_PWR_OFFSET(PDCRC)},
    {"PUCRD", DOLV_PWR_OFFSET(PUCRD)},
    {"PDCRD", DOLV_PWR_OFFSET(PDCRD)},
    {"PUCRE", DOLV_PWR_OFFSET(PUCRE)},
    {"PDCRE", DOLV_PWR_OFFSET(PDCRE)},
    {"PUCRF", DOLV_PWR_OFFSET(PUCRF)},
    {"PDCRF", DOLV_PWR_OFFSET(PDCRF)},
    {"PUCRG", DOLV_PWR_OFFSET(PUCRG)},
    {"PDCRG", DOLV_PWR_OFFSET(PDCRG)},
    {"PUCRH", DOLV_PWR_OFFSET(PUCRH)},
    {"PDCRH", DOLV_PWR_OFFSET(PDCRH)},
    {"PUCRI", DOLV_PWR_OFFSET(PUCRI)},
    {"PDCRI", DOLV_PWR_OFFSET(PDCRI)},
    {"PUCRJ", DOLV_PWR_OFFSET(PUCRJ)},
    {"PDCRJ", DOLV_PWR_OFFSET(PDCRJ)},
};

constexpr uint64_t kVosSettleNs = 20'000;
constexpr uint64_t kBoostStartupNs = 30'000;

// Holds the power registers and adds timed behaviour to VOSR alone. It depends on the clock
// controller twice: for the bus clock that lets writes through, and for the booster's input
// frequency.
class Pwr final : public chip::Peripheral {
public:
    Pwr() : Peripheral("PWR", PWR_BASE, 0x400), regs_(*this, kPwrRegisters) {
        regs_.post_write(kVosr,
                         [this](unsigned, uint32_t old, uint32_t now) { vosr_written(old, now); });
    }

    uint32_t read(uint32_t offset, unsigned width) override { return regs_.read(offset, width); }

    void write(uint32_t offset, unsigned width, uint32_t value) override {
        // Reads do not need the bus clock here, so firmware that forgot PWREN sees its write
        // missing when it reads back.
        if (!rcc_clock_enabled(RccBus::Ahb3, RCC_AHB3ENR_PWREN)) {
            return; // no bus clock: the write is lost
        }
        regs_.write(offset, width, value);
    }

    uint32_t vosr() { return regs_.value(kVosr); }

private:
    // The voltage range switch drops VOSRDY for its settling time. The booster (BOOSTEN) becomes
    // ready after its start-up time, in range 1 or 2, and only with its input clock (PLL1's
    // source divided by PLL1MBOOST) between 4 and 16 MHz.
    void vosr_written(uint32_t old, uint32_t now) {
        // Refers to the stored word itself, which is how the read-only ready flags can be changed
        // here.
        uint32_t& vosr = regs_.value(kVosr);
        // Rewriting the same range leaves VOSRDY alone. The ready bit in SVMSR falls and returns
        // together with it.
        if ((now ^ old) & PWR_VOSR_VOS) {
            vosr &= ~PWR_VOSR_VOSRDY;
            regs_.value(kSvmsr) &= ~(1u << 15);
            // A second range change during settling starts the full settling time again.
            cancel(vos_event_);
            vos_event_ = cpu::after_ns(kVosSettleNs, [this] {
                vos_event_ = 0;
                regs_.value(kVosr) |= PWR_VOSR_VOSRDY;
                // Reports the range now active in SVMSR. The VOS field is copied without a shift
                // because it sits at bits 16 and 17 in both registers: range 1 (value 3) plus the
                // ready bit gives 0x38000.
                regs_.value(kSvmsr) = (regs_.value(kSvmsr) & ~(3u << 16)) |
                                      (regs_.value(kVosr) & PWR_VOSR_VOS) | (1u << 15);
            });
        }
        // Switching the booster off takes effect at once, including for a start-up still in
        // progress.
        if (!(now & PWR_VOSR_BOOSTEN)) {
            cancel(boost_event_);
            vosr &= ~PWR_VOSR_BOOSTRDY;
        } else if (!(old & PWR_VOSR_BOOSTEN)) {
            // Only a rising BOOSTEN starts the timer. If the conditions fail when it ends,
            // BOOSTRDY stays low until BOOSTEN is cleared and set again.
            cancel(boost_event_);
            boost_event_ = cpu::after_ns(kBoostStartupNs, [this] {
                boost_event_ = 0;
                uint32_t v = regs_.value(kVosr);
                uint32_t range = (v & PWR_VOSR_VOS) >> PWR_VOSR_VOS_Pos;
                uint64_t in = booster_input_hz();
                // The field counts downwards, so 2 and above means range 2 or 1. Range and input
                // clock are judged at the end of the start-up time, so they may still change
                // during it.
                if ((v & PWR_VOSR_BOOSTEN) && range >= 2 && in >= 4'000'000 && in <= 16'000'000) {
                    regs_.value(kVosr) |= PWR_VOSR_BOOSTRDY;
                }
            });
        }
    }

    // Clears the id after cancelling, so calling it again with nothing pending does nothing.
    static void cancel(cpu::EventId& id) {
        if (id != 0) {
            cpu::cancel(id);
            id = 0;
        }
    }

    // Defined further down because it needs g_rcc.
    static uint64_t booster_input_hz();

    chip::RegisterBank regs_;
    cpu::EventId vos_event_ = 0;
    cpu::EventId boost_event_ = 0;
};

// Both stay null until attach_rcc creates them together. They are not freed, which keeps the
// pointers captured by pending events valid.
Rcc* g_rcc = nullptr;
Pwr* g_pwr = nullptr;

uint64_t Pwr::booster_input_hz() {
    if (g_rcc == nullptr) {
        return 0;
    }
    // Field values above 8 are treated as 8, dividing by 16, to stay inside the table.
    static constexpr unsigned kDiv[9] = {1, 2, 4, 6, 8, 10, 12, 14, 16};
    uint32_t cfgr = g_rcc->reg_c(kPll1Cfgr);
    uint32_t mboost = (cfgr & RCC_PLL1CFGR_PLL1MBOOST) >> RCC_PLL1CFGR_PLL1MBOOST_Pos;
    // The booster takes the source before PLL1's M divider. From a 16 MHz source, a field of 2
    // divides by 4 and just reaches the 4 MHz minimum, while 3 divides by 6 and is too low.
    return g_rcc->pll1_source_hz() / kDiv[mboost > 8 ? 8 : mboost];
}

// Before the models are attached the word is read over the bus instead, so the enable and reset
// queries work without attaching anything.
uint32_t rcc_word(uint32_t offset) {
    if (g_rcc != nullptr) {
        return g_rcc->reg_c(offset);
    }
    uint32_t v = 0;
    chip::master_read(RCC_BASE + offset, &v, 4);
    return v;
}

} // namespace

void attach_rcc() {
    if (g_rcc != nullptr) {
        return;
    }
    g_rcc = new Rcc();
    g_pwr = new Pwr();
    // Gives the core its starting clock: the reset settings select MSIS at 4 MHz with no AHB
    // division. This bypasses update_clocks, so the limits are not checked here.
    cpu::set_core_clock(g_rcc->hclk_hz());
}

bool rcc_clock_enabled(RccBus bus, uint32_t mask) {
    // Every bit must be set, so a mask of 0 counts as enabled.
    return (rcc_word(kBuses[size_t(bus)].enr) & mask) == mask;
}

bool rcc_in_reset(RccBus bus, uint32_t mask) {
    // One set bit is enough, so a mask of 0 counts as not in reset.
    return (rcc_word(kBuses[size_t(bus)].rstr) & mask) != 0;
}

void rcc_on_reset(RccBus bus, uint32_t mask, std::function<void()> fn) {
    // Attaching first lets models register hooks in any order of start-up. There is no way to
    // remove a hook, so whatever fn refers to must stay alive as long as registers can be written.
    attach_rcc();
    g_rcc->reset_hooks_.push_back({size_t(bus), mask, std::move(fn)});
}

uint32_t rcc_sysclk_hz() {
    // Without the model, the core's own clock stands in for the bus clocks too, with no division
    // applied.
    return g_rcc ? g_rcc->sysclk_hz() : cpu::core_clock();
}

uint32_t rcc_hclk_hz() {
    return g_rcc ? g_rcc->hclk_hz() : cpu::core_clock();
}

uint32_t rcc_sai1_kernel_hz() {
    // Unlike the other clock queries this gives 0 before attachment, as the core's clock says
    // nothing about the audio clock.
    if (g_rcc == nullptr) {
        return 0;
    }
    switch ((g_rcc->reg_c(DOLV_RCC_OFFSET(CCIPR2)) & RCC_CCIPR2_SAI1SEL) >> RCC_CCIPR2_SAI1SEL_Pos) {
        case 2:
            return g_rcc->pll1_p_hz();
        case 4:
            return g_rcc->hsi16_hz();
        default:
            return 0; // PLL2 P, PLL3 P and the input pin are not modelled: no clock
    }
}

uint32_t rcc_pclk_hz(unsigned apb) {
    return g_rcc ? g_rcc->pclk_hz(apb) : cpu::core_clock();
}

void rcc_fail_hse() {
    attach_rcc();
    g_rcc->fail_hse();
}

bool pwr_backup_domain_writable() {
    // Reads DBPR over the bus, not through g_pwr, so it does not require the models to be
    // attached.
    uint32_t v = 0;
    chip::master_read(PWR_BASE + kDbpr, &v, 4);
    return (v & PWR_DBPR_DBP) != 0;
}

void rcc_set_backup_domain_control(BackupDomainControl control) {
    // A later call replaces the previous owner. Passing empty functions returns BDCR to plain
    // memory.
    attach_rcc();
    g_rcc->bdcr_ = std::move(control);
}

} // namespace dolv::sim
