// The SDMMC1 host controller model: command and data paths, FIFO, internal DMA, interrupt line.

#include "dolv/sim/sdmmc.h"

#include "card.h"
#include "dolv/sim/board.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dolv::sim {

namespace {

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
constexpr uint32_t kMaskBits = 0x17FEC7FFu; // the MASK register's implemented bits

Sdmmc* g_sdmmc;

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

uint32_t rcc_word(const volatile void* reg) {
    uint32_t v = 0;
    chip::master_read(chip::chip_address(reg), &v, 4);
    return v;
}

} // namespace

Sdmmc::Sdmmc() : Peripheral("SDMMC1", SDMMC1_BASE, 0x400) {
    reset();
    rcc_on_reset(RccBus::Ahb2First, kBusBit, [this] { reset(); });
}

Sdmmc::~Sdmmc() {
    cpu::cancel(data_event_);
    if (g_sdmmc == this) g_sdmmc = nullptr;
}

void Sdmmc::reset() {
    cpu::cancel(data_event_);
    data_event_ = 0;
    power_ = clkcr_ = arg_ = cmd_ = respcmd_ = 0;
    std::memset(resp_, 0, sizeof resp_);
    dtimer_ = dlen_ = dctrl_ = dcount_ = sta_ = mask_ = 0;
    idmactrl_ = idmabsize_ = idmabase_ = 0;
    fifo_.clear();
    data_active_ = false;
    update_irq();
}

bool Sdmmc::clocked() const {
    return rcc_clock_enabled(RccBus::Ahb2First, kBusBit) && !rcc_in_reset(RccBus::Ahb2First, kBusBit);
}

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
    uint64_t m = ((cfgr & RCC_PLL1CFGR_PLL1M) >> RCC_PLL1CFGR_PLL1M_Pos) + 1;
    uint64_t n = (divr & RCC_PLL1DIVR_PLL1N) + 1;
    uint64_t p = ((divr & RCC_PLL1DIVR_PLL1P) >> RCC_PLL1DIVR_PLL1P_Pos) + 1;
    return uint32_t(src / m * n / p);
}

uint32_t Sdmmc::card_clock_hz() const {
    uint32_t k = kernel_clock_hz();
    uint32_t div = clkcr_ & SDMMC_CLKCR_CLKDIV;
    return div == 0 ? k : k / (2 * div);
}

