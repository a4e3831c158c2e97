/*
 * Plays the co-processor's side of the backup store: a block of user data in memory, read, written
 * and wiped by fixed-size command frames. on_frame() checks and counts a frame, then replies
 * through answer() or send_read_data(). Read, write and wipe are refused until an init command has
 * come, and again after a deinit or a restart. The settings in faults_ make it stay silent,
 * refuse, drop, repeat or cut short.
 */
#include "dolv/coproc/backup_channel.h"

#include <cstring>

namespace dolv::coproc {

namespace {

BackupChannel*& current() {
    static BackupChannel* channel = nullptr;
    return channel;
}

uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

} // namespace

BackupChannel::BackupChannel(Coprocessor& peer) : peer_(peer), user_data_(kUserDataSize) {
    fill(0);
    current() = this;
}

BackupChannel::~BackupChannel() {
    // If a newer channel has taken over the pointer, it must stay in place.
    if (current() == this) {
        current() = nullptr;
    }
}

void BackupChannel::fill(uint32_t seed) {
    // xorshift32 from the seed (never 0)
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    // A zero state would stay zero through the shifts and xors and fill the block with zeros.
    if (x == 0) {
        x = 1;
    }
    for (uint8_t& b : user_data_) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 24);
    }
}

void BackupChannel::wipe() {
    std::memset(user_data_.data(), 0xFF, user_data_.size());
}

bool BackupChannel::set(size_t offset, const uint8_t* data, size_t size) {
    // Compares by subtraction, because offset + size could wrap round and pass.
    if (offset > user_data_.size() || size > user_data_.size() - offset) {
        return false;
    }
    std::memcpy(user_data_.data() + offset, data, size);
    return true;
}

void BackupChannel::on_frame(Coprocessor&, const uint8_t* data, size_t size) {
    if (size != kFrameSize) {
        ++ignored_;
        return;
    }
    const uint32_t cmd = get_u32(data);
    const uint32_t address = get_u32(data + 4);
    const uint32_t data_size = get_u32(data + 8);
    // Requests are numbered below kAsk, so this also keeps cmd a valid index for requests_.
    if (cmd >= kAsk) {
        ++ignored_;
        return;
    }
    // Counted before the faults apply, so a request left unanswered or refused still shows in the
    // count.
    ++requests_[cmd];
    if (faults_.silent) {
        return;
    }
    if (faults_.nack_command == int(cmd)) {
        answer(kNack);
        return;
    }
    if (cmd == kNwpInit) {
        started_ = true;
        answer(kAsk);
        return;
    }
    if (cmd == kNwpDeinit) {
        started_ = false;
        answer(kAsk);
        return;
    }
    if (!started_) {
        answer(kNack);
        return;
    }
    if (cmd == kRead) {
        answer(kAsk);
        send_read_data();
    } else if (cmd == kWrite) {
        // A write carries exactly one whole piece on a piece boundary; anything else is refused
        // with the data untouched.
        if (address % kPiece != 0 || data_size != kPiece || address >= kUserDataSize ||
            faults_.nack_piece == int(address / kPiece)) {
            answer(kNack);
            return;
        }
        std::memcpy(user_data_.data() + address, data + 12, kPiece);
        answer(kAsk);
    } else { // kUserDataWipe
        wipe();
        answer(kAsk);
    }
}

void BackupChannel::on_restart(Coprocessor&) {
    // Only the session ends; the stored user data survives a restart.
    started_ = false;
}

void BackupChannel::answer(Cmd cmd) {
    uint8_t frame[kFrameSize] = {};
    put_u32(frame, cmd);
    peer_.send(kChannelBackup, frame, sizeof frame);
}

// Sends the block piece by piece, up to read_limit bytes in all. A limit of one and a half pieces
// gives a full frame and a half-filled one. A dropped piece still counts towards the limit, and
// later frames keep their own addresses, so the receiver sees a gap.
void BackupChannel::send_read_data() {
    size_t sent = 0;
    for (size_t piece = 0; piece < kPieces && sent < faults_.read_limit; ++piece) {
        size_t n = kPiece;
        if (n > faults_.read_limit - sent) {
            n = faults_.read_limit - sent;
        }
        sent += n;
        if (faults_.drop_read == int(piece)) {
            continue;
        }
        uint8_t frame[kFrameSize] = {};
        put_u32(frame, kRead);
        put_u32(frame + 4, uint32_t(piece * kPiece));
        put_u32(frame + 8, uint32_t(n));
        std::memcpy(frame + 12, user_data_.data() + piece * kPiece, n);
        peer_.send(kChannelBackup, frame, sizeof frame);
        if (faults_.repeat_read == int(piece)) {
            peer_.send(kChannelBackup, frame, sizeof frame);
        }
    }
}

std::unique_ptr<ChannelHandler> make_backup_channel(Coprocessor& peer) {
    return std::make_unique<BackupChannel>(peer);
}

BackupChannel* backup_channel() {
    return current();
}

} // namespace dolv::coproc
