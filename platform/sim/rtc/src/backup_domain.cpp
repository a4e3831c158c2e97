// The backup domain model: BDCR, RTC, tamper unit and backup SRAM, persisted in the state folder.

#include "dolv/sim/backup_domain.h"

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/irq_line.h"
#include "dolv/registers.h"
#include "dolv/sim/board.h"
#include "dolv/sim/rcc.h"
#include "dolv/sim/state_folder.h"
#include "stm32u5xx.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace dolv::sim {

namespace {

#define DOLV_RTC_OFFSET(field) uint32_t(offsetof(RTC_TypeDef, field))
#define DOLV_TAMP_OFFSET(field) uint32_t(offsetof(TAMP_TypeDef, field))

constexpr uint32_t kTr = DOLV_RTC_OFFSET(TR);
constexpr uint32_t kDr = DOLV_RTC_OFFSET(DR);
constexpr uint32_t kSsr = DOLV_RTC_OFFSET(SSR);
constexpr uint32_t kIcsr = DOLV_RTC_OFFSET(ICSR);
constexpr uint32_t kPrer = DOLV_RTC_OFFSET(PRER);
constexpr uint32_t kCr = DOLV_RTC_OFFSET(CR);
constexpr uint32_t kWpr = DOLV_RTC_OFFSET(WPR);
constexpr uint32_t kSr = DOLV_RTC_OFFSET(SR);
constexpr uint32_t kMisr = DOLV_RTC_OFFSET(MISR);
constexpr uint32_t kSmisr = DOLV_RTC_OFFSET(SMISR);
constexpr uint32_t kScr = DOLV_RTC_OFFSET(SCR);

// PREDIV_A 127 and PREDIV_S 255 divide by 128 x 256 = 32768, so a 32768 Hz clock gives one
// calendar second per second.
constexpr uint32_t kPrerReset = 0x007F00FFu;
constexpr uint32_t kBkpsramSize = 2048;

constexpr uint64_t kSecondNs = 1'000'000'000ull;
constexpr uint64_t kDayNs = 86400ull * kSecondNs;
constexpr uint64_t kLseStartupNs = 2'000'000; // shortened from the crystal's real start-up
constexpr uint64_t kLsiStartupNs = 100'000;

// Registers of the RTC written by the firmware and kept in the state file (the calendar is kept
// separately).
constexpr uint32_t kRtcKept[] = {
    DOLV_RTC_OFFSET(PRER),     DOLV_RTC_OFFSET(WUTR),     DOLV_RTC_OFFSET(CR),
    DOLV_RTC_OFFSET(PRIVCFGR), DOLV_RTC_OFFSET(SECCFGR),  DOLV_RTC_OFFSET(CALR),
    DOLV_RTC_OFFSET(ALRMAR),   DOLV_RTC_OFFSET(ALRMASSR), DOLV_RTC_OFFSET(ALRMBR),
    DOLV_RTC_OFFSET(ALRMBSSR), DOLV_RTC_OFFSET(ALRABINR), DOLV_RTC_OFFSET(ALRBBINR)};
// The RTC's registers as the reference manual declares them. The write protection is their lock:
// the `locked` fields take writes only after the key sequence on WPR (0xCA, 0x53), the calendar
// and the prescalers (TR, DR, PRER) only in initialisation mode besides. The time-stamp, status
// and masked-status registers and SSR are read-only; WPR, SCR and the shift's ADD1S read 0.
constexpr uint32_t kTrBits = 0x007F7F7Fu;
constexpr uint32_t kDrBits = 0x00FFFF3Fu;
// ICSR: RSF is cleared by writing 0 (and set only by the hardware).
constexpr uint32_t kIcsrStatus = RTC_ICSR_WUTWF | (1u << 3) | RTC_ICSR_INITS | RTC_ICSR_INITF |
                                 RTC_ICSR_RSF | (1u << 16); // WUTWF, SHPF, INITS, INITF, RSF,
                                                            // RECALPF
constexpr uint32_t kIcsrControl = RTC_ICSR_INIT | (0x1Fu << 8); // INIT, BIN, BCDU
constexpr uint32_t kRtcFlags = 0x7Fu;
constexpr uint32_t kAll = 0xFFFFFFFFu;
// The table gives masks and reset values; the behaviour is added in BackupDomain::bind_rtc(). DR's
// reset value 0x2101 reads as weekday 1, month 1, day 1 of year 00.
const chip::RegisterInfo kRtcRegisters[] = {
    {.name = "TR", .offset = kTr, .rsvd = ~kTrBits, .locked = kTrBits},
    {.name = "DR", .offset = kDr, .reset = 0x00002101u, .rsvd = ~kDrBits, .locked = kDrBits},
    {.name = "SSR", .offset = kSsr, .ro = kAll},
    {.name = "ICSR", .offset = kIcsr, .reset = RTC_ICSR_WUTWF, .ro = kIcsrStatus,
     .rsvd = ~(kIcsrStatus | kIcsrControl), .locked = kIcsrControl},
    {.name = "PRER", .offset = kPrer, .reset = kPrerReset, .rsvd = ~0x007F7FFFu,
     .locked = 0x007F7FFFu},
    {.name = "WUTR", .offset = DOLV_RTC_OFFSET(WUTR), .reset = 0x0000FFFFu, .locked = kAll},
    {.name = "CR", .offset = kCr, .wo = (1u << 16) | (1u << 17), .locked = kAll & ~(3u << 16)},
    {.name = "PRIVCFGR", .offset = DOLV_RTC_OFFSET(PRIVCFGR), .rsvd = ~0x0000800Fu},
    {.name = "SECCFGR", .offset = DOLV_RTC_OFFSET(SECCFGR), .rsvd = ~0x0000800Fu},
    {.name = "WPR", .offset = kWpr, .rsvd = ~0xFFu, .wo = 0xFFu, .key = true},
    {.name = "CALR", .offset = DOLV_RTC_OFFSET(CALR), .rsvd = ~0x0000F1FFu, .locked = 0x0000F1FFu},
    {.name = "SHIFTR", .offset = DOLV_RTC_OFFSET(SHIFTR), .rsvd = ~0x80007FFFu,
     .wo = 0x80007FFFu},
    {.name = "TSTR", .offset = DOLV_RTC_OFFSET(TSTR), .ro = kAll},
    {.name = "TSDR", .offset = DOLV_RTC_OFFSET(TSDR), .ro = kAll},
    {.name = "TSSSR", .offset = DOLV_RTC_OFFSET(TSSSR), .ro = kAll},
    {.name = "ALRMAR", .offset = DOLV_RTC_OFFSET(ALRMAR), .locked = kAll},
    {.name = "ALRMASSR", .offset = DOLV_RTC_OFFSET(ALRMASSR), .rsvd = 0x00FF8000u & ~(0xFu << 24),
     .locked = kAll & ~(0x00FF8000u & ~(0xFu << 24))},
    {.name = "ALRMBR", .offset = DOLV_RTC_OFFSET(ALRMBR), .locked = kAll},
    {.name = "ALRMBSSR", .offset = DOLV_RTC_OFFSET(ALRMBSSR), .rsvd = 0x00FF8000u & ~(0xFu << 24),
     .locked = kAll & ~(0x00FF8000u & ~(0xFu << 24))},
    {.name = "SR", .offset = kSr, .ro = kRtcFlags, .rsvd = ~kRtcFlags},
    {.name = "MISR", .offset = kMisr, .ro = kRtcFlags, .rsvd = ~kRtcFlags},
    {.name = "SMISR", .offset = kSmisr, .ro = kRtcFlags, .rsvd = ~kRtcFlags},
    {.name = "SCR", .offset = kScr, .rsvd = ~kRtcFlags, .wo = kRtcFlags},
    {.name = "ALRABINR", .offset = DOLV_RTC_OFFSET(ALRABINR), .locked = kAll},
    {.name = "ALRBBINR", .offset = DOLV_RTC_OFFSET(ALRBBINR), .locked = kAll},
};

// Host wall clock in nanoseconds since 1970. It can jump backwards when the host's time is set,
// which is why settle() and load_state() count a negative difference as zero.
uint64_t host_realtime_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

// ---- Calendar arithmetic (days since 2000-01-01, Gregorian) ---------------------------------
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years start in March here, so January and February belong to the year before and the leap
    // day comes last. For 2000-01-01: year 1999, era 4, day 306 of that year, result 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // March counts as month 0 and February as 11; (153 x month + 2) / 5 is the number of days
    // before that month, for example 155 / 5 = 31 for April.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468 - 10957; // 10957 days from 1970 to 2000
}

