// The SDMMC1 host controller model: its registers as the reference manual declares them, the
// command and data paths, FIFO, internal DMA and interrupt line.

#include "dolv/sim/sdmmc.h"

#include "card.h"
#include "dolv/irq_line.h"
#include "dolv/registers.h"
#include "dolv/sim/board.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dolv::sim {

namespace {

// Firmware accesses arrive in read() and write(), which handle the FIFO window themselves and pass
// the rest to a register bank whose hooks trigger the work. A CMD write with CPSMEN runs the
// command at once, so argument, clock and data settings must already be in place. Data transfers
// take virtual time: start_data() schedules an event that ends in end_data_path() or data_error(),
// except for polled reads, which end when the last FIFO word is taken. data_active_ ties this
// together, as it locks the configuration fields and shows as DPSMACT. Writes are tracked by time
// in write_, so that a stop or a card removal can work out how many blocks got through.
#define DOLV_SDMMC_OFFSET(field) uint32_t(offsetof(SDMMC_TypeDef, field))

constexpr uint32_t kPower = DOLV_SDMMC_OFFSET(POWER);
constexpr uint32_t kClkcr = DOLV_SDMMC_OFFSET(CLKCR);
constexpr uint32_t kArg = DOLV_SDMMC_OFFSET(ARG);
constexpr uint32_t kCmd = DOLV_SDMMC_OFFSET(CMD);
constexpr uint32_t kRespcmd = DOLV_SDMMC_OFFSET(RESPCMD);
constexpr uint32_t kResp1 = DOLV_SDMMC_OFFSET(RESP1);
constexpr uint32_t kDtimer = DOLV_SDMMC_OFFSET(DTIMER);
constexpr uint32_t kDlen = DOLV_SDMMC_OFFSET(DLEN);
constexpr uint32_t kDctrl = DOLV_SDMMC_OFFSET(DCTRL);
constexpr uint32_t kDcount = DOLV_SDMMC_OFFSET(DCOUNT);
constexpr uint32_t kSta = DOLV_SDMMC_OFFSET(STA);
constexpr uint32_t kIcr = DOLV_SDMMC_OFFSET(ICR);
constexpr uint32_t kMask = DOLV_SDMMC_OFFSET(MASK);
constexpr uint32_t kIdmactrl = DOLV_SDMMC_OFFSET(IDMACTRL);
constexpr uint32_t kIdmabsize = DOLV_SDMMC_OFFSET(IDMABSIZE);
constexpr uint32_t kIdmabase = DOLV_SDMMC_OFFSET(IDMABASER);
constexpr uint32_t kFifo = DOLV_SDMMC_OFFSET(FIFO);
// The window is 0x40 bytes, 16 words; every address in it reaches the same queue.
constexpr uint32_t kFifoEnd = kFifo + 0x40;

constexpr uint32_t kBusBit = 1u << 27; // AHB2ENR1 SDMMC1EN
// Flags that only ICR clears
constexpr uint32_t kStaticFlags = SDMMC_STA_CCRCFAIL | SDMMC_STA_DCRCFAIL | SDMMC_STA_CTIMEOUT |
                                  SDMMC_STA_DTIMEOUT | SDMMC_STA_TXUNDERR | SDMMC_STA_RXOVERR |
                                  SDMMC_STA_CMDREND | SDMMC_STA_CMDSENT | SDMMC_STA_DATAEND |
                                  SDMMC_STA_DHOLD | SDMMC_STA_DBCKEND | SDMMC_STA_DABORT |
                                  SDMMC_STA_BUSYD0END | SDMMC_STA_SDIOIT | SDMMC_STA_ACKFAIL |
                                  SDMMC_STA_ACKTIMEOUT | SDMMC_STA_VSWEND | SDMMC_STA_CKSTOP |
                                  SDMMC_STA_IDMATE | SDMMC_STA_IDMABTC;
constexpr uint32_t kStaBits = 0x1FFFFFFFu;
constexpr uint32_t kPowerBits = SDMMC_POWER_PWRCTRL | SDMMC_POWER_VSWITCH | SDMMC_POWER_VSWITCHEN |
                                SDMMC_POWER_DIRPOL;
constexpr uint32_t kClkcrBits = SDMMC_CLKCR_CLKDIV | SDMMC_CLKCR_PWRSAV | SDMMC_CLKCR_WIDBUS |
                                SDMMC_CLKCR_NEGEDGE | SDMMC_CLKCR_HWFC_EN | SDMMC_CLKCR_DDR |
                                SDMMC_CLKCR_BUSSPEED | SDMMC_CLKCR_SELCLKRX;
constexpr uint32_t kCmdBits = 0x0001FFFFu;
constexpr uint32_t kDlenBits = 0x01FFFFFFu;
constexpr uint32_t kDctrlBits = 0x00003FFFu;
constexpr uint32_t kDctrlConfig = SDMMC_DCTRL_DTDIR | SDMMC_DCTRL_DTMODE | SDMMC_DCTRL_DBLOCKSIZE;
constexpr uint32_t kMaskBits = 0x17E6CFFFu; // the enables of the STA flags that interrupt
constexpr uint32_t kIdmactrlBits = SDMMC_IDMACTRL_IDMAEN | SDMMC_IDMACTRL_IDMABMODE | SDMMC_IDMACTRL_IDMABACT;
constexpr uint32_t kIdmabsizeBits = 0x0001FFE0u; // IDMABNDT, in 32-byte steps

// The registers of SDMMC1 (reset values 0). While the data path runs (DPSMACT) the clock
// control, data timer, data length, the data control's direction, mode and block size and the
// internal DMA's settings keep their values. STA is read-only (ICR clears its static flags by
// writing 1); the buffer address is word aligned (its two low bits read 0).
const chip::RegisterInfo kRegisters[] = {
    {.name = "POWER", .offset = kPower, .rsvd = uint32_t(~kPowerBits)},
    {.name = "CLKCR", .offset = kClkcr, .rsvd = uint32_t(~kClkcrBits), .locked = kClkcrBits},
    {"ARG", kArg},
    {.name = "CMD", .offset = kCmd, .rsvd = uint32_t(~kCmdBits)},
    {.name = "RESPCMD", .offset = kRespcmd, .ro = 0x3Fu, .rsvd = ~0x3Fu},
    {.name = "RESP1", .offset = kResp1, .ro = 0xFFFFFFFFu},
    {.name = "RESP2", .offset = kResp1 + 4, .ro = 0xFFFFFFFFu},
    {.name = "RESP3", .offset = kResp1 + 8, .ro = 0xFFFFFFFFu},
    {.name = "RESP4", .offset = kResp1 + 12, .ro = 0xFFFFFFFFu},
    {.name = "DTIMER", .offset = kDtimer, .locked = 0xFFFFFFFFu},
    {.name = "DLEN", .offset = kDlen, .rsvd = ~kDlenBits, .locked = kDlenBits},
    {.name = "DCTRL", .offset = kDctrl, .rsvd = ~kDctrlBits, .locked = kDctrlConfig},
    {.name = "DCOUNT", .offset = kDcount, .ro = kDlenBits, .rsvd = ~kDlenBits},
    {.name = "STA", .offset = kSta, .ro = kStaBits, .rsvd = ~kStaBits},
    {.name = "ICR", .offset = kIcr, .rsvd = ~kStaticFlags, .wo = kStaticFlags},
    {.name = "MASK", .offset = kMask, .rsvd = ~kMaskBits},
    {.name = "ACKTIME", .offset = DOLV_SDMMC_OFFSET(ACKTIME), .rsvd = ~0x01FFFFFFu},
    {.name = "IDMACTRL", .offset = kIdmactrl, .rsvd = ~kIdmactrlBits, .locked = kIdmactrlBits},
    {.name = "IDMABSIZE", .offset = kIdmabsize, .rsvd = ~kIdmabsizeBits, .locked = kIdmabsizeBits},
    {.name = "IDMABASER", .offset = kIdmabase, .ro = 0x3u, .locked = ~0x3u},
    {"IDMALAR", DOLV_SDMMC_OFFSET(IDMALAR)},
    {"IDMABAR", DOLV_SDMMC_OFFSET(IDMABAR)},
};

constexpr uint64_t kPsPerSecond = 1'000'000'000'000ull;

// Set only by attach_sdmmc(); an Sdmmc constructed directly is not registered here.
Sdmmc* g_sdmmc;

// Decodes the WIDBUS field into a number of data lines: 0 gives 1, 1 gives 4 and anything else 8.
// The transfer times depend on it.
unsigned bus_width(uint32_t clkcr) {
    switch ((clkcr & SDMMC_CLKCR_WIDBUS) >> SDMMC_CLKCR_WIDBUS_Pos) {
    case 0:
        return 1;
    case 1:
        return 4;
    default:
        return 8;
    }
}

// Fetches an RCC register through the chip's bus instead of dereferencing the host pointer, so the
// value comes from the simulated address.
uint32_t rcc_word(const volatile void* reg) {
    uint32_t v = 0;
    chip::master_read(chip::chip_address(reg), &v, 4);
    return v;
}

// Single and multiple block reads (17, 18) and writes (24, 25). Only these use up an injected data
// fault, so other data commands during card set-up do not consume it.
bool is_block_command(uint32_t index) {
    return index == 17 || index == 18 || index == 24 || index == 25;
}

} // namespace

