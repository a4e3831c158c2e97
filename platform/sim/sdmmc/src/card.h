// The storage device on the SDMMC bus: an SD card or an eMMC device with its registers, state
// machine and blocks.
#pragma once

#include "dolv/sim/sdmmc.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dolv::sim {

// The card's blocks: a disk-image file, or memory.
class BlockStore {
public:
    BlockStore(const std::string& path, uint64_t bytes);
    ~BlockStore();
    uint64_t blocks() const { return blocks_; }
    void read(uint64_t block, uint8_t* out);
    void write(uint64_t block, const uint8_t* data);
    bool fresh() const { return fresh_; }

private:
    std::string path_;
    int fd_ = -1;
    uint64_t blocks_ = 0;
    bool fresh_ = false;
    std::map<uint64_t, std::vector<uint8_t>> memory_;
};

struct CardResponse {
    enum Kind { None, Short, ShortNoCrc, Long } kind = None;
    uint32_t r[4] = {};
    bool starts_read = false;  // the card sends data after this response
    bool starts_write = false; // the card takes data after this response
    bool garbled = false;      // the response reached the host with a bad CRC
};

// The bus as the card sees it at a command.
struct CardBus {
    uint32_t clock_hz;
    unsigned width; // 1, 4 or 8
    bool ddr;
    uint64_t now_ps;
};

class SdmmcCard {
public:
    SdmmcCard(const CardConfig& config, const std::string& image);

    CardResponse command(uint8_t index, uint32_t arg, const CardBus& bus);
    // Whether the bus is fit for data in the card's current mode
    bool bus_ok(const CardBus& bus) const;
    // The data of the read in progress (bytes from the current position); false past the end
    bool read_data(uint8_t* out, uint32_t bytes);
    // Blocks of the write in progress, programmed; false past the end
    bool write_data(const uint8_t* data, uint32_t bytes);
    // The card is busy programming until then (a write the host stopped or gave up on)
    void programming_until(uint64_t until_ps);
    // The blocks of the write were not programmed: the next status reports an error
    void program_failed();
    // The end of a single-block transfer (multiple-block ones end with CMD12)
    void data_done(uint64_t now_ps);
    void fail(); // the card stops answering (removed)
    bool failed() const { return state_ == Gone; }

    bool last_app() const { return last_app_; }
    uint64_t data_block() const { return data_block_; } // the next block of the transfer
    bool is_emmc() const { return emmc_; }
    void set_write_protected(bool on) { write_protected_ = on; }
    bool write_protected() const { return write_protected_; }
    BlockStore& store() { return store_; }
    const CardConfig& config() const { return config_; }

private:
    enum State { Idle, Ready, Ident, Stby, Tran, Data, Rcv, Prg, Dis, Ina, Gone };

    uint32_t status(uint64_t now_ps);
    CardResponse r1(uint32_t extra, uint64_t now_ps);
    void build_registers();
    bool address_to_block(uint32_t arg, uint64_t& block, uint32_t& err);

    CardConfig config_;
    bool emmc_, high_;
    BlockStore store_;
    State state_ = Idle;
    bool app_ = false, last_app_ = false;
    uint16_t rca_ = 0;
    unsigned ready_polls_ = 0;
    unsigned width_ = 1;
    uint32_t pending_errors_ = 0; // reported with the next status
    bool write_protected_ = false;
    uint64_t busy_until_ps_ = 0;
    bool locked_ = false;

    // Data in progress
    enum DataKind { NoData, Blocks, Bytes } data_kind_ = NoData;
    bool data_multi_ = false;
    uint64_t data_block_ = 0;
    std::vector<uint8_t> data_bytes_;

    uint32_t cid_[4], csd_[4];
    uint8_t scr_[8];
    uint8_t sd_status_[64];
    uint8_t ext_csd_[512];
};

} // namespace dolv::sim