void Sdmmc::insert_card(const CardConfig& config, const std::string& image) {
    card_ = std::make_unique<SdmmcCard>(config, image);
    card_config_ = config;
    card_image_ = image;
    if (card_->store().fresh()) {
        // The board's partition table: 0x80000 sectors from sector 63, then the rest, type 0x07
        uint8_t mbr[512] = {};
        uint32_t total = uint32_t(card_->store().blocks());
        uint32_t parts[2][2] = {{63, 0x80000}, {63 + 0x80000, total > 63 + 0x80000 ? total - 63 - 0x80000 : 0}};
        for (int i = 0; i < 2; ++i) {
            if (parts[i][1] == 0) continue;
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

void Sdmmc::remove_card() {
    if (card_) card_->fail();
}

void Sdmmc::read_block(uint64_t block, uint8_t* out) {
    if (card_) card_->store().read(block, out);
}

bool Sdmmc::card_present() const { return card_ != nullptr; }

void Sdmmc::set_write_protected(bool on) {
    if (card_) card_->set_write_protected(on);
}

std::vector<Sdmmc::Command> Sdmmc::take_commands() {
    std::vector<Command> c;
    c.swap(commands_);
    return c;
}

uint32_t Sdmmc::read(uint32_t offset, unsigned width) {
    if (!clocked()) return 0;
    uint32_t word = 0;
    uint32_t o = offset & ~3u;
    if (o >= kFifo && o < kFifoEnd) {
        if (!fifo_.empty()) {
            word = fifo_.front();
            fifo_.pop_front();
            if (fifo_.empty() && data_active_ && data_read_ && !(idmactrl_ & SDMMC_IDMACTRL_IDMAEN)) finish_data();
        }
        update_irq();
        return chip::narrow(word, offset, width);
    }
    switch (o) {
    case kPower:
        word = power_;
        break;
    case kClkcr:
        word = clkcr_;
        break;
    case kArg:
        word = arg_;
        break;
    case kCmd:
        word = cmd_;
        break;
    case kRespcmd:
        word = respcmd_;
        break;
    case kResp1:
    case kResp1 + 4:
    case kResp1 + 8:
    case kResp1 + 12:
        word = resp_[(o - kResp1) / 4];
        break;
    case kDtimer:
        word = dtimer_;
        break;
    case kDlen:
        word = dlen_;
        break;
    case kDctrl:
        word = dctrl_;
        break;
    case kDcount:
        word = dcount_;
        break;
    case kSta: {
        word = sta_;
        if (data_active_) word |= SDMMC_STA_DPSMACT;
        if (fifo_.empty()) {
            word |= SDMMC_STA_RXFIFOE | SDMMC_STA_TXFIFOE;
        } else if (fifo_.size() >= 8) {
            word |= SDMMC_STA_RXFIFOHF;
        }
        if (fifo_.size() >= 16) word |= SDMMC_STA_RXFIFOF;
        break;
    }
    case kMask:
        word = mask_;
        break;
    case kIdmactrl:
        word = idmactrl_;
        break;
    case kIdmabsize:
        word = idmabsize_;
        break;
    case kIdmabase:
        word = idmabase_;
        break;
    default:
        word = 0;
        break;
    }
    return chip::narrow(word, offset, width);
}

void Sdmmc::write(uint32_t offset, unsigned width, uint32_t value) {
    if (!clocked()) return;
    uint32_t o = offset & ~3u;
    auto merged = [&](uint32_t old) { return chip::merge(old, offset, width, value); };
    if (o >= kFifo && o < kFifoEnd) {
        fifo_.push_back(merged(0));
        return;
    }
    switch (o) {
    case kPower: {
        uint32_t v = merged(power_) & 0x1F;
        if ((v & SDMMC_POWER_PWRCTRL) == SDMMC_POWER_PWRCTRL && (power_ & SDMMC_POWER_PWRCTRL) != SDMMC_POWER_PWRCTRL)
            power_on_ps_ = cpu::now_ps();
        power_ = v;
        break;
    }
    case kClkcr:
        clkcr_ = merged(clkcr_) & 0x003FD3FF;
        break;
    case kArg:
        arg_ = merged(arg_);
        break;
    case kCmd:
        cmd_ = merged(cmd_) & 0x0001FFFF;
        if (cmd_ & SDMMC_CMD_CPSMEN) run_command();
        break;
    case kDtimer:
        dtimer_ = merged(dtimer_);
        break;
    case kDlen:
        dlen_ = merged(dlen_) & 0x01FFFFFF;
        break;
    case kDctrl:
        dctrl_ = merged(dctrl_) & 0x3FFF;
        if (dctrl_ & SDMMC_DCTRL_FIFORST) {
            fifo_.clear();
            dctrl_ &= ~SDMMC_DCTRL_FIFORST;
        }
        break;
    case kIcr:
        sta_ &= ~(merged(0) & kStaticFlags);
        break;
    case kMask:
        mask_ = merged(mask_) & kMaskBits;
        break;
    case kIdmactrl:
        idmactrl_ = merged(idmactrl_) & 0x7;
        break;
    case kIdmabsize:
        idmabsize_ = merged(idmabsize_) & 0x1FFE0;
        break;
    case kIdmabase:
        idmabase_ = merged(idmabase_);
        break;
    default:
        break; // read-only registers keep their value
    }
    update_irq();
}

void Sdmmc::run_command() {
    uint32_t index = cmd_ & SDMMC_CMD_CMDINDEX;
    uint32_t waitresp = (cmd_ & SDMMC_CMD_WAITRESP) >> SDMMC_CMD_WAITRESP_Pos;
    cmd_ &= ~SDMMC_CMD_CPSMEN; // the command path runs it at once
    uint64_t now = cpu::now_ps();
    uint32_t clk = card_clock_hz();
    bool powered = (power_ & SDMMC_POWER_PWRCTRL) == SDMMC_POWER_PWRCTRL;
    if (!powered || clk == 0) return; // the command path does not run: no flag ever comes
    // The card needs 74 clocks after power-up before its first command
    bool early = (now - power_on_ps_) < 74ull * 1'000'000'000'000ull / clk;

    if (index == 12 && (cmd_ & SDMMC_CMD_CMDSTOP) && data_active_) {
        cpu::cancel(data_event_);
        data_active_ = false;
        fifo_.clear();
    }

    CardResponse r;
    bool answered = false;
    if (card_ && !early && fault_ != CardFault::CommandTimeout) {
        CardBus bus{clk, bus_width(clkcr_), bool(clkcr_ & SDMMC_CLKCR_DDR), now};
        r = card_->command(uint8_t(index), arg_, bus);
        commands_.push_back({uint8_t(index), arg_, card_->last_app()});
        answered = r.kind != CardResponse::None;
        if (answered && (r.starts_read || r.starts_write) && !card_->bus_ok(bus)) r.garbled = true;
    } else if (fault_ == CardFault::CommandTimeout) {
        fault_ = CardFault::None;
    }
    if (waitresp == 0) {
        sta_ |= SDMMC_STA_CMDSENT;
        update_irq();
        return;
    }
    if (!answered) {
        sta_ |= SDMMC_STA_CTIMEOUT;
        update_irq();
        return;
    }
    bool long_wanted = waitresp == 3;
    bool long_given = r.kind == CardResponse::Long;
    if (long_given) {
        std::memcpy(resp_, r.r, sizeof resp_);
        respcmd_ = 0x3F;
    } else {
        resp_[0] = r.r[0];
        resp_[1] = resp_[2] = resp_[3] = 0;
        respcmd_ = r.kind == CardResponse::ShortNoCrc ? 0x3F : index;
    }
    // A response of another length than asked for, a garbled one or one without a CRC (R3)
    // fails the CRC check; the R3 case is what the host expects for the OCR.
    if (long_wanted != long_given || r.garbled || r.kind == CardResponse::ShortNoCrc) {
        sta_ |= SDMMC_STA_CCRCFAIL;
    } else {
        sta_ |= SDMMC_STA_CMDREND;
    }
    if ((r.starts_read || r.starts_write) && (cmd_ & SDMMC_CMD_CMDTRANS)) {
        if (r.garbled) {
            data_error(SDMMC_STA_DCRCFAIL);
        } else {
            data_read_ = r.starts_read;
            start_data(index);
        }
    }
    update_irq();
}

void Sdmmc::start_data(uint32_t cmd_index) {
    bool to_host = dctrl_ & SDMMC_DCTRL_DTDIR;
    if (to_host != data_read_) {
        data_error(SDMMC_STA_DTIMEOUT); // the data path waits in the wrong direction
        return;
    }
    data_active_ = true;
    data_cmd_ = cmd_index;
    dcount_ = dlen_;
    uint32_t clk = card_clock_hz();
    unsigned width = bus_width(clkcr_);
    uint64_t bits_per_clock = uint64_t(width) * ((clkcr_ & SDMMC_CLKCR_DDR) ? 2 : 1);
    uint64_t duration_ps = (uint64_t(dlen_) * 8 / bits_per_clock + 100) * 1'000'000'000'000ull / (clk ? clk : 1);
    CardFault fault = fault_;
    fault_ = CardFault::None;
    bool idma = idmactrl_ & SDMMC_IDMACTRL_IDMAEN;
    if (idma && (idmabase_ & 3u)) {
        data_error(SDMMC_STA_IDMATE);
        return;
    }
    if (fault == CardFault::DataTimeout || fault == CardFault::RemovedMidTransfer) {
        if (fault == CardFault::RemovedMidTransfer && card_) {
            // The first block arrives, then the card is gone
            if (data_read_ && idma && dlen_ >= 512) {
                uint8_t block[512];
                if (card_->read_data(block, 512)) chip::master_write(idmabase_, block, 512);
            }
            card_->fail();
        }
        uint64_t timeout_ps = uint64_t(dtimer_) * 1'000'000'000'000ull / (clk ? clk : 1);
        data_event_ = cpu::at(cpu::now_ps() + timeout_ps, [this] {
            data_event_ = 0;
            data_error(SDMMC_STA_DTIMEOUT);
        });
        return;
    }
    if (!idma && data_read_) {
        // Read by polling: the data waits in the FIFO (the clock stops while it is full)
        std::vector<uint8_t> buf(dlen_);
        if (!card_->read_data(buf.data(), dlen_)) {
            data_error(SDMMC_STA_DTIMEOUT);
            return;
        }
        for (uint32_t i = 0; i + 3 < dlen_; i += 4) {
            uint32_t w;
            std::memcpy(&w, buf.data() + i, 4);
            fifo_.push_back(w);
        }
        if (fault == CardFault::DataCrc) {
            data_error(SDMMC_STA_DCRCFAIL);
        }
        return;
    }
    data_event_ = cpu::at(cpu::now_ps() + duration_ps, [this, fault] {
        data_event_ = 0;
        if (fault == CardFault::DataCrc) {
            data_error(SDMMC_STA_DCRCFAIL);
            return;
        }
        finish_data();
    });
}

void Sdmmc::finish_data() {
    if (!data_active_) return;
    bool idma = idmactrl_ & SDMMC_IDMACTRL_IDMAEN;
    if (idma && card_) {
        std::vector<uint8_t> buf(dlen_);
        bool ok;
        if (data_read_) {
            ok = card_->read_data(buf.data(), dlen_) && chip::master_write(idmabase_, buf.data(), dlen_);
        } else {
            ok = chip::master_read(idmabase_, buf.data(), dlen_) && card_->write_data(buf.data(), dlen_, cpu::now_ps());
        }
        if (!ok) {
            data_error(data_read_ ? SDMMC_STA_DTIMEOUT : SDMMC_STA_IDMATE);
            return;
        }
    }
    data_active_ = false;
    dcount_ = 0;
    if (card_) card_->data_done(cpu::now_ps());
    sta_ |= SDMMC_STA_DATAEND | SDMMC_STA_DBCKEND;
    update_irq();
}

void Sdmmc::data_error(uint32_t flag) {
    data_active_ = false;
    sta_ |= flag;
    update_irq();
}

void Sdmmc::update_irq() {
    bool level = (sta_ & mask_) != 0;
    int exception = cpu::kExcIrq0 + SDMMC1_IRQn;
    if (level) {
        cpu::set_pending(exception);
    } else if (irq_level_) {
        cpu::clear_pending(exception);
    }
    irq_level_ = level;
}

Sdmmc& attach_sdmmc(const CardConfig& config) {
    if (g_sdmmc == nullptr) {
        g_sdmmc = new Sdmmc();
        g_sdmmc->insert_card(config, state_path("card.img"));
    }
    return *g_sdmmc;
}

Sdmmc* sdmmc() { return g_sdmmc; }

} // namespace dolv::sim