struct Sdmmc::Bank {
    chip::RegisterBank regs;
    chip::IrqLine line{SDMMC1_IRQn};
    explicit Bank(Sdmmc& s) : regs(s, kRegisters) {}
};

Sdmmc::Sdmmc() : Peripheral("SDMMC1", SDMMC1_BASE, 0x400), bank_(std::make_unique<Bank>(*this)) {
    chip::RegisterBank& r = bank_->regs;
    // Both callbacks go by data_active_: while it is true the bank holds the .locked fields of the
    // table. Any path that ends a transfer must therefore clear it, or the firmware could not
    // configure the next one.
    r.lock([this](unsigned, uint32_t) { return data_active_; },
           [this](unsigned, bool on) { data_active_ = on; });
    // Only the change to fully on stamps the time. Writing the on value again does not restart the
    // 74-clock wait that run_command() checks.
    r.post_write(kPower, [this](unsigned, uint32_t old, uint32_t now) {
        if ((now & SDMMC_POWER_PWRCTRL) == SDMMC_POWER_PWRCTRL && (old & SDMMC_POWER_PWRCTRL) != SDMMC_POWER_PWRCTRL)
            power_on_ps_ = cpu::now_ps();
    });
    r.post_write(kCmd, [this](unsigned, uint32_t, uint32_t now) {
        if (now & SDMMC_CMD_CPSMEN) run_command();
    });
    // FIFORST acts once and clears itself, so the firmware reads it back as 0.
    r.post_write(kDctrl, [this](unsigned, uint32_t, uint32_t now) {
        if (now & SDMMC_DCTRL_FIFORST) {
            fifo_.clear();
            reg(kDctrl) &= ~SDMMC_DCTRL_FIFORST;
        }
    });
    r.post_write(kIcr, [this](unsigned, uint32_t, uint32_t now) { reg(kSta) &= ~(now & kStaticFlags); });
    // The stored word holds the static flags; the data path and FIFO bits are worked out from the
    // current state at each read. The queue has no size limit here: a polled 512-byte read puts
    // 128 words in it, and RXFIFOHF and RXFIFOF simply stay set until fewer than 8 and 16 words
    // remain.
    r.pre_read(kSta, [this](unsigned, uint32_t stored) {
        uint32_t word = stored;
        if (data_active_) word |= SDMMC_STA_DPSMACT;
        if (fifo_.empty()) {
            word |= SDMMC_STA_RXFIFOE | SDMMC_STA_TXFIFOE;
        } else if (fifo_.size() >= 8) {
            word |= SDMMC_STA_RXFIFOHF;
        }
        if (fifo_.size() >= 16) word |= SDMMC_STA_RXFIFOF;
        return word;
    });
    // The count does not fall gradually: it holds DLEN from the start of a transfer and drops to 0
    // in end_data_path().
    r.pre_read(kDcount, [this](unsigned, uint32_t) { return dcount_; });
    reset();
    rcc_on_reset(RccBus::Ahb2First, kBusBit, [this] { reset(); });
}

