// The SDMMC1 host controller and the storage device on its bus.
//
// The controller model (SDMMC_TypeDef of chip/sdmmc.h) declares its registers as the reference
// manual gives them (reset values, read-only and reserved bits, ICR's write-1-to-clear of the
// static STA flags, and the clock, data timer, length, data control and internal DMA settings
// that keep their values while the data path runs), and runs the command path (CPSM: argument,
// command index, response kinds, RESPCMD and RESP1..4, CMDSENT, CMDREND, CTIMEOUT and CCRCFAIL),
// the data path (DTIMER, DLEN, DCTRL, CMDTRANS/CMDSTOP, DCOUNT, DATAEND, DBCKEND, DCRCFAIL,
// DTIMEOUT), the 16-word receive FIFO read by polling and the internal DMA (single buffer at
// IDMABASER, word aligned). MASK gives the level-sensitive SDMMC1 interrupt. The controller
// works only while its AHB2 clock is on (otherwise reads give 0, writes are ignored) and runs
// commands only while POWER is on, not before 74 card clocks have passed. A written block is
// followed by the card's busy while it programs it; the data path waits for its end and its data
// timer covers that wait ("data and R1b busy timeout"), so a card slower than the timer ends the
// write with DTIMEOUT.
//
// The card behind it is an SD card (standard capacity, version 1 or 2, or high capacity) or an
// eMMC device (low or high capacity), with its state machine, relative address, CID, CSD, SCR,
// SD status and extended CSD encoded as the SD and MMC standards lay them out, and the
// block addressing of its kind. It checks the bus as a card would: more than 400 kHz during
// identification, more than the speed mode allows afterwards (SD default speed 25 MHz; eMMC
// 26 MHz, 52 MHz after HS_TIMING, DDR only with a DDR bus width) or a bus width that differs
// from the card's give CRC failures. A command the card's state does not allow gets no answer
// (the next status reports ILLEGAL_COMMAND). Blocks live in a disk-image file; a written block
// reaches it when the card has programmed it.
//
// Core context only.
#pragma once

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/registers.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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

// Faults the tests inject: CommandTimeout hits the next command, the others the next block
// transfer (a read or write of blocks, not the registers read during the bring-up).
enum class CardFault {
    None,
    CommandTimeout,     // the command gets no response
    DataCrc,            // the transfer ends with a CRC failure (a write: nothing is programmed)
    DataTimeout,        // the transfer never ends (data timeout)
    RemovedMidTransfer, // the card disappears after the first block of the transfer
    WriteError,         // the written blocks are not programmed: the card reports an error
                        // (ERROR, bit 19) in its next status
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

    // The fault hits the next `times` commands or block transfers it applies to.
    void inject(CardFault fault, unsigned times = 1);
    // Decides for every block write, from its first block and count, which fault it meets
    // (None: it goes well); a fault injected above comes first. Empty: none.
    using WriteFaults = std::function<CardFault(uint64_t block, uint32_t count)>;
    void set_write_faults(WriteFaults decide) { write_faults_ = std::move(decide); }
    // The card leaves the bus `after_us` into the programming of the first block of the
    // nth block write from now (the blocks it programmed before stay on it).
    void remove_while_programming(uint32_t after_us, unsigned nth_write = 1);
    // The card's write-protect tab: SD cards themselves ignore it (only a host with a pin that
    // reads it refuses writes, and this board has none), so writes go on.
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
    struct Bank; // the register bank and the interrupt line
    // The write under way on the data path
    struct Write {
        uint64_t start_ps = 0;
        uint64_t wire_ps = 0;  // one block on the bus
        uint64_t block_ps = 0; // one block on the bus and its programming
        uint32_t blocks = 0;
        uint32_t stored = 0; // blocks the card has programmed
        CardFault fault = CardFault::None;
    };

    uint32_t& reg(uint32_t offset);
    bool clocked() const;
    void run_command();
    void start_data(uint32_t cmd_index);
    void finish_data();
    void end_data_path();
    bool store_written(uint32_t blocks);
    void data_error(uint32_t flag);
    void update_irq();
    CardFault take_fault(bool at_command);
    uint64_t dtimer_ps();

    std::unique_ptr<Bank> bank_;
    std::unique_ptr<SdmmcCard> card_;
    CardConfig config_;
    std::string image_;
    bool image_fresh_ = false;
    CardFault fault_ = CardFault::None;
    unsigned fault_times_ = 0;
    WriteFaults write_faults_;
    unsigned removal_in_writes_ = 0; // 0: none armed
    uint32_t removal_after_us_ = 0;
    cpu::EventId removal_event_ = 0;
    uint32_t kernel_override_ = 0;

    uint32_t dcount_ = 0;
    uint64_t power_on_ps_ = 0;
    std::deque<uint32_t> fifo_;
    bool data_active_ = false, data_read_ = false;
    Write write_;
    cpu::EventId data_event_ = 0;
    std::vector<Command> commands_;
};

// The controller's register declarations (for the tests that check them).
const chip::RegisterInfo* sdmmc_registers(size_t* count);

// The board's SDMMC1 with its card (the image "card.img" in the board's state folder, or in
// memory without one). A fresh image gets the board's partition table (two partitions of type
// 0x07: 0x80000 sectors from sector 63, and the rest) and no file systems.
Sdmmc& attach_sdmmc(const CardConfig& config = CardConfig{});
Sdmmc* sdmmc();

} // namespace dolv::sim
