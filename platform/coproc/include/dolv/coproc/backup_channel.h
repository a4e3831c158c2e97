// The co-processor's user data and its backup channel (channel 6).
//
// The co-processor keeps 20480 bytes of user data (its network processor's credentials and
// keys). Frames both ways are 524 bytes, little-endian: cmd (u32), address (u32), data_size
// (u32, at most 512), 512 data bytes. Commands: Read 0, Write 1, NwpInit 2, NwpDeinit 3,
// UserDataWipe 4, Ask 5, Nack 6.
//
// Each request from the microcontroller gets one answer, Ask or Nack:
// - NwpInit starts the network processor (Ask); NwpDeinit stops it (Ask).
// - Read (network processor started): Ask, then the user data in 40 Read frames of 512 bytes,
//   each with its offset as address.
// - Write (started): address a multiple of 512, data_size 512, within the user data: the bytes
//   are stored, Ask.
// - UserDataWipe (started): every byte becomes 0xFF, Ask.
// Anything else, or a request while the network processor is stopped, gets Nack. Frames of
// another size, and Ask or Nack from the microcontroller, are counted as ignored.
//
// Faults on the bench's request (each until cleared): Nack one command, or the Write of one
// piece; send a Read frame twice, or drop it; stop the read data after N bytes; answer nothing.
// A restart of the co-processor stops its network processor; the user data stays (it is kept
// in the co-processor's flash). A new model (a new firmware process, after a chip reset) starts
// with the bytes of seed 0.
//
// Host code, core context only (host threads go through dolv::cpu::post).
#pragma once

#include "dolv/coproc/coproc.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace dolv::coproc {

constexpr uint8_t kChannelBackup = 6;

class BackupChannel : public ChannelHandler {
public:
    enum Cmd : uint32_t {
        kRead = 0,
        kWrite = 1,
        kNwpInit = 2,
        kNwpDeinit = 3,
        kUserDataWipe = 4,
        kAsk = 5,
        kNack = 6,
        kCmdCount = 7,
    };
    static constexpr size_t kUserDataSize = 20480;
    static constexpr size_t kPiece = 512;
    static constexpr size_t kPieces = kUserDataSize / kPiece;
    static constexpr size_t kFrameSize = 12 + kPiece;
    static constexpr int kNone = -1;

    struct Faults {
        int nack_command = kNone; // a Cmd answered with Nack
        int nack_piece = kNone;   // the Write of this piece (0 to 39) answered with Nack
        int repeat_read = kNone;  // this Read frame (0 to 39) sent twice
        int drop_read = kNone;    // this Read frame not sent
        size_t read_limit = kUserDataSize; // read data stops after this many bytes
        bool silent = false;               // no answer and no data at all
    };

    explicit BackupChannel(Coprocessor& peer);
    ~BackupChannel() override;

    const std::vector<uint8_t>& user_data() const { return user_data_; }
    // Fills the user data from `seed` (the same seed gives the same bytes).
    void fill(uint32_t seed);
    // Every byte 0xFF, as UserDataWipe leaves them.
    void wipe();
    // Sets `size` bytes from `offset`; false (nothing set) when they do not lie inside the data.
    bool set(size_t offset, const uint8_t* data, size_t size);
    bool started() const { return started_; }
    // Requests received per command (Read to UserDataWipe), and frames ignored.
    uint64_t requests(Cmd cmd) const { return cmd < kCmdCount ? requests_[cmd] : 0; }
    uint64_t ignored() const { return ignored_; }
    Faults& faults() { return faults_; }

    void on_frame(Coprocessor& peer, const uint8_t* data, size_t size) override;
    void on_restart(Coprocessor& peer) override;

private:
    void answer(Cmd cmd);
    void send_read_data();

    Coprocessor& peer_;
    std::vector<uint8_t> user_data_;
    bool started_ = false;
    std::array<uint64_t, kCmdCount> requests_{};
    uint64_t ignored_ = 0;
    Faults faults_;
};

std::unique_ptr<ChannelHandler> make_backup_channel(Coprocessor& peer);

// The channel of the attached co-processor, or null.
BackupChannel* backup_channel();

} // namespace dolv::coproc