// Both events capture this, so they must be cancelled before the object goes. Clearing g_sdmmc
// lets attach_sdmmc() build a new model later.
Sdmmc::~Sdmmc() {
    cpu::cancel(data_event_);
    cpu::cancel(removal_event_);
    if (g_sdmmc == this) g_sdmmc = nullptr;
}

uint32_t& Sdmmc::reg(uint32_t offset) { return bank_->regs.value(offset); }

// Runs at construction and on a reset from the RCC. It returns the controller to its start state
// but leaves the inserted card, injected faults and a scheduled removal alone, since those lie
// outside the controller.
void Sdmmc::reset() {
    cpu::cancel(data_event_);
    data_event_ = 0;
    bank_->regs.reset();
    dcount_ = 0;
    fifo_.clear();
    data_active_ = false;
    write_ = {};
    update_irq();
}

// Needs the bus clock on and the reset released. Otherwise read() returns 0 and write() drops the
// value, before any hook runs.
bool Sdmmc::clocked() const {
    return rcc_clock_enabled(RccBus::Ahb2First, kBusBit) && !rcc_in_reset(RccBus::Ahb2First, kBusBit);
}

// An override set by a test wins over the RCC settings. A result of 0 means the selected PLL
// output is not running, and run_command() then does nothing.
uint32_t Sdmmc::kernel_clock_hz() const {
    if (kernel_override_) return kernel_override_;
    if (!(rcc_word(&RCC->CCIPR2) & RCC_CCIPR2_SDMMCSEL)) return 48'000'000; // ICLK
    uint32_t cr = rcc_word(&RCC->CR), cfgr = rcc_word(&RCC->PLL1CFGR), divr = rcc_word(&RCC->PLL1DIVR);
    if (!(cr & RCC_CR_PLL1RDY) || !(cfgr & RCC_PLL1CFGR_PLL1PEN)) return 0;
    uint64_t src;
    switch (cfgr & RCC_PLL1CFGR_PLL1SRC) {
    case 3U << RCC_PLL1CFGR_PLL1SRC_Pos:
        src = kHseHz;
        break;
    case 2U << RCC_PLL1CFGR_PLL1SRC_Pos:
        src = kHsi16Hz;
        break;
    default:
        src = 4'000'000;
        break;
    }
    // The register fields hold the factor minus one. With the 4 MHz source, fields M = 0, N = 79
    // and P = 7 mean 1, 80 and 8, which gives 4 MHz / 1 * 80 / 8 = 40 MHz.
    uint64_t m = ((cfgr & RCC_PLL1CFGR_PLL1M) >> RCC_PLL1CFGR_PLL1M_Pos) + 1;
    uint64_t n = (divr & RCC_PLL1DIVR_PLL1N) + 1;
    uint64_t p = ((divr & RCC_PLL1DIVR_PLL1P) >> RCC_PLL1DIVR_PLL1P_Pos) + 1;
    return uint32_t(src / m * n / p);
}

