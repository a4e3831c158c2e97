// The SDMMC1 host controller and the storage device on its bus.
//
// The controller model (SDMMC_TypeDef of chip/sdmmc.h) runs the command path (CPSM: argument,
// command index, response kinds, RESPCMD and RESP1..4, CMDSENT, CMDREND, CTIMEOUT and CCRCFAIL),
// the data path (DTIMER, DLEN, DCTRL, CMDTRANS/CMDSTOP, DCOUNT, DATAEND, DBCKEND, DCRCFAIL,
// DTIMEOUT), the 16-word receive FIFO read by polling and the internal DMA (single buffer at
// IDMABASER; an address that is not word aligned ends the transfer with IDMATE). STA flags are
// cleared only by writing 1 to their ICR bits; MASK gives the level-sensitive SDMMC1 interrupt.
// The controller works only while its AHB2 clock is on (otherwise reads give 0, writes are
// ignored) and runs commands only while POWER is on, not before 74 card clocks have passed.
//
// The card behind it is an SD card (standard capacity, version 1 or 2, or high capacity) or an
// eMMC device (low or high capacity), with its state machine, relative address, CID, CSD, SCR,
// SD status and extended CSD encoded as the SD and MMC standards lay them out, and the
// block addressing of its kind. It checks the bus as a card would: more than 400 kHz during
// identification, more than the speed mode allows afterwards (SD default speed 25 MHz; eMMC
// 26 MHz, 52 MHz after HS_TIMING, DDR only with a DDR bus width) or a bus width that differs
// from the card's give CRC failures. Blocks live in a disk-image file.
//
// Core context only.
#pragma once

#include "dolv/chip.h"
#include "dolv/cpu.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace dolv::sim {

enum class CardKind { SdStandard, SdHigh, EmmcLow, EmmcHigh };

struct CardConfig {
    CardKind kind = CardKind::SdHigh;
    uint64_t bytes = 1ull << 30;
    bool sd_version1 = false;    // a standard-capacity card of the first version (no CMD8)
    uint32_t program_us = 100;   // time a written block keeps the card programming
};

// Faults the tests inject.
enum class CardFault {
    None,
    CommandTimeout,   // the next command gets no response
    DataCrc,          // the next data transfer ends with a CRC failure
    DataTimeout,      // the next data transfer never ends (data timeout)
    RemovedMidTransfer, // the card disappears after the first block of the next transfer
};

class SdmmcCard; // the device on the bus (card.cpp)

class Sdmmc final : public chip::Peripheral {
public:
    Sdmmc();
    ~Sdmmc() override;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset();

    // ---- The device on the bus ----
    // Inserts a card whose blocks live in the image file at `image` (created sparse when missing;
    // an existing file must be a card image: a whole number of blocks). Empty path: in memory.
    void insert_card(const CardConfig& config, const std::string& image = "");
    // The card leaves the bus (it answers nothing from here on); its image stays as it is.
    void remove_card();
    // Puts the card last inserted back (a new card object on the same image and settings), as
    // after a removal (a card kept in memory comes back empty).
    void reinsert_card();
    bool card_present() const; // inserted and not removed
    SdmmcCard* card() { return card_.get(); }
    // Whether the card's image was made new when the card was inserted
    bool card_image_fresh() const { return image_fresh_; }
    // The card's storage as it stands, bypassing the bus (for tests, the bench and the
    // simulator's preparation of a new card); no card: 0 blocks, reads give zeros.
    uint64_t block_count() const;
    // The kind and the image of the last card inserted (the bench puts a removed card back).
    const CardConfig& card_config() const { return config_; }
    const std::string& card_image() const { return image_; }
    void read_block(uint64_t block, uint8_t* out);
    void write_block(uint64_t block, const uint8_t* data);

    void inject(CardFault fault) { fault_ = fault; }
    void set_write_protected(bool on);

    // What the controller's settings give
    uint32_t kernel_clock_hz() const;
    uint32_t card_clock_hz() const;
    void set_kernel_clock_hz(uint32_t hz) { kernel_override_ = hz; }

    // Commands seen by the card since the last take (index and argument), for tests
    struct Command {
        uint8_t index;
        uint32_t arg;
        bool app;
    };
    std::vector<Command> take_commands();

private:
    bool clocked() const;
    void run_command();
    void start_data(uint32_t cmd_index);
    void finish_data();
    void data_error(uint32_t flag);
    void update_irq();

    std::unique_ptr<SdmmcCard> card_;
    CardConfig config_;
    std::string image_;
    bool image_fresh_ = false;
    CardFault fault_ = CardFault::None;
    uint32_t kernel_override_ = 0;

    uint32_t power_ = 0, clkcr_ = 0, arg_ = 0, cmd_ = 0, respcmd_ = 0, resp_[4] = {};
    uint32_t dtimer_ = 0, dlen_ = 0, dctrl_ = 0, dcount_ = 0, sta_ = 0, mask_ = 0;
    uint32_t idmactrl_ = 0, idmabsize_ = 0, idmabase_ = 0;
    uint64_t power_on_ps_ = 0;
    std::deque<uint32_t> fifo_;
    bool data_active_ = false, data_read_ = false;
    uint32_t data_cmd_ = 0;
    cpu::EventId data_event_ = 0;
    bool irq_level_ = false;
    std::vector<Command> commands_;
};

// The board's SDMMC1 with its card (the image "card.img" in the board's state folder, or in
// memory without one). A fresh image gets the board's partition table (two partitions of type
// 0x07: 0x80000 sectors from sector 63, and the rest) and no file systems.
Sdmmc& attach_sdmmc(const CardConfig& config = CardConfig{});
Sdmmc* sdmmc();

} // namespace dolv::sim