// Inverse of days_from_civil(). Day 0 gives day 306 of the March-based year 1999, then month index
// 10, so January, and the year goes up by one: 2000-01-01.
void civil_from_days(int64_t z, unsigned& y, unsigned& m, unsigned& d) {
    z += 719468 + 10957;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The divisions take the leap days out of the day count before dividing by 365, so the last
    // day of a leap year does not spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = unsigned(yy + (m <= 2));
}

// Two decimal digits to two nibbles: 59 becomes 0x59. Valid for 0 to 99.
unsigned bcd(unsigned v) {
    return ((v / 10) << 4) | (v % 10);
}
// Does not check the nibbles, so a digit above 9 is simply weighted: 0x1F gives 10 + 15 = 25.
unsigned from_bcd(unsigned v) {
    return ((v >> 4) & 0xF) * 10 + (v & 0xF);
}

// The blocks hold a reference to the domain, so the type is declared first and their read and
// write functions are defined after the class.
class BackupDomain;
BackupDomain* g_domain = nullptr;

// ---- The register blocks --------------------------------------------------------------------
class RtcBlock final : public chip::Peripheral {
public:
    explicit RtcBlock(BackupDomain& d)
        : Peripheral("RTC", RTC_BASE, 0x400), regs(*this, kRtcRegisters), domain_(d) {}
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    using Peripheral::load;
    using Peripheral::reg;

    chip::RegisterBank regs;

private:
    BackupDomain& domain_;
};

// The tamper unit's registers as the reference manual declares them: the status and masked
// status registers read-only, the clear register write-only; the line is a level, asserted
// while a flag is set together with its enable bit (IER and SR share their bit positions).
#define DOLV_TAMP_BKPR(n) {"BKPR" #n, DOLV_TAMP_OFFSET(BKPR) + 4u * (n)}
const chip::RegisterInfo kTampRegisters[] = {
    {"CR1", DOLV_TAMP_OFFSET(CR1)},
    {"CR2", DOLV_TAMP_OFFSET(CR2)},
    {"CR3", DOLV_TAMP_OFFSET(CR3)},
    {"FLTCR", DOLV_TAMP_OFFSET(FLTCR)},
    {"ATCR1", DOLV_TAMP_OFFSET(ATCR1)},
    {.name = "ATSEEDR", .offset = DOLV_TAMP_OFFSET(ATSEEDR), .wo = 0xFFFFFFFFu},
    {.name = "ATOR", .offset = DOLV_TAMP_OFFSET(ATOR), .ro = 0xFFFFFFFFu},
    {"ATCR2", DOLV_TAMP_OFFSET(ATCR2)},
    {"SECCFGR", DOLV_TAMP_OFFSET(SECCFGR)},
    {"PRIVCFGR", DOLV_TAMP_OFFSET(PRIVCFGR)},
    {"IER", DOLV_TAMP_OFFSET(IER)},
    {.name = "SR", .offset = DOLV_TAMP_OFFSET(SR), .ro = 0xFFFFFFFFu},
    {.name = "MISR", .offset = DOLV_TAMP_OFFSET(MISR), .ro = 0xFFFFFFFFu},
    {.name = "SMISR", .offset = DOLV_TAMP_OFFSET(SMISR), .ro = 0xFFFFFFFFu},
    {.name = "SCR", .offset = DOLV_TAMP_OFFSET(SCR), .wo = 0xFFFFFFFFu},
    {.name = "COUNTR", .offset = DOLV_TAMP_OFFSET(COUNTR), .ro = 0xFFFFFFFFu},
    {"ERCFGR", DOLV_TAMP_OFFSET(ERCFGR)},
    DOLV_TAMP_BKPR(0),  DOLV_TAMP_BKPR(1),  DOLV_TAMP_BKPR(2),  DOLV_TAMP_BKPR(3),
    DOLV_TAMP_BKPR(4),  DOLV_TAMP_BKPR(5),  DOLV_TAMP_BKPR(6),  DOLV_TAMP_BKPR(7),
    DOLV_TAMP_BKPR(8),  DOLV_TAMP_BKPR(9),  DOLV_TAMP_BKPR(10), DOLV_TAMP_BKPR(11),
    DOLV_TAMP_BKPR(12), DOLV_TAMP_BKPR(13), DOLV_TAMP_BKPR(14), DOLV_TAMP_BKPR(15),
    DOLV_TAMP_BKPR(16), DOLV_TAMP_BKPR(17), DOLV_TAMP_BKPR(18), DOLV_TAMP_BKPR(19),
    DOLV_TAMP_BKPR(20), DOLV_TAMP_BKPR(21), DOLV_TAMP_BKPR(22), DOLV_TAMP_BKPR(23),
    DOLV_TAMP_BKPR(24), DOLV_TAMP_BKPR(25), DOLV_TAMP_BKPR(26), DOLV_TAMP_BKPR(27),
    DOLV_TAMP_BKPR(28), DOLV_TAMP_BKPR(29), DOLV_TAMP_BKPR(30), DOLV_TAMP_BKPR(31),
};