// CLKDIV 0 passes the kernel clock through; otherwise it is divided by twice the field. 48 MHz
// with CLKDIV 60 gives 48 MHz / 120 = 400 kHz.
uint32_t Sdmmc::card_clock_hz() const {
    uint32_t k = kernel_clock_hz();
    uint32_t div = bank_->regs.value(kClkcr) & SDMMC_CLKCR_CLKDIV;
    return div == 0 ? k : k / (2 * div);
}

// Replaces whatever card is there and cancels a pending removal, which was meant for the old one.
// The configuration and image path are kept so that reinsert_card() can repeat the call. Only a
// fresh image gets a partition table; an existing one keeps its contents.
void Sdmmc::insert_card(const CardConfig& config, const std::string& image) {
    cpu::cancel(removal_event_);
    removal_event_ = 0;
    card_.reset(); // the old card lets go of its image first
    config_ = config;
    image_ = image;
    card_ = std::make_unique<SdmmcCard>(config, image);
    image_fresh_ = card_->store().fresh();
    if (image_fresh_) {
        // The board's partition table: 0x80000 sectors from sector 63, then the rest, type 0x07
        uint8_t mbr[512] = {};
        uint32_t total = uint32_t(card_->store().blocks());
        // The second partition takes what is left after sector 63 + 0x80000 = 524351. A card of
        // 16777216 sectors leaves 16252865; a card that ends at or before that sector leaves 0,
        // and the loop then writes no entry.
        uint32_t parts[2][2] = {{63, 0x80000}, {63 + 0x80000, total > 63 + 0x80000 ? total - 63 - 0x80000 : 0}};
        for (int i = 0; i < 2; ++i) {
            if (parts[i][1] == 0) continue;
            // The partition entries start at byte 446 and are 16 bytes each, with the type at byte
            // 4, the first sector at 8 and the sector count at 12.
            uint8_t* pte = mbr + 446 + i * 16;
            pte[4] = 0x07;
            std::memcpy(pte + 8, &parts[i][0], 4);
            std::memcpy(pte + 12, &parts[i][1], 4);
        }
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        card_->store().write(0, mbr);
    }
}

