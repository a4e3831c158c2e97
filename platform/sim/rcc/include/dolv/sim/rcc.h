// The clock controller (RCC) and the power controller (PWR) of the simulated chip, both with
// their registers declared as the reference manual gives them (dolv/registers.h).
//
// RCC: the oscillators (MSIS, MSIK, HSI16, HSI48, HSE with the board's 16 MHz crystal, PLL1 to
// PLL3) turn on when asked and report ready after their start-up time; PLL1 locks only on a
// running source with an input of 4 to 16 MHz and a VCO of 128 to 544 MHz, and its configuration
// registers take writes only while it is off. The system clock switch (CFGR1 SW) takes effect
// when the selected source is ready and is reported in SWS; the core clock (HCLK = SYSCLK / HPRE)
// is told to the emulated core on every change. A core clock beyond what the flash wait states
// (FLASH ACR, read from the flash block's registers) or the voltage range (PWR VOSR) allow, or a
// system clock above 55 MHz without the voltage booster ready (PWR VOSR BOOSTRDY), halts the
// board, as such a chip would misbehave. The clock-enable registers read back what was
// written; the reset registers keep only the bits of peripherals that have a reset, and models
// hear when theirs is asserted. The backup-domain control register (BDCR) belongs to the backup
// domain model when one is attached (its contents survive a chip reset), else it is plain
// memory.
//
// PWR: its registers are declared as the reference manual gives them (dolv/registers.h: status
// registers read-only, reserved bits zero). Writes need the power controller's bus clock
// (AHB3ENR PWREN). The voltage range switch (VOSR VOS) drops VOSRDY for its settling time; the
// booster (VOSR BOOSTEN) reports BOOSTRDY after its start-up time, in range 1 or 2 and with its
// input (PLL1's source clock divided by PLL1MBOOST) between 4 and 16 MHz, never before BOOSTEN;
// DBPR DBP grants write access to the backup domain; the rest (supply monitors, standby pulls,
// USB Type-C) reads back.
//
// Host code, core context only.
#pragma once

#include <cstdint>
#include <functional>

namespace dolv::sim {

// The clock-enable / reset register pairs of the peripherals.
enum class RccBus : uint8_t {
    Ahb1,
    Ahb2First,
    Ahb2Second,
    Ahb3,
    Apb1First,
    Apb1Second,
    Apb2,
    Apb3
};

constexpr uint32_t kHseHz = 16'000'000; // the board's crystal
constexpr uint32_t kLseHz = 32'768;
constexpr uint32_t kLsiHz = 32'000;
constexpr uint32_t kHsi16Hz = 16'000'000;

// Attaches the RCC and PWR models to the chip (once per process; later calls do nothing).
void attach_rcc();

// All bits of `mask` enabled in the bus's clock-enable register.
bool rcc_clock_enabled(RccBus bus, uint32_t mask);
// Any bit of `mask` asserted in the bus's reset register.
bool rcc_in_reset(RccBus bus, uint32_t mask);
// Runs `fn` whenever one of the `mask` bits of the bus's reset register goes from 0 to 1.
void rcc_on_reset(RccBus bus, uint32_t mask, std::function<void()> fn);

// The clocks the current settings give (0 for a stopped clock).
uint32_t rcc_sysclk_hz();
uint32_t rcc_hclk_hz();
uint32_t rcc_pclk_hz(unsigned apb); // 1, 2 or 3
// SAI1's kernel clock as CCIPR2 SAI1SEL selects it: PLL1 P or HSI16 (0 while that clock is
// stopped; PLL2 P, PLL3 P and the clock input pin give 0, no such clock being modelled).
uint32_t rcc_sai1_kernel_hz();

// Fault injection: the HSE crystal stops. HSERDY drops; with its clock-security system on
// (CR CSSON) the clock controller flags it (CIFR HSECSSF, cleared through CICR HSECSSC) and
// raises the non-maskable interrupt. The core keeps its clock (the firmware resets the chip).
void rcc_fail_hse();

// Write access to the backup domain (PWR DBPR DBP).
bool pwr_backup_domain_writable();

// The backup-domain control register's owner (the backup domain model): its reads and writes
// of RCC BDCR (writes already checked for backup-domain access).
struct BackupDomainControl {
    std::function<uint32_t()> read;
    std::function<void(uint32_t value)> write;
};
void rcc_set_backup_domain_control(BackupDomainControl control);

} // namespace dolv::sim