class TampBlock final : public chip::Peripheral {
public:
    explicit TampBlock(BackupDomain& d)
        : Peripheral("TAMP", TAMP_BASE, 0x400), regs(*this, kTampRegisters), domain_(d) {
        // MISR is worked out on each read, so it cannot lag behind SR or IER.
        regs.pre_read(DOLV_TAMP_OFFSET(MISR), [this](unsigned, uint32_t) { return pending(); });
        regs.post_write(DOLV_TAMP_OFFSET(SCR), [this](unsigned, uint32_t, uint32_t now) {
            regs.value(DOLV_TAMP_OFFSET(SR)) &= ~now;
            update_line();
        });
        // Enabling an interrupt whose flag is already set has to raise the line at once.
        regs.post_write(DOLV_TAMP_OFFSET(IER),
                        [this](unsigned, uint32_t, uint32_t) { update_line(); });
    }
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    using Peripheral::load;
    using Peripheral::reg;

    uint32_t pending() {
        return regs.value(DOLV_TAMP_OFFSET(SR)) & regs.value(DOLV_TAMP_OFFSET(IER));
    }
    void update_line() { line.set(pending() != 0); }

    chip::RegisterBank regs;
    chip::IrqLine line{TAMP_IRQn};

private:
    BackupDomain& domain_;
};

class BkpsramBlock final : public chip::Peripheral {
public:
    explicit BkpsramBlock(BackupDomain& d)
        : Peripheral("BKPSRAM", BKPSRAM_BASE, kBkpsramSize), domain_(d) {}
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    using Peripheral::load;
    using Peripheral::store;

private:
    BackupDomain& domain_;
};

// Holds the calendar not as a ticking counter but as an anchor: anchor_ns_ was the calendar time
// when the core's time was anchor_core_ns_, and the present is computed from the difference.
// Whatever changes the rate or stops the clock must call rebase() first, or the time already
// passed is counted at the new rate.
class BackupDomain {
public:
    BackupDomain() : rtc_(*this), tamp_(*this), bkpsram_(*this) {
        // Order matters: the reset values come first and the saved state goes over them, so a
        // fresh board or a rejected file leaves the reset state.
        bind_rtc();
        reset_rtc_and_tamp();
        load_state();
        counting_ = should_count();
        settle();
        // The clock controller hands BDCR reads and writes to these two functions. Both settle
        // first, so that a change acts on a calendar already tied to the core's time.
        rcc_set_backup_domain_control({[this] {
                                           settle();
                                           return bdcr_;
                                       },
                                       [this](uint32_t v) {
                                           settle();
                                           write_bdcr(v);
                                       }});
        // Writes the calendar as it stands at the end, so the next start adds only the host time
        // since then.
        cpu::on_exit([this](int) { save(); });
    }

    // Ties the calendar to the core's clock. The domain may be attached before the core runs,
    // when the core's time does not count yet (it starts from zero when the core starts): then
    // the anchor taken when the state was loaded waits here until the first look at the domain
    // once the core runs, and the calendar gains the host time that passed since the load.
    void settle() {
        if (settled_ || !cpu::is_running()) {
            return;
        }
        settled_ = true;
        if (counting_) {
            uint64_t now = host_realtime_ns();
            // A host clock set back counts as no time passed. Loaded at 10:00:00 with the core
            // starting three seconds later, a calendar at one second per second resumes at
            // 10:00:03.
            uint64_t cal = anchor_ns_ + scaled(now > loaded_host_ns_ ? now - loaded_host_ns_ : 0);
            anchor_weekday_ = weekday_at(cal);
            anchor_ns_ = cal;
        }
        anchor_core_ns_ = cpu::now_ns();
        schedule_sync(); // after a chip reset the shadow registers synchronise again
    }

    // ---- Access rules ---------------------------------------------------------------------
    static bool bus_clock() { return rcc_clock_enabled(RccBus::Apb3, RCC_APB3ENR_RTCAPBEN); }
    // Writes need both gates, reads of the RTC and tamper unit only the bus clock.
    static bool writable() { return bus_clock() && pwr_backup_domain_writable(); }
    static bool sram_clock() { return rcc_clock_enabled(RccBus::Ahb1, RCC_AHB1ENR_BKPSRAMEN); }

    // ---- The RTC clock and the calendar ---------------------------------------------------
    uint32_t rtcclk_hz() const {
        // A result of 0 stands for "no clock", and the callers that divide by the frequency test
        // for it first.
        if (!(bdcr_ & RCC_BDCR_RTCEN)) {
            return 0;
        }
        // The selected source counts only once its ready flag is set, so choosing LSE before it
        // has started yields 0. HSE arrives divided by 32, with its flag read from the clock
        // controller over the bus.
        switch ((bdcr_ & RCC_BDCR_RTCSEL) >> RCC_BDCR_RTCSEL_Pos) {
            case 1:
                return (bdcr_ & RCC_BDCR_LSERDY) ? kLseHz : 0;
            case 2:
                return (bdcr_ & RCC_BDCR_LSIRDY) ? kLsiHz : 0;
            case 3: {
                uint32_t cr = 0;
                chip::master_read(RCC_BASE + offsetof(RCC_TypeDef, CR), &cr, 4);
                return (cr & RCC_CR_HSERDY) ? kHseHz / 32 : 0;
            }
            default:
                return 0;
        }
    }
    bool should_count() const { return rtcclk_hz() != 0 && !init_mode_; }

    // Calendar nanoseconds per core nanosecond: RTCCLK / ((PREDIV_A + 1) (PREDIV_S + 1)).
    uint64_t scaled(uint64_t ns) const {
        // With the reset prescalers and 32768 Hz the ratio is 1; halving PREDIV_S + 1 to 128 makes
        // the calendar run twice as fast.
        uint32_t prer = rtc_.load(kPrer);
        uint64_t div = (uint64_t((prer & RTC_PRER_PREDIV_A) >> RTC_PRER_PREDIV_A_Pos) + 1) *
                       ((prer & RTC_PRER_PREDIV_S) + 1);
        // The product needs 128 bits: one year is about 3.2e16 ns, and times 32768 that passes the
        // 64-bit range.
        return uint64_t((unsigned __int128)ns * rtcclk_hz() / div);
    }

    uint64_t now_cal_ns() {
        settle();
        // A stopped calendar, or one not yet tied to the core's time, stands at its anchor.
        if (!counting_ || !settled_) {
            return anchor_ns_;
        }
        return anchor_ns_ + scaled(cpu::now_ns() - anchor_core_ns_);
    }

    // Counts the midnights between the anchor and the given moment. From weekday 7 one day on: (7
    // - 1 + 1) % 7 = 0, plus 1 gives 1. Adding 7 keeps the result in range for moments before the
    // anchor.
    unsigned weekday_at(uint64_t cal_ns) const {
        int64_t days = int64_t(cal_ns / kDayNs) - int64_t(anchor_ns_ / kDayNs);
        int64_t w = (int64_t(anchor_weekday_) - 1 + days) % 7;
        return unsigned((w + 7) % 7) + 1;
    }