// Marks the card as failed but keeps the object, so its store can still be inspected through
// read_block() and block_count(). A second call returns at once.
void Sdmmc::remove_card() {
    if (!card_ || card_->failed()) return;
    cpu::cancel(removal_event_);
    removal_event_ = 0;
    card_->fail();
    if (data_active_ && !data_read_ && write_.blocks > 0) {
        // A write under way: the blocks programmed so far are on the card, the one in its
        // programming is not. The card lets go of D0 (the busy ends): after the last block
        // the data path sees the end of the transfer, before it the next block gets no answer.
        uint64_t now = cpu::now_ps();
        // Rounds down to whole wire-plus-programming periods. With 2 ms on the wire and 3 ms of
        // programming, a removal 12 ms into a three-block write gives 12 / 5 = 2 blocks stored.
        // The third block's busy has just begun at 2 * 5 + 2 = 12 ms, so last_busy holds and the
        // transfer ends with DATAEND although that block is lost.
        uint32_t programmed = uint32_t((now - write_.start_ps) / write_.block_ps);
        if (programmed > write_.blocks) programmed = write_.blocks;
        store_written(programmed);
        cpu::cancel(data_event_);
        data_event_ = 0;
        bool last_busy = now >= write_.start_ps + (write_.blocks - 1) * write_.block_ps + write_.wire_ps;
        if (last_busy) {
            end_data_path();
        } else {
            data_event_ = cpu::at(now + dtimer_ps(), [this] {
                data_event_ = 0;
                data_error(SDMMC_STA_DTIMEOUT);
            });
        }
    }
}

void Sdmmc::reinsert_card() {
    insert_card(config_, image_);
}

uint64_t Sdmmc::block_count() const {
    return card_ ? card_->store().blocks() : 0;
}

// Gives zeros for a block past the end or when no card was ever inserted, so the caller's 512-byte
// buffer is always filled in those cases.
void Sdmmc::read_block(uint64_t block, uint8_t* out) {
    if (card_ && block < card_->store().blocks()) {
        card_->store().read(block, out);
    } else {
        std::memset(out, 0, 512);
    }
}

void Sdmmc::write_block(uint64_t block, const uint8_t* data) {
    if (card_ && block < card_->store().blocks()) card_->store().write(block, data);
}

// A removed card still has its object, so the pointer alone does not tell whether it is present.
bool Sdmmc::card_present() const { return card_ != nullptr && !card_->failed(); }

// The fault hits the next matching operations, as many as times says. A count of 0 clears it, and
// a new call replaces the earlier fault.
void Sdmmc::inject(CardFault fault, unsigned times) {
    fault_ = times == 0 ? CardFault::None : fault;
    fault_times_ = fault_ == CardFault::None ? 0 : times;
}

// Arms a removal for the nth write from now, 1 being the next one; 0 disarms it. The delay counts
// from the end of the first block's time on the wire, when programming begins.
void Sdmmc::remove_while_programming(uint32_t after_us, unsigned nth_write) {
    removal_in_writes_ = nth_write;
    removal_after_us_ = after_us;
}

void Sdmmc::set_write_protected(bool on) {
    if (card_) card_->set_write_protected(on);
}

// Hands over the log and leaves it empty. Only commands that reached a card are in it: those sent
// too early or hit by a command timeout fault are not.
std::vector<Sdmmc::Command> Sdmmc::take_commands() {
    std::vector<Command> c;
    c.swap(commands_);
    return c;
}

CardFault Sdmmc::take_fault(bool at_command) {
    // The command fault hits the next command, the others the next block transfer
    bool applies = (fault_ == CardFault::CommandTimeout) == at_command;
    // The check for None also protects the counter, which is 0 then and would wrap if decremented
    // below.
    if (fault_ == CardFault::None || !applies) return CardFault::None;
    CardFault f = fault_;
    if (--fault_times_ == 0) fault_ = CardFault::None;
    return f;
}

// DTIMER counts card clocks: 4000 at 400 kHz is 10 ms. A stopped clock is taken as 1 Hz to avoid
// dividing by zero.
uint64_t Sdmmc::dtimer_ps() {
    uint32_t clk = card_clock_hz();
    return uint64_t(reg(kDtimer)) * kPsPerSecond / (clk ? clk : 1);
}

uint32_t Sdmmc::read(uint32_t offset, unsigned width) {
    if (!clocked()) return 0;
    uint32_t o = offset & ~3u;
    if (o >= kFifo && o < kFifoEnd) {
        uint32_t word = 0;
        if (!fifo_.empty()) {
            word = fifo_.front();
            fifo_.pop_front();
            // In a polled read no event is pending, so taking the last word is what completes the
            // transfer. With the internal DMA on, the scheduled event does that instead.
            if (fifo_.empty() && data_active_ && data_read_ && !(reg(kIdmactrl) & SDMMC_IDMACTRL_IDMAEN)) finish_data();
        }
        update_irq();
        return chip::narrow(word, offset, width);
    }
    return bank_->regs.read(offset, width);
}