    // Re-bases the calendar at this moment (before anything changes how it counts).
    void rebase() {
        // The present time is taken at the old rate and the weekday from the old anchor; only then
        // are the anchors moved. Another order would lose days or time.
        uint64_t now = now_cal_ns();
        anchor_weekday_ = weekday_at(now);
        anchor_ns_ = now;
        anchor_core_ns_ = cpu::now_ns();
    }

    // BCD registers of a calendar moment.
    void to_registers(uint64_t cal_ns, uint32_t& tr, uint32_t& dr) const {
        // 45296 seconds into the day give 12, 34 and 56, so TR reads 0x123456. The year keeps its
        // last two digits.
        uint64_t s = cal_ns / kSecondNs;
        unsigned y, m, d;
        civil_from_days(int64_t(s / 86400), y, m, d);
        unsigned sod = unsigned(s % 86400);
        tr = (bcd(sod / 3600) << RTC_TR_HU_Pos) | (bcd(sod / 60 % 60) << RTC_TR_MNU_Pos) |
             (bcd(sod % 60) << RTC_TR_SU_Pos);
        dr = (bcd((y - 2000) % 100) << RTC_DR_YU_Pos) | (weekday_at(cal_ns) << RTC_DR_WDU_Pos) |
             (bcd(m) << RTC_DR_MU_Pos) | (bcd(d) << RTC_DR_DU_Pos);
    }
    // SSR counts down within the second. With PREDIV_S 255, half a second in, 256 x 0.5 = 128
    // steps are gone and SSR reads 127.
    uint32_t ssr_at(uint64_t cal_ns) const {
        uint32_t s = rtc_.load(kPrer) & RTC_PRER_PREDIV_S;
        uint64_t frac = cal_ns % kSecondNs;
        return s - uint32_t(frac * (uint64_t(s) + 1) / kSecondNs);
    }

    // The calendar moment that BCD registers name (out-of-range fields are clamped).
    static uint64_t from_registers(uint32_t tr, uint32_t dr, unsigned& weekday) {
        unsigned y = 2000 + from_bcd((dr & (RTC_DR_YT | RTC_DR_YU)) >> RTC_DR_YU_Pos);
        unsigned m = from_bcd((dr & (RTC_DR_MT | RTC_DR_MU)) >> RTC_DR_MU_Pos);
        unsigned d = from_bcd((dr & (RTC_DR_DT | RTC_DR_DU)) >> RTC_DR_DU_Pos);
        // Month 0 and day 0, which the registers can hold but no calendar has, are raised to 1,
        // and a month above 12 becomes 12.
        m = m < 1 ? 1 : (m > 12 ? 12 : m);
        d = d < 1 ? 1 : d;
        weekday = (dr & RTC_DR_WDU) >> RTC_DR_WDU_Pos;
        if (weekday == 0) {
            weekday = 1;
        }
        unsigned hh = from_bcd((tr & (RTC_TR_HT | RTC_TR_HU)) >> RTC_TR_HU_Pos);
        unsigned mm = from_bcd((tr & (RTC_TR_MNT | RTC_TR_MNU)) >> RTC_TR_MNU_Pos);
        unsigned ss = from_bcd((tr & (RTC_TR_ST | RTC_TR_SU)) >> RTC_TR_SU_Pos);
        // The day is added to the first of the month, so a day past the month's end runs on into
        // the next one: 31 April becomes 1 May.
        int64_t days = days_from_civil(y, m, 1) + (d - 1);
        return (uint64_t(days) * 86400 + hh * 3600ull + mm * 60ull + ss) * kSecondNs;
    }

    // ---- RTC registers --------------------------------------------------------------------
    bool unlocked() const { return wpr_state_ == 2; }
    // INITF is required, not just the request, so calendar writes in the two RTC cycles after
    // setting INIT are refused.
    bool calendar_writable() const { return unlocked() && init_mode_ && initf_; }

    void bind_rtc() {
        chip::RegisterBank& r = rtc_.regs;
        // The first function answers whether the register at an offset is locked now; the second
        // forces the lock on or off, setting the key state and initialisation mode to match.
        r.lock(
            [this](unsigned, uint32_t at) {
                if (at == kTr || at == kDr || at == kPrer) {
                    return !calendar_writable();
                }
                return !unlocked();
            },
            [this](unsigned, bool on) { // the key sequence, and initialisation mode, undone
                wpr_state_ = on ? 0 : 2;
                init_mode_ = initf_ = !on;
            });
        r.pre_read(kTr, [this](unsigned, uint32_t) { return calendar_read(kTr); });
        r.pre_read(kDr, [this](unsigned, uint32_t) { return calendar_read(kDr); });
        r.pre_read(kSsr, [this](unsigned, uint32_t) { return calendar_read(kSsr); });
        // ICSR is put together on each read from the state flags; only BIN and BCDU come from the
        // stored value.
        r.pre_read(kIcsr, [this](unsigned, uint32_t stored) {
            uint32_t tr, dr;
            to_registers(now_cal_ns(), tr, dr);
            // In initialisation mode the year that decides INITS is the one written so far, not
            // that of the stopped calendar.
            if (init_mode_) {
                dr = staged_dr_;
            }
            uint32_t v = RTC_ICSR_WUTWF | (init_request_ ? RTC_ICSR_INIT : 0) |
                         (init_mode_ && initf_ ? RTC_ICSR_INITF : 0) | (rsf_ ? RTC_ICSR_RSF : 0) |
                         ((dr & (RTC_DR_YT | RTC_DR_YU)) != 0 ? RTC_ICSR_INITS : 0) |
                         (stored & (0x1Fu << 8));
            rtc_.regs.value(kIcsr) = v; // what a narrower write merges with
            return v;
        });
        r.post_write(kWpr, [this](unsigned, uint32_t, uint32_t now) {
            // 0xCA leads to state 1, 0x53 after it to state 2, anything else to 0. 0xCA, 0xCA,
            // 0x53 still unlocks; writing 0xCA when already unlocked locks again until 0x53
            // follows.
            uint32_t key = now & 0xFF;
            wpr_state_ = key == 0xCA ? 1 : (key == 0x53 && wpr_state_ == 1 ? 2 : 0);
        });
        // The calendar is written to the values initialisation mode ends with.
        r.post_write(kTr, [this](unsigned, uint32_t, uint32_t now) {
            if (calendar_writable()) {
                staged_tr_ = now & kTrBits;
            }
        });
        r.post_write(kDr, [this](unsigned, uint32_t, uint32_t now) {
            if (calendar_writable()) {
                staged_dr_ = now & kDrBits;
            }
        });
        // RSF is declared read-only, so the 0 written to it is looked for here, before the bank
        // stores the value. A write that sets INIT but leaves RSF out clears RSF too.
        r.pre_write(kIcsr, [this](unsigned, uint32_t, uint32_t v) {
            if (unlocked() && !(v & RTC_ICSR_RSF)) {
                rsf_ = false; // cleared by writing 0
                schedule_sync();
            }
            return v;
        });
        r.post_write(kIcsr, [this](unsigned, uint32_t, uint32_t now) {
            if (unlocked()) {
                write_icsr(now);
            }
        });
        r.post_write(kScr, [this](unsigned, uint32_t, uint32_t now) {
            rtc_.regs.value(kSr) &= ~now;
        });
        for (uint32_t at : kRtcKept) {
            r.post_write(at, [this](unsigned, uint32_t old, uint32_t now) {
                // Saves only on a real change, so firmware that writes the same configuration
                // again does not rewrite the file.
                if (now != old) {
                    save();
                }
            });
        }
    }

    uint32_t rtc_read(uint32_t offset, unsigned width) {
        return bus_clock() ? rtc_.regs.read(offset, width) : 0;
    }

    void rtc_write(uint32_t offset, unsigned width, uint32_t value) {
        if (writable()) {
            rtc_.regs.write(offset, width, value);
        }
    }

    // TR, DR and SSR: the shadow registers (or the calendar itself with BYPSHAD, the staged
    // values in initialisation mode).
    uint32_t calendar_read(uint32_t at) {
        uint32_t v = 0;
        if (!init_mode_ && !synced_ && !(rtc_.load(kCr) & RTC_CR_BYPSHAD)) {
            // The shadow registers were reset with the chip and hold their reset values until
            // the first synchronisation (RSF).
            return at == kDr ? 0x00002101u : 0;
        }
        if (at == kDr) {
            if (init_mode_) {
                v = staged_dr_;
            } else if (latched_) {
                // The DR read releases the latch. If TR was read at 23:59:59 and midnight passes
                // before DR is read, DR still gives the old day, so the pair fits together.
                v = shadow_dr_;
                latched_ = false;
            } else {
                snapshot();
                v = shadow_dr_;
            }
            return v;
        }
        if (init_mode_) {
            return at == kTr ? staged_tr_ : ssr_at(anchor_ns_);
        }
        if (!(rtc_.load(kCr) & RTC_CR_BYPSHAD)) {
            // The first read of TR or SSR latches all three; later ones repeat it until DR is
            // read, so code that polls TR alone sees a time that stands still.
            if (!latched_) {
                snapshot();
                latched_ = true;
            }
            return at == kTr ? shadow_tr_ : shadow_ssr_;
        }
        snapshot();
        return at == kTr ? shadow_tr_ : shadow_ssr_;
    }

    void write_icsr(uint32_t v) {
        // INIT is the initialisation request.
        bool want = (v & RTC_ICSR_INIT) != 0;
        // Acts on edges of INIT alone, so writing it again with the same value does not restart
        // initialisation mode or commit the calendar twice.
        if (want && !init_request_) {
            enter_init();
        } else if (!want && init_request_) {
            exit_init();
        }
    }

    void enter_init() {
        init_request_ = true;
        // Comes while the calendar still counts, since init_mode_ and counting_ change below.
        rebase();
        anchor_ns_ -= anchor_ns_ % kSecondNs; // the prescalers restart: the fraction is dropped
        init_mode_ = true;
        counting_ = false;
        latched_ = false;
        // The staged values start as the present calendar, so writing TR alone keeps the date.
        to_registers(anchor_ns_, staged_tr_, staged_dr_);
        rsf_ = false;
        cancel(sync_event_);
        cancel(initf_event_);
        // INITF comes two RTC cycles later: 2,000,000,000 / 32768 = 61035 ns for a 32768 Hz clock.
        // Without a clock no event is set, and after_clock_change() sets it once a clock appears.
        uint32_t hz = rtcclk_hz();
        if (hz != 0) {
            initf_event_ = cpu::after_ns(2 * kSecondNs / hz, [this] {
                initf_event_ = 0;
                initf_ = true;
            });
        }
    }

    void exit_init() {
        init_request_ = false;
        cancel(initf_event_);
        // If INIT is cleared before INITF came, the staged values are dropped and the calendar
        // goes on from its anchor.
        if (init_mode_ && initf_) {
            unsigned weekday = 1;
            anchor_ns_ = from_registers(staged_tr_, staged_dr_, weekday);
            anchor_weekday_ = weekday;
        }
        // Both flags go before should_count() is asked, as it refuses while init_mode_ is set. The
        // second starts whole at this moment, because anchor_core_ns_ is set to the present.
        init_mode_ = false;
        initf_ = false;
        anchor_core_ns_ = cpu::now_ns();
        counting_ = should_count();
        schedule_sync();
        save();
    }

    void schedule_sync() {
        // Replaces a pending event, so repeated RSF clears do not pile up; each one restarts the
        // two-cycle wait.
        cancel(sync_event_);
        uint32_t hz = rtcclk_hz();
        if (hz == 0 || init_mode_) {
            return;
        }
        sync_event_ = cpu::after_ns(2 * kSecondNs / hz, [this] {
            sync_event_ = 0;
            rsf_ = true;
            // Clearing RSF later leaves synced_ set, so the reset values are not shown again until
            // a backup-domain reset.
            synced_ = true;
        });
    }

    void snapshot() {
        // One moment serves all three registers, so they cannot straddle a second.
        uint64_t now = now_cal_ns();
        to_registers(now, shadow_tr_, shadow_dr_);
        shadow_ssr_ = ssr_at(now);
    }

    static void cancel(cpu::EventId& id) {
        if (id != 0) {
            cpu::cancel(id);
            id = 0;
        }
    }

    // ---- TAMP -------------------------------------------------------------------------------
    uint32_t tamp_read(uint32_t offset, unsigned width) {
        return bus_clock() ? tamp_.regs.read(offset, width) : 0;
    }
    void tamp_write(uint32_t offset, unsigned width, uint32_t value) {
        if (!writable()) {
            return;
        }
        tamp_.regs.write(offset, width, value);
        save();
    }

    // ---- Backup SRAM ------------------------------------------------------------------------
    uint32_t sram_read(uint32_t offset, unsigned width) {
        return sram_clock() ? bkpsram_.load(offset, width) : 0;
    }
    void sram_write(uint32_t offset, unsigned width, uint32_t value) {
        // Reading needs the clock only. Each accepted write rewrites the whole state file, even
        // for one byte.
        if (!sram_clock() || !pwr_backup_domain_writable()) {
            return;
        }
        bkpsram_.store(offset, value, width);
        save();
    }