void Sdmmc::write(uint32_t offset, unsigned width, uint32_t value) {
    if (!clocked()) return;
    uint32_t o = offset & ~3u;
    if (o >= kFifo && o < kFifoEnd) {
        fifo_.push_back(chip::merge(0, offset, width, value));
        return;
    }
    // The hooks run inside this call, so the interrupt line is updated after it and sees new MASK
    // values, cleared flags and command results.
    bank_->regs.write(offset, width, value);
    update_irq();
}

void Sdmmc::run_command() {
    uint32_t& cmd = reg(kCmd);
    uint32_t index = cmd & SDMMC_CMD_CMDINDEX;
    uint32_t waitresp = (cmd & SDMMC_CMD_WAITRESP) >> SDMMC_CMD_WAITRESP_Pos;
    cmd &= ~SDMMC_CMD_CPSMEN; // the command path runs it at once
    uint32_t arg = reg(kArg);
    uint32_t& sta = reg(kSta);
    uint64_t now = cpu::now_ps();
    uint32_t clk = card_clock_hz();
    bool powered = (reg(kPower) & SDMMC_POWER_PWRCTRL) == SDMMC_POWER_PWRCTRL;
    if (!powered || clk == 0) return; // the command path does not run: no flag ever comes
    // The card needs 74 clocks after power-up before its first command
    bool early = (now - power_on_ps_) < 74ull * kPsPerSecond / clk;

    // The running transfer is ended before the card sees the stop command, and its event is
    // cancelled so that it cannot complete later.
    if (index == 12 && (cmd & SDMMC_CMD_CMDSTOP) && data_active_) {
        cpu::cancel(data_event_);
        data_event_ = 0;
        if (!data_read_ && write_.blocks > 0) {
            // A write stopped under way: what the card has received it programs
            uint32_t received = uint32_t((now - write_.start_ps + write_.block_ps - write_.wire_ps) / write_.block_ps);
            if (received > write_.blocks) received = write_.blocks;
            store_written(received);
            if (card_) card_->programming_until(write_.start_ps + received * write_.block_ps);
        }
        data_active_ = false;
        write_ = {};
        fifo_.clear();
    }

    CardResponse r;
    bool answered = false;
    CardFault fault = early ? CardFault::None : take_fault(true);
    if (card_ && !early && fault != CardFault::CommandTimeout) {
        CardBus bus{clk, bus_width(reg(kClkcr)), bool(reg(kClkcr) & SDMMC_CLKCR_DDR), now};
        r = card_->command(uint8_t(index), arg, bus);
        commands_.push_back({uint8_t(index), arg, card_->last_app()});
        answered = r.kind != CardResponse::None;
        // A data command on a bus setting the card does not accept is still answered, but as
        // garbled: it raises CCRCFAIL and, with CMDTRANS set, DCRCFAIL instead of starting a
        // transfer.
        if (answered && (r.starts_read || r.starts_write) && !card_->bus_ok(bus)) r.garbled = true;
    }
    // Without an expected response the command counts as sent even when no card is there, and no
    // data phase follows.
    if (waitresp == 0) {
        sta |= SDMMC_STA_CMDSENT;
        update_irq();
        return;
    }
    if (!answered) {
        sta |= SDMMC_STA_CTIMEOUT;
        update_irq();
        return;
    }
    bool long_wanted = waitresp == 3;
    bool long_given = r.kind == CardResponse::Long;
    if (long_given) {
        for (unsigned i = 0; i < 4; ++i) reg(kResp1 + 4 * i) = r.r[i];
        reg(kRespcmd) = 0x3F;
    } else {
        reg(kResp1) = r.r[0];
        reg(kResp1 + 4) = reg(kResp1 + 8) = reg(kResp1 + 12) = 0;
        reg(kRespcmd) = r.kind == CardResponse::ShortNoCrc ? 0x3F : index;
    }
    // A response of another length than asked for, a garbled one or one without a CRC (R3)
    // fails the CRC check; the R3 case is what the host expects for the OCR.
    if (long_wanted != long_given || r.garbled || r.kind == CardResponse::ShortNoCrc) {
        sta |= SDMMC_STA_CCRCFAIL;
    } else {
        sta |= SDMMC_STA_CMDREND;
    }
    if ((r.starts_read || r.starts_write) && (cmd & SDMMC_CMD_CMDTRANS)) {
        if (r.garbled) {
            data_error(SDMMC_STA_DCRCFAIL);
        } else {
            // The direction comes from the card's answer; start_data() compares it with the one
            // the firmware set in DCTRL.
            data_read_ = r.starts_read;
            start_data(index);
        }
    }
    update_irq();
}