    // ---- BDCR ---------------------------------------------------------------------------------
    void write_bdcr(uint32_t v) {
        uint32_t old = bdcr_;
        // Must come before bdcr_ changes, because the clock source and ready flags in it set the
        // calendar's rate.
        rebase();
        if (v & RCC_BDCR_BDRST) {
            // The reset acts on the 0-to-1 edge of BDRST. While the bit is held, writes leave BDCR
            // at BDRST alone, so the other bits have to be written again after the release.
            if (!(old & RCC_BDCR_BDRST)) {
                // Pending start-ups are cancelled, or they would set a ready flag in the cleared
                // register.
                cancel(lse_event_);
                cancel(lsi_event_);
                reset_rtc_and_tamp();
            }
            bdcr_ = RCC_BDCR_BDRST;
            counting_ = false;
            save();
            return;
        }
        constexpr uint32_t kWritable = RCC_BDCR_LSEON | RCC_BDCR_LSEBYP | RCC_BDCR_LSEDRV |
                                       RCC_BDCR_LSECSSON | RCC_BDCR_LSESYSEN | RCC_BDCR_RTCSEL |
                                       RCC_BDCR_LSEGFON | (1u << 13) | RCC_BDCR_RTCEN | (1u << 24) |
                                       (1u << 25) | RCC_BDCR_LSION | (1u << 28);
        // Bits outside kWritable, such as the ready flags and LSECSSD, keep their old value
        // whatever is written, so firmware cannot set a ready flag itself.
        uint32_t next = (old & ~kWritable & ~RCC_BDCR_BDRST) | (v & kWritable);
        // With LSE (1) chosen, a write of 2 leaves 1; only BDRST brings the field back to 0.
        if (old & RCC_BDCR_RTCSEL) {
            next = (next & ~RCC_BDCR_RTCSEL) | (old & RCC_BDCR_RTCSEL); // chosen once
        }
        // Only the edge starts the oscillator; writing LSEON again leaves a running start-up or a
        // ready LSE alone.
        if ((next & RCC_BDCR_LSEON) && !(old & RCC_BDCR_LSEON)) {
            cancel(lse_event_);
            lse_event_ = cpu::after_ns(kLseStartupNs, [this] {
                lse_event_ = 0;
                // The ready flag may start the RTC clock, so the calendar is re-based at this
                // moment and does not count the start-up time.
                rebase();
                bdcr_ |= RCC_BDCR_LSERDY;
                if (bdcr_ & RCC_BDCR_LSESYSEN) {
                    bdcr_ |= RCC_BDCR_LSESYSRDY;
                }
                after_clock_change();
            });
        } else if (!(next & RCC_BDCR_LSEON)) {
            // Cancelling matters when LSEON is cleared during start-up: the event would otherwise
            // report a stopped oscillator as ready.
            cancel(lse_event_);
            next &= ~(RCC_BDCR_LSERDY | RCC_BDCR_LSESYSRDY);
        }
        if ((next & RCC_BDCR_LSESYSEN) && (next & RCC_BDCR_LSERDY)) {
            next |= RCC_BDCR_LSESYSRDY;
        } else if (!(next & RCC_BDCR_LSESYSEN)) {
            next &= ~RCC_BDCR_LSESYSRDY;
        }
        if ((next & RCC_BDCR_LSION) && !(old & RCC_BDCR_LSION)) {
            cancel(lsi_event_);
            lsi_event_ = cpu::after_ns(kLsiStartupNs, [this] {
                lsi_event_ = 0;
                rebase();
                bdcr_ |= RCC_BDCR_LSIRDY;
                after_clock_change();
            });
        } else if (!(next & RCC_BDCR_LSION)) {
            cancel(lsi_event_);
            next &= ~RCC_BDCR_LSIRDY;
        }
        // The register is stored before after_clock_change(), which reads the new clock from it
        // and saves it.
        bdcr_ = next;
        after_clock_change();
    }

    // Callers have to rebase() first, since counting_ may change here. An initialisation request
    // made without an RTC clock is picked up now: INITF follows two cycles after the clock
    // appears.
    void after_clock_change() {
        counting_ = should_count();
        if (init_request_ && init_mode_ && !initf_ && initf_event_ == 0 && rtcclk_hz() != 0) {
            initf_event_ = cpu::after_ns(2 * kSecondNs / rtcclk_hz(), [this] {
                initf_event_ = 0;
                initf_ = true;
            });
        }
        save();
    }

    void fail_lse(bool stops) {
        settle();
        if (!(bdcr_ & RCC_BDCR_LSECSSON)) {
            return;
        }
        rebase();
        bdcr_ |= RCC_BDCR_LSECSSD;
        if (stops) {
            // LSEON stays set, only the ready flags go; a start-up still pending is cancelled so
            // that it cannot bring them back.
            cancel(lse_event_);
            bdcr_ &= ~(RCC_BDCR_LSERDY | RCC_BDCR_LSESYSRDY);
        }
        // The flag is set through the stored value, as SR is read-only on the bus. It is set even
        // with the interrupt disabled; only the line depends on IER.
        tamp_.regs.value(DOLV_TAMP_OFFSET(SR)) |= TAMP_SR_ITAMP3F;
        tamp_.update_line();
        after_clock_change();
    }

    // Leaves bdcr_ and counting_ to the callers: the constructor sets counting_ after loading,
    // write_bdcr() clears it.
    void reset_rtc_and_tamp() {
        rtc_.regs.reset();
        tamp_.regs.reset();
        tamp_.update_line();
        anchor_ns_ = 0; // 2000-01-01 00:00:00
        anchor_weekday_ = 1;
        anchor_core_ns_ = cpu::now_ns();
        init_request_ = init_mode_ = initf_ = false;
        rsf_ = false;
        synced_ = false;
        latched_ = false;
        wpr_state_ = 0;
        staged_tr_ = 0;
        staged_dr_ = 0x00002101u;
    }

    // ---- State file -------------------------------------------------------------------------
    // Text, one item a line, each line ending with a newline:
    //   dolv-backup-domain 1
    //   host_realtime_ns <the host's clock when written, ns since 1970>
    //   bdcr <BDCR>
    //   calendar <ns since 2000-01-01 00:00:00> <weekday 1-7> <counting 0|1>
    //   rtc <offset> <value>     (every register of kRtcKept)
    //   tamp <offset> <value>    (those that are not zero)
    //   bkpsram <2048 bytes as 4096 lower-case hex digits>
    // Numbers are decimal. Loading is strict: anything else is a damaged file.
    void save() {
        // loading_ keeps a half-loaded state from overwriting the file it comes from.
        if (state_dir().empty() || loading_) {
            return;
        }
        std::ostringstream o;
        o << "dolv-backup-domain 1\n";
        o << "host_realtime_ns " << host_realtime_ns() << "\n";
        // BDRST is left out, so that a restart does not begin with the domain held in reset.
        o << "bdcr " << (bdcr_ & ~RCC_BDCR_BDRST) << "\n";
        // The calendar belongs to the host time written above; load_state() adds the host time
        // since then to it.
        uint64_t cal = now_cal_ns();
        o << "calendar " << cal << " " << weekday_at(cal) << " " << (counting_ ? 1 : 0) << "\n";
        for (uint32_t at : kRtcKept) {
            o << "rtc " << at << " " << rtc_.load(at) << "\n";
        }
        // Zero registers are left out, as a missing line loads as zero. 0x180 lies just past the
        // last backup register, and parse_state() accepts offsets up to 0x17C to match.
        for (uint32_t at = 0; at < 0x180; at += 4) {
            if (tamp_.load(at) != 0) {
                o << "tamp " << at << " " << tamp_.load(at) << "\n";
            }
        }
        o << "bkpsram ";
        static const char* kHex = "0123456789abcdef";
        for (uint32_t i = 0; i < kBkpsramSize; ++i) {
            uint8_t b = uint8_t(bkpsram_.load(i, 1));
            o << kHex[b >> 4] << kHex[b & 15];
        }
        o << "\n";
        write_state(kBackupDomainStateFile, o.str()); // a failed write ends the process
    }

    // The file is parsed into this copy first, so an error in a late line leaves the model as it
    // was.
    struct Saved {
        uint64_t host_ns = 0;
        uint32_t bdcr = 0;
        uint64_t cal = 0;
        unsigned weekday = 1;
        bool counting = false;
        std::map<uint32_t, uint32_t> rtc, tamp;
        uint8_t sram[kBkpsramSize] = {};
    };

    // Parses the state file strictly; false with what is wrong.
    static bool parse_state(const std::string& text, Saved& saved, std::string& error) {
        std::vector<std::vector<std::string_view>> lines;
        if (!split_state_lines(text, lines, error)) {
            return false;
        }
        if (lines[0].size() != 2 || lines[0][0] != "dolv-backup-domain") {
            error = "it is not a backup-domain state file (its first line is not "
                    "\"dolv-backup-domain 1\")";
            return false;
        }
        if (lines[0][1] != "1") {
            error = "its version " + std::string(lines[0][1].substr(0, 20)) + " is not known";
            return false;
        }
        // The calendar holds years 2000 to 2099.
        const uint64_t calendar_end = uint64_t(days_from_civil(2100, 1, 1)) * kDayNs;
        bool have_host = false, have_bdcr = false, have_calendar = false, have_sram = false;
        for (size_t n = 1; n < lines.size(); ++n) {
            const auto& w = lines[n];
            std::string at_line = "line " + std::to_string(n + 1) + ": ";
            std::string key(w[0].substr(0, 24));
            auto wrong = [&](const std::string& what) {
                error = at_line + what;
                return false;
            };
            // True the first time an item is met; a repeat is an error rather than a silent
            // override.
            auto once = [&](bool& seen) {
                bool first = !seen;
                seen = true;
                return first;
            };
            uint64_t a = 0, b = 0, c = 0;
            if (key == "host_realtime_ns") {
                // The host's clock when the file was written: a time the calendar can hold,
                // so that the time passed since moves the calendar by what really passed.
                const uint64_t host_min = 946'684'800ull * 1'000'000'000ull; // 2000-01-01
                const uint64_t host_max = 4'102'444'800ull * 1'000'000'000ull; // 2100-01-01
                if (w.size() != 2 || !parse_decimal(w[1], UINT64_MAX, a)) {
                    return wrong("host_realtime_ns takes one number");
                }
                if (a < host_min || a >= host_max) {
                    return wrong("host_realtime_ns " + std::string(w[1].substr(0, 24)) +
                                 " is not a time from 2000 to 2099 (" +
                                 std::to_string(host_min) + " to " +
                                 std::to_string(host_max - 1) + " ns since 1970)");
                }
                if (!once(have_host)) {
                    return wrong("a second host_realtime_ns");
                }
                saved.host_ns = a;
            } else if (key == "bdcr") {
                if (w.size() != 2 || !parse_decimal(w[1], UINT32_MAX, a)) {
                    return wrong("bdcr takes one 32-bit number");
                }
                if (!once(have_bdcr)) {
                    return wrong("a second bdcr");
                }
                saved.bdcr = uint32_t(a);
            } else if (key == "calendar") {
                // The lowest weekday needs its own test, as parse_decimal() is given only an upper
                // limit.
                if (w.size() != 4 || !parse_decimal(w[1], calendar_end - 1, a) ||
                    !parse_decimal(w[2], 7, b) || b < 1 || !parse_decimal(w[3], 1, c)) {
                    return wrong("calendar takes the nanoseconds since 2000 (before 2100), "
                                 "a weekday 1 to 7 and 0 or 1");
                }
                if (!once(have_calendar)) {
                    return wrong("a second calendar");
                }
                saved.cal = a;
                saved.weekday = unsigned(b);
                saved.counting = c == 1;
            } else if (key == "rtc" || key == "tamp") {
                if (w.size() != 3 || !parse_decimal(w[1], 0x17C, a) ||
                    !parse_decimal(w[2], UINT32_MAX, b)) {
                    return wrong(key + " takes a register offset and a 32-bit value");
                }
                // Tamper offsets need only be word-aligned; an RTC offset has to be one of
                // kRtcKept.
                bool known = (a & 3) == 0;
                if (key == "rtc") {
                    known = false;
                    for (uint32_t k : kRtcKept) {
                        known = known || k == a;
                    }
                }
                if (!known) {
                    return wrong("no " + key + " register is kept at offset " +
                                 std::to_string(a));
                }
                if (a == kPrer && (b & ~uint64_t(RTC_PRER_PREDIV_A | RTC_PRER_PREDIV_S)) != 0) {
                    return wrong("the prescaler " + std::to_string(b) + " has bits that do not exist");
                }
                auto& regs = key == "rtc" ? saved.rtc : saved.tamp;
                if (!regs.emplace(uint32_t(a), uint32_t(b)).second) {
                    return wrong("a second " + key + " " + std::to_string(a));
                }
            } else if (key == "bkpsram") {
                if (w.size() != 2 || w[1].size() != 2 * kBkpsramSize) {
                    return wrong("bkpsram takes " + std::to_string(2 * kBkpsramSize) +
                                 " hex digits");
                }
                for (uint32_t i = 0; i < 2 * kBkpsramSize; ++i) {
                    char ch = w[1][i];
                    // Upper-case digits give -1 too, since save() writes lower case.
                    int v = ch >= '0' && ch <= '9' ? ch - '0' : (ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1);
                    if (v < 0) {
                        return wrong("bkpsram holds \"" + std::string(1, ch) +
                                     "\", not a lower-case hex digit");
                    }
                    // Two digits make a byte, high nibble first: "3", then "f" gives 0x3F.
                    saved.sram[i / 2] = uint8_t((saved.sram[i / 2] << 4) | v);
                }
                if (!once(have_sram)) {
                    return wrong("a second bkpsram");
                }
            } else {
                return wrong("unknown item \"" + key + "\"");
            }
        }
        const char* missing = !have_host       ? "host_realtime_ns"
                              : !have_bdcr     ? "bdcr"
                              : !have_calendar ? "calendar"
                              : !have_sram     ? "bkpsram"
                                               : nullptr;
        // All the kept RTC registers must be present, while tamper lines may be missing because
        // zeros are not written.
        for (uint32_t k : kRtcKept) {
            if (missing == nullptr && saved.rtc.count(k) == 0) {
                error = "it lacks the line rtc " + std::to_string(k);
                return false;
            }
        }
        if (missing != nullptr) {
            error = std::string("it lacks the line ") + missing;
            return false;
        }
        return true;
    }