// Picks one of several endings: timeout, polled read, DMA read or write. DMA data moves only when
// the event fires, which works because the buffer address and length are locked until then.
void Sdmmc::start_data(uint32_t cmd_index) {
    bool to_host = reg(kDctrl) & SDMMC_DCTRL_DTDIR;
    if (to_host != data_read_) {
        data_error(SDMMC_STA_DTIMEOUT); // the data path waits in the wrong direction
        return;
    }
    uint32_t dlen = reg(kDlen);
    data_active_ = true;
    dcount_ = dlen;
    write_ = {};
    uint32_t clk = card_clock_hz();
    uint32_t clkcr = reg(kClkcr);
    unsigned width = bus_width(clkcr);
    uint64_t bits_per_clock = uint64_t(width) * ((clkcr & SDMMC_CLKCR_DDR) ? 2 : 1);
    uint64_t ps_per_clock = kPsPerSecond / (clk ? clk : 1);
    CardFault fault = is_block_command(cmd_index) ? take_fault(false) : CardFault::None;
    // An injected fault goes first. The write_faults_ callback is asked only for block writes
    // without one, with the card's start block and the number of blocks.
    if (fault == CardFault::None && !data_read_ && is_block_command(cmd_index) && write_faults_ && card_) {
        fault = write_faults_(card_->data_block(), dlen / 512);
    }
    bool idma = reg(kIdmactrl) & SDMMC_IDMACTRL_IDMAEN;
    if (fault == CardFault::DataTimeout || fault == CardFault::RemovedMidTransfer) {
        if (fault == CardFault::RemovedMidTransfer && card_) {
            // The first block arrives, then the card is gone
            if (data_read_ && idma && dlen >= 512) {
                uint8_t block[512];
                if (card_->read_data(block, 512)) chip::master_write(reg(kIdmabase), block, 512);
            }
            card_->fail();
        }
        data_event_ = cpu::at(cpu::now_ps() + dtimer_ps(), [this] {
            data_event_ = 0;
            data_error(SDMMC_STA_DTIMEOUT);
        });
        return;
    }
    // The whole transfer is queued at once and no event is scheduled; data_active_ stays true
    // until read() takes the last word.
    if (!idma && data_read_) {
        // Read by polling: the data waits in the FIFO (the clock stops while it is full)
        std::vector<uint8_t> buf(dlen);
        if (!card_->read_data(buf.data(), dlen)) {
            data_error(SDMMC_STA_DTIMEOUT);
            return;
        }
        for (uint32_t i = 0; i + 3 < dlen; i += 4) {
            uint32_t w;
            std::memcpy(&w, buf.data() + i, 4);
            fifo_.push_back(w);
        }
        if (fault == CardFault::DataCrc) {
            data_error(SDMMC_STA_DCRCFAIL);
        }
        return;
    }
    uint64_t now = cpu::now_ps();
    if (data_read_) {
        // The 100 extra clocks stand for the overhead around the data. 512 bytes on 4 lines take
        // 4096 / 4 + 100 = 1124 clocks, about 2.8 ms at 400 kHz.
        uint64_t duration_ps = (uint64_t(dlen) * 8 / bits_per_clock + 100) * ps_per_clock;
        data_event_ = cpu::at(now + duration_ps, [this, fault] {
            data_event_ = 0;
            if (fault == CardFault::DataCrc) {
                data_error(SDMMC_STA_DCRCFAIL);
                return;
            }
            finish_data();
        });
        return;
    }
    // A write: each block crosses the bus, then the card holds D0 busy while it programs it. The
    // data path goes on only when the busy ends, and its data timer runs meanwhile ("data and
    // R1b busy timeout"): a card that programs longer than the timer ends the transfer with
    // DTIMEOUT, as on the chip.
    write_.start_ps = now;
    // A length below 512 counts as one block, so that blocks - 1 in remove_card() cannot wrap.
    write_.blocks = dlen / 512 ? dlen / 512 : 1;
    write_.wire_ps = (512ull * 8 / bits_per_clock + 100) * ps_per_clock;
    uint64_t program_ps = uint64_t(card_->config().program_us) * 1'000'000ull;
    write_.block_ps = write_.wire_ps + program_ps;
    // Kept for store_written(), where a WriteError takes effect once the blocks would be
    // programmed.
    write_.fault = fault;
    if (removal_in_writes_ > 0 && --removal_in_writes_ == 0) {
        removal_event_ = cpu::at(now + write_.wire_ps + uint64_t(removal_after_us_) * 1'000'000ull, [this] {
            removal_event_ = 0;
            remove_card();
        });
    }
    if (fault == CardFault::DataCrc) {
        // The card answers the first block with a negative CRC status: nothing is programmed
        data_event_ = cpu::at(now + write_.wire_ps, [this] {
            data_event_ = 0;
            write_ = {};
            data_error(SDMMC_STA_DCRCFAIL);
        });
        return;
    }
    uint64_t dtimer = dtimer_ps();
    if (program_ps > dtimer) {
        // The busy after the first block outlasts the data timer; the card programs it anyway
        data_event_ = cpu::at(now + write_.wire_ps + dtimer, [this, program_ps] {
            data_event_ = 0;
            store_written(1);
            card_->programming_until(write_.start_ps + write_.wire_ps + program_ps);
            card_->data_done(cpu::now_ps()); // a single block: the card is programming it
            write_ = {};
            data_error(SDMMC_STA_DTIMEOUT);
        });
        return;
    }
    // One event covers all the blocks, and their data is fetched and stored together when it
    // fires. A stop or removal before that stores its share by elapsed time.
    data_event_ = cpu::at(now + write_.blocks * write_.block_ps, [this] {
        data_event_ = 0;
        finish_data();
    });
}