    void load_state() {
        std::string text;
        if (!read_state(kBackupDomainStateFile, text)) {
            return; // a fresh board
        }
        Saved saved;
        std::string error;
        if (!parse_state(text, saved, error)) {
            // Stops the simulator, or keeps the file aside and leaves the domain fresh.
            state_file_damaged(kBackupDomainStateFile, error);
            return;
        }
        loading_ = true;
        bdcr_ = saved.bdcr & ~RCC_BDCR_BDRST;
        // These stores go past write(), so they need neither the bus clock, nor DBP, nor the key
        // sequence.
        for (const auto& [at, v] : saved.rtc) {
            rtc_.reg(at) = v;
        }
        for (const auto& [at, v] : saved.tamp) {
            tamp_.reg(at) = v;
        }
        for (uint32_t i = 0; i < kBkpsramSize; ++i) {
            bkpsram_.store(i, saved.sram[i], 1);
        }
        // The oscillators kept running while the board was off.
        if (bdcr_ & RCC_BDCR_LSEON) {
            // Must precede the catch-up below: scaled() asks rtcclk_hz(), which returns 0 without
            // the ready flag.
            bdcr_ |= RCC_BDCR_LSERDY | ((bdcr_ & RCC_BDCR_LSESYSEN) ? RCC_BDCR_LSESYSRDY : 0);
        }
        if (bdcr_ & RCC_BDCR_LSION) {
            bdcr_ |= RCC_BDCR_LSIRDY;
        }
        anchor_ns_ = saved.cal;
        anchor_weekday_ = saved.weekday;
        uint64_t now = host_realtime_ns();
        // Saved while counting, the calendar gains the host time since the save at the restored
        // prescalers: one hour off adds 3600 s at the usual ratio. Saved while stopped, it stays
        // where it was.
        if (saved.counting) {
            anchor_ns_ += scaled(now > saved.host_ns ? now - saved.host_ns : 0);
            // The saved moment is the base here, since anchor_ns_ has already moved on.
            anchor_weekday_ = weekday_at_from(saved.cal, saved.weekday, anchor_ns_);
        }
        // The base for settle(), which adds the host time from here to the first look after the
        // core starts.
        loaded_host_ns_ = now;
        rsf_ = false;
        loading_ = false;
    }

    static unsigned weekday_at_from(uint64_t from_ns, unsigned from_weekday, uint64_t to_ns) {
        int64_t days = int64_t(to_ns / kDayNs) - int64_t(from_ns / kDayNs);
        int64_t w = (int64_t(from_weekday) - 1 + days) % 7;
        return unsigned((w + 7) % 7) + 1;
    }

    RtcBlock rtc_;
    TampBlock tamp_;
    BkpsramBlock bkpsram_;

    uint32_t bdcr_ = 0;
    uint64_t anchor_ns_ = 0;
    uint64_t anchor_core_ns_ = 0;
    unsigned anchor_weekday_ = 1;
    bool counting_ = false;

    // init_request_ is the INIT bit as written, init_mode_ stops the calendar, and initf_ follows
    // two RTC cycles later and opens it for writing.
    bool init_request_ = false;
    bool init_mode_ = false;
    bool initf_ = false;
    bool rsf_ = false;
    bool synced_ = false; // the shadow registers synchronised since the chip's reset
    // Set while a snapshot is held for DR, cleared by reading DR.
    bool latched_ = false;
    // 0 locked, 1 after 0xCA, 2 unlocked.
    int wpr_state_ = 0;
    uint32_t staged_tr_ = 0, staged_dr_ = 0x00002101u;
    uint32_t shadow_tr_ = 0, shadow_dr_ = 0, shadow_ssr_ = 0;
    bool loading_ = false;
    bool settled_ = false;
    uint64_t loaded_host_ns_ = 0; // host time at which anchor_ns_ held, until settled

    cpu::EventId lse_event_ = 0, lsi_event_ = 0, initf_event_ = 0, sync_event_ = 0;
};

// Each bus access settles first, so that the first look after the core starts ties the calendar
// before a value is read. The same holds for the functions below.
uint32_t RtcBlock::read(uint32_t offset, unsigned width) {
    domain_.settle();
    return domain_.rtc_read(offset, width);
}
void RtcBlock::write(uint32_t offset, unsigned width, uint32_t value) {
    domain_.settle();
    domain_.rtc_write(offset, width, value);
}
uint32_t TampBlock::read(uint32_t offset, unsigned width) {
    domain_.settle();
    return domain_.tamp_read(offset, width);
}
void TampBlock::write(uint32_t offset, unsigned width, uint32_t value) {
    domain_.settle();
    domain_.tamp_write(offset, width, value);
}
uint32_t BkpsramBlock::read(uint32_t offset, unsigned width) {
    domain_.settle();
    return domain_.sram_read(offset, width);
}
void BkpsramBlock::write(uint32_t offset, unsigned width, uint32_t value) {
    domain_.settle();
    domain_.sram_write(offset, width, value);
}

} // namespace

void attach_backup_domain() {
    if (g_domain != nullptr) {
        return;
    }
    // The constructor hands its BDCR functions to the clock controller, so that is attached first.
    attach_rcc();
    // Not deleted: the exit callback and the BDCR functions keep pointing to it.
    g_domain = new BackupDomain();
}

void backup_domain_fail_lse(bool stops) {
    attach_backup_domain();
    g_domain->fail_lse(stops);
}

RtcCalendar rtc_calendar() {
    attach_backup_domain();
    // Reads the calendar itself, so a test can look at the time without taking or releasing the
    // shadow latch that firmware relies on.
    uint64_t cal = g_domain->now_cal_ns();
    uint64_t s = cal / kSecondNs;
    RtcCalendar c{};
    civil_from_days(int64_t(s / 86400), c.year, c.month, c.day);
    unsigned sod = unsigned(s % 86400);
    c.hour = sod / 3600;
    c.minute = sod / 60 % 60;
    c.second = sod % 60;
    c.weekday = g_domain->weekday_at(cal);
    c.counting = g_domain->should_count();
    return c;
}

} // namespace dolv::sim