// Takes the total number of blocks done so far, not an increment, so a repeated call stores
// nothing twice. With 2 stored and 5 asked for, it copies 3 blocks from 1024 bytes into the
// buffer. It returns false only when memory cannot be read; a programming failure is reported
// through the card's status instead.
bool Sdmmc::store_written(uint32_t blocks) {
    if (!card_ || blocks <= write_.stored) return true;
    uint32_t from = write_.stored;
    write_.stored = blocks;
    if (write_.fault == CardFault::WriteError) {
        // Programming failed: the blocks stay as they were, the status says so
        card_->program_failed();
        return true;
    }
    std::vector<uint8_t> buf(size_t(blocks - from) * 512);
    if (!chip::master_read(reg(kIdmabase) + from * 512, buf.data(), uint32_t(buf.size()))) return false;
    card_->write_data(buf.data(), uint32_t(buf.size()));
    return true;
}

// Moves the data, then closes the transfer. A read that fails at the card or in memory ends with
// DTIMEOUT, a write whose buffer cannot be read with IDMATE. For a polled read the data has
// already left through the FIFO, so only the closing remains.
void Sdmmc::finish_data() {
    if (!data_active_) return;
    bool idma = reg(kIdmactrl) & SDMMC_IDMACTRL_IDMAEN;
    uint32_t dlen = reg(kDlen);
    if (idma && card_ && data_read_) {
        std::vector<uint8_t> buf(dlen);
        if (!(card_->read_data(buf.data(), dlen) && chip::master_write(reg(kIdmabase), buf.data(), dlen))) {
            data_error(SDMMC_STA_DTIMEOUT);
            return;
        }
    }
    if (!data_read_ && !store_written(write_.blocks)) {
        write_ = {};
        data_error(SDMMC_STA_IDMATE);
        return;
    }
    end_data_path();
}

// The successful ending: the settings unlock, the card is told the data phase is over, and DATAEND
// and DBCKEND rise together.
void Sdmmc::end_data_path() {
    data_active_ = false;
    write_ = {};
    dcount_ = 0;
    if (card_) card_->data_done(cpu::now_ps());
    reg(kSta) |= SDMMC_STA_DATAEND | SDMMC_STA_DBCKEND;
    update_irq();
}

// The failed ending: the settings unlock and only the given flag rises, without DATAEND. DCOUNT
// and the FIFO keep what they held.
void Sdmmc::data_error(uint32_t flag) {
    data_active_ = false;
    reg(kSta) |= flag;
    update_irq();
}

// The line follows the level of the enabled flags, so it stays active until they are cleared
// through ICR or masked. Any code that changes STA has to call this afterwards.
void Sdmmc::update_irq() {
    bank_->line.set((reg(kSta) & reg(kMask)) != 0);
}

const chip::RegisterInfo* sdmmc_registers(size_t* count) {
    *count = sizeof kRegisters / sizeof kRegisters[0];
    return kRegisters;
}

// Only the call that creates the model uses config; later calls return the existing one with its
// card unchanged.
Sdmmc& attach_sdmmc(const CardConfig& config) {
    if (g_sdmmc == nullptr) {
        g_sdmmc = new Sdmmc();
        g_sdmmc->insert_card(config, state_path("card.img"));
    }
    return *g_sdmmc;
}

// Null until attach_sdmmc() has run.
Sdmmc* sdmmc() { return g_sdmmc; }

} // namespace dolv::sim
