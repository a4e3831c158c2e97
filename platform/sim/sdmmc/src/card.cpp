// The SD card or eMMC device: registers, state machine and blocks.

#include "card.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dolv::sim {

namespace {

constexpr uint32_t kBlock = 512;
constexpr uint32_t kIdentMaxHz = 400'000 + 4'000; // the rounding of a divided clock
constexpr uint32_t kSdDefaultMaxHz = 25'000'000;
constexpr uint32_t kMmcLegacyMaxHz = 26'000'000;
constexpr uint32_t kMmcHsMaxHz = 52'000'000;

// Card status bits
constexpr uint32_t kOutOfRange = 1u << 31, kAddressError = 1u << 30, kIllegalCommand = 1u << 22,
                   kCardLocked = 1u << 25, kError = 1u << 19, kReadyForData = 1u << 8,
                   kSwitchError = 1u << 7, kAppCmd = 1u << 5;

// Ends the whole process with status 70, so callers carry on after a failed check without an error
// path of their own.
[[noreturn]] void stop(const std::string& what) {
    std::fprintf(stderr, "[sdmmc] %s\n", what.c_str());
    std::exit(70);
}

// Bits [hi:lo] of a 128-bit register held as four words, word 0 = bits 127..96.
void put_bits(uint32_t* w, unsigned hi, unsigned lo, uint64_t value) {
    // Each bit of the field is set or cleared, so a field can be written a second time, and value
    // bits beyond the field's width are dropped. Bit 127 lands in word 0, bit 31; bits 103..96
    // land in word 0, bits 7..0.
    for (unsigned b = lo; b <= hi; ++b) {
        unsigned word = 3 - b / 32, bit = b % 32;
        uint32_t m = 1u << bit;
        if ((value >> (b - lo)) & 1) {
            w[word] |= m;
        } else {
            w[word] &= ~m;
        }
    }
}

// CRC with the polynomial x^7 + x^3 + 1, starting from 0 and fed from bit 127 down to bit 8. Bits
// 7..0 are left out because they hold the result itself and the end bit.
uint8_t crc7(const uint32_t* w) {
    uint8_t crc = 0;
    for (int b = 127; b >= 8; --b) {
        unsigned bit = (w[3 - b / 32] >> (b % 32)) & 1;
        unsigned top = (crc >> 6) & 1;
        crc = uint8_t((crc << 1) & 0x7F);
        if (top ^ bit) crc ^= 0x09;
    }
    return crc;
}

// Must come after every other field is in place: a later change to bits 127..8 would leave a CRC
// that no longer matches.
void seal(uint32_t* w) {
    put_bits(w, 7, 1, crc7(w));
    put_bits(w, 0, 0, 1);
}

// Bits [hi:lo] of a register sent most significant byte first (SCR, SD status).
void put_bytes_bits(uint8_t* bytes, unsigned total_bits, unsigned hi, unsigned lo, uint64_t value) {
    for (unsigned b = lo; b <= hi; ++b) {
        // The highest bit is in byte 0, the reverse of a little-endian layout. With 512 bits in
        // total, bits 447..440 give (511 - 447) / 8 = 8, so they fill byte 8.
        unsigned idx = (total_bits - 1 - b) / 8, bit = b % 8;
        if ((value >> (b - lo)) & 1) {
            bytes[idx] = uint8_t(bytes[idx] | (1u << bit));
        } else {
            bytes[idx] = uint8_t(bytes[idx] & ~(1u << bit));
        }
    }
}

} // namespace

// ---- Blocks ------------------------------------------------------------------------------------

BlockStore::BlockStore(const std::string& path, uint64_t bytes) : path_(path), blocks_(bytes / kBlock) {
    // fd_ stays -1 here, and that is what sends read and write to the memory map. Such a store
    // counts as fresh each time it is made.
    if (path.empty()) {
        fresh_ = true;
        return;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        // An empty file is refused as well, so a mistyped path to some other file ends the run
        // before anything is written to it, unless its size happens to be a whole number of
        // blocks.
        if (!S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size % kBlock != 0)
            stop("'" + path + "' is not a card image (not a whole number of 512-byte blocks); not touching it");
        fd_ = ::open(path.c_str(), O_RDWR);
        if (fd_ < 0) stop("cannot open the card image '" + path + "': " + std::strerror(errno));
        // The size of an existing image wins over the configured one, so callers must ask blocks()
        // for the capacity.
        blocks_ = uint64_t(st.st_size) / kBlock;
        return;
    }
    // O_EXCL makes the call fail if a file has appeared at the path since the stat, rather than
    // take over its contents. The ftruncate below extends the new file without writing data, so
    // unwritten blocks read as zeros.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd_ < 0) stop("cannot create the card image '" + path + "': " + std::strerror(errno));
    if (::ftruncate(fd_, off_t(blocks_ * kBlock)) != 0)
        stop("cannot size the card image '" + path + "': " + std::strerror(errno));
    fresh_ = true;
}

BlockStore::~BlockStore() {
    if (fd_ >= 0) ::close(fd_);
}

void BlockStore::read(uint64_t block, uint8_t* out) {
    if (fd_ < 0) {
        // find, not operator[], so that reading a block does not add an entry. A block never
        // written reads as zeros, just as a hole in a new image file does.
        auto it = memory_.find(block);
        if (it == memory_.end()) {
            std::memset(out, 0, kBlock);
        } else {
            std::memcpy(out, it->second.data(), kBlock);
        }
        return;
    }
    ssize_t n = ::pread(fd_, out, kBlock, off_t(block * kBlock));
    // A short read ends the run too, which is what happens when the block lies past the end of the
    // file.
    if (n != ssize_t(kBlock)) stop("cannot read block " + std::to_string(block) + " of the card image '" + path_ + "'");
}

// There is no range check here: a block past the end would grow the map or the file. write_data
// compares the block with blocks() before each call.
void BlockStore::write(uint64_t block, const uint8_t* data) {
    if (fd_ < 0) {
        memory_[block].assign(data, data + kBlock);
        return;
    }
    ssize_t n = ::pwrite(fd_, data, kBlock, off_t(block * kBlock));
    if (n != ssize_t(kBlock))
        stop("cannot write block " + std::to_string(block) + " of the card image '" + path_ + "': " +
             std::strerror(errno));
}

// ---- Registers ---------------------------------------------------------------------------------

SdmmcCard::SdmmcCard(const CardConfig& config, const std::string& image)
    : config_(config), emmc_(config.kind == CardKind::EmmcLow || config.kind == CardKind::EmmcHigh),
      high_(config.kind == CardKind::SdHigh || config.kind == CardKind::EmmcHigh), store_(image, config.bytes) {
    // Checked on the real size of the store, before the registers are built. The capacity fields
    // hold a count minus one, and this minimum keeps them from wrapping below zero: 2048 / 1024 -
    // 1 = 1 for a high-capacity SD card.
    if (store_.blocks() < 2048) stop("a card image needs at least 1 MiB");
    if (!high_ && store_.blocks() * kBlock > (2ull << 30)) stop("a standard-capacity card holds at most 2 GiB");
    build_registers();
}

void SdmmcCard::build_registers() {
    // The arrays have no initial values and put_bits touches only the bits it is given, so fields
    // not named below read as 0 thanks to this clearing.
    std::memset(cid_, 0, sizeof cid_);
    std::memset(csd_, 0, sizeof csd_);
    std::memset(scr_, 0, sizeof scr_);
    std::memset(sd_status_, 0, sizeof sd_status_);
    std::memset(ext_csd_, 0, sizeof ext_csd_);
    uint64_t blocks = store_.blocks();
    if (!emmc_) {
        put_bits(cid_, 127, 120, 0x1B);                  // MID
        put_bits(cid_, 119, 104, ('D' << 8) | 'V');      // OID
        const char* pnm = "DOLVC";
        for (int i = 0; i < 5; ++i) put_bits(cid_, 103 - i * 8, 96 - i * 8, uint8_t(pnm[i]));
        put_bits(cid_, 63, 56, 0x12);                    // PRV 1.2
        put_bits(cid_, 55, 24, 0x1234ABCD);              // PSN
        put_bits(cid_, 19, 12, 24);                      // MDT year 2000 + 24
        put_bits(cid_, 11, 8, 2);                        // MDT month
        if (high_) {
            put_bits(csd_, 127, 126, 1);
            put_bits(csd_, 119, 112, 0x0E);
            put_bits(csd_, 103, 96, 0x32);
            put_bits(csd_, 95, 84, 0x5B5);
            put_bits(csd_, 83, 80, 9);
            // The size is counted in units of 1024 blocks (512 KiB), minus one: 1 GiB is 2097152
            // blocks and gives 2047. A remainder smaller than one unit is not reported to the
            // host.
            put_bits(csd_, 69, 48, blocks / 1024 - 1);
        } else {
            // Capacity is (size field + 1) * 512 * 2^bl_len, and the size field has 12 bits, so
            // the length grows until the count fits in 4096. 1 GiB fits with 9 (field 4095), 2 GiB
            // needs 10 (again 4095). Transfers still use 512-byte blocks whatever this says.
            unsigned bl_len = 9;
            while ((blocks * kBlock) / ((1ull << bl_len) * 512) > 4096) bl_len++;
            put_bits(csd_, 127, 126, 0);
            put_bits(csd_, 119, 112, 0x26);
            put_bits(csd_, 103, 96, 0x32);
            put_bits(csd_, 95, 84, 0x5F5);
            put_bits(csd_, 83, 80, bl_len);
            put_bits(csd_, 73, 62, (blocks * kBlock) / ((1ull << bl_len) * 512) - 1);
            put_bits(csd_, 49, 47, 7);
        }
        put_bits(csd_, 46, 46, 1);
        put_bits(csd_, 45, 39, 0x7F);
        put_bits(csd_, 25, 22, 9);
        // SCR: version 3.0x, 1- and 4-bit bus
        put_bytes_bits(scr_, 64, 59, 56, 2);
        put_bytes_bits(scr_, 64, 54, 52, high_ ? 3 : 2);
        put_bytes_bits(scr_, 64, 51, 48, 0x5);
        put_bytes_bits(scr_, 64, 47, 47, 1);
        put_bytes_bits(sd_status_, 512, 447, 440, 4); // speed class 10
        put_bytes_bits(sd_status_, 512, 431, 428, 9); // AU 4 MiB
    } else {
        put_bits(cid_, 127, 120, 0x15);
        put_bits(cid_, 113, 112, 1); // BGA
        put_bits(cid_, 111, 104, 'D');
        const char* pnm = "DOLVMC";
        for (int i = 0; i < 6; ++i) put_bits(cid_, 103 - i * 8, 96 - i * 8, uint8_t(pnm[i]));
        put_bits(cid_, 55, 48, 0x21);
        put_bits(cid_, 47, 16, 0xCAFE0042);
        put_bits(cid_, 15, 12, 2);  // month
        put_bits(cid_, 11, 8, 11);  // 2013 + 11
        put_bits(csd_, 127, 126, 3);
        put_bits(csd_, 125, 122, 4);
        put_bits(csd_, 119, 112, 0x27);
        put_bits(csd_, 103, 96, 0x32);
        put_bits(csd_, 95, 84, 0x0F5);
        put_bits(csd_, 83, 80, 9);
        if (high_) {
            // The size field is filled with ones because it cannot express this capacity; the host
            // has to take the sector count from the extended CSD instead.
            put_bits(csd_, 73, 62, 0xFFF);
            put_bits(csd_, 49, 47, 7);
        } else {
            unsigned bl_len = 9;
            while ((blocks * kBlock) / ((1ull << bl_len) * 512) > 4096) bl_len++;
            // Replaces the 9 written above for both capacities.
            put_bits(csd_, 83, 80, bl_len);
            put_bits(csd_, 73, 62, (blocks * kBlock) / ((1ull << bl_len) * 512) - 1);
            put_bits(csd_, 49, 47, 7);
        }
        put_bits(csd_, 25, 22, 9);
        // A low-capacity device reports 0 sectors, which leaves the CSD as the source of its size.
        // The extended CSD holds the count least significant byte first, so the plain copy relies
        // on a little-endian machine: 1 GiB is 0x200000 and is stored as 00 00 20 00.
        uint32_t sec = high_ ? uint32_t(blocks) : 0;
        std::memcpy(ext_csd_ + 212, &sec, 4);
        ext_csd_[196] = 0x07; // HS 26, HS 52, DDR 52
        ext_csd_[192] = 8;    // EXT_CSD_REV
        ext_csd_[194] = 2;    // CSD_STRUCTURE
        ext_csd_[200] = 0x21; // PWR_CL_52_195
        ext_csd_[202] = 0x21; // PWR_CL_52_360
        ext_csd_[203] = 0x11; // PWR_CL_26_360
        ext_csd_[238] = 0x32; // PWR_CL_DDR_52_195
        ext_csd_[239] = 0x32; // PWR_CL_DDR_52_360
    }
    seal(cid_);
    seal(csd_);
}

// ---- State machine -----------------------------------------------------------------------------

uint32_t SdmmcCard::status(uint64_t now_ps) {
    State s = state_;
    if (s == Prg && now_ps >= busy_until_ps_) s = state_ = Tran;
    uint32_t st = pending_errors_;
    pending_errors_ = 0;
    // The enum value itself goes into bits 12..9, so the order of State is part of the protocol.
    // An idle selected card (Tran = 4) reads 0x900 with the ready bit, a programming one (Prg = 7)
    // reads 0xE00.
    st |= uint32_t(s == Gone ? 0 : s) << 9;
    if (s == Tran || s == Stby) st |= kReadyForData;
    if (app_) st |= kAppCmd;
    if (locked_) st |= kCardLocked;
    return st;
}

// Callers build the response before they change state_, so it carries the state in which the
// command arrived: a successful CMD7 reports Stby although the card is in Tran afterwards. Bits in
// extra belong to this response alone and are not kept.
CardResponse SdmmcCard::r1(uint32_t extra, uint64_t now_ps) {
    CardResponse r;
    r.kind = CardResponse::Short;
    r.r[0] = status(now_ps) | extra;
    return r;
}

bool SdmmcCard::address_to_block(uint32_t arg, uint64_t& block, uint32_t& err) {
    // The same argument means different places: 0x8000 is block 32768 on a high-capacity card, but
    // byte 32768, thus block 64, on a standard one. Only the first block is checked here;
    // read_data and write_data check the ones that follow.
    if (high_) {
        block = arg;
    } else {
        if (arg % kBlock) {
            err = kAddressError;
            return false;
        }
        block = arg / kBlock;
    }
    if (block >= store_.blocks()) {
        err = kOutOfRange;
        return false;
    }
    return true;
}

bool SdmmcCard::bus_ok(const CardBus& bus) const {
    if (bus.width != width_) return false;
    if (!emmc_) return !bus.ddr && bus.clock_hz <= kSdDefaultMaxHz;
    // The limits follow what the host has switched in the extended CSD, so the controller and the
    // device must change together. A DDR width without high-speed timing is still held to 26 MHz.
    bool hs = ext_csd_[185] == 1;
    bool ddr_mode = ext_csd_[183] == 5 || ext_csd_[183] == 6;
    if (bus.ddr != ddr_mode) return false;
    return bus.clock_hz <= (hs ? kMmcHsMaxHz : kMmcLegacyMaxHz);
}

// Runs one command in steps: clock check, end of programming, reset, SD application commands, then
// the standard ones. A case that finds the card in the wrong state breaks out to the end, where
// the command goes unanswered and is marked illegal for the next status.
CardResponse SdmmcCard::command(uint8_t index, uint32_t arg, const CardBus& bus) {
    CardResponse none;
    if (state_ == Gone) return none;
    bool app = app_;
    // Cleared before any check, so CMD55 covers exactly the next command, even if that one is
    // refused or garbled.
    app_ = false;
    last_app_ = app;
    bool identifying = state_ == Idle || state_ == Ready || state_ == Ident;
    if (identifying && bus.clock_hz > kIdentMaxHz && index != 0) return none; // garbled on the line
    // A command sent too fast is not carried out and leaves the state alone. For eMMC this is the
    // 52 MHz ceiling in any timing mode; the lower 26 MHz limit applies to data, in bus_ok. CMD0
    // is exempt, so a reset works at any clock.
    if (!identifying && index != 0 && bus.clock_hz > (emmc_ ? kMmcHsMaxHz : kSdDefaultMaxHz)) {
        CardResponse r;
        r.kind = CardResponse::Short;
        r.r[0] = 0xFFFFFFFF;
        r.garbled = true;
        return r;
    }
    // Without this, a read or write sent just after programming ended would be refused, since no
    // status had yet moved the card on.
    if (state_ == Prg && bus.now_ps >= busy_until_ps_) state_ = Tran;
    uint16_t arg_rca = uint16_t(arg >> 16);

    // Brings the card back to a 1-bit bus and no address, so the host has to repeat the whole
    // identification, including the ready polls.
    if (index == 0) {
        state_ = Idle;
        pending_errors_ = 0; // a reset clears what earlier commands left in the status
        rca_ = 0;
        ready_polls_ = 0;
        width_ = 1;
        data_kind_ = NoData;
        if (emmc_) {
            ext_csd_[183] = 0;
            ext_csd_[185] = 0;
        }
        return none;
    }
    if (!emmc_ && app) {
        switch (index) {
        case 41:
            if (state_ != Idle && state_ != Ready) break;
            {
                CardResponse r;
                r.kind = CardResponse::ShortNoCrc;
                uint32_t ocr = 0x00FF8000;
                // The first two polls answer busy (0x00FF8000) and the third reports ready, so a
                // host that does not loop fails here. A high-capacity card asked with bit 30 set
                // then answers 0xC0FF8000.
                if (++ready_polls_ >= 3) {
                    ocr |= 0x80000000u;
                    if (high_ && (arg & 0x40000000u)) ocr |= 0x40000000u;
                    state_ = Ready;
                }
                r.r[0] = ocr;
                return r;
            }
        case 6:
            if (state_ != Tran) break;
            if (arg == 0 || arg == 2) {
                width_ = arg == 2 ? 4 : 1;
                return r1(kAppCmd, bus.now_ps);
            }
            // Here the error comes back in this very response, unlike a command sent in the wrong
            // state, which gets none.
            return r1(kAppCmd | kIllegalCommand, bus.now_ps);
        case 13:
        case 51:
            if (state_ != Tran) break;
            {
                CardResponse r = r1(kAppCmd, bus.now_ps);
                data_kind_ = Bytes;
                if (index == 13) {
                    uint8_t st[64];
                    std::memcpy(st, sd_status_, 64);
                    // The current bus width goes into a copy, so the stored register stays as
                    // built. A 4-bit bus puts 2 in the top two bits, making the first byte 0x80.
                    put_bytes_bits(st, 512, 511, 510, width_ == 4 ? 2 : 0);
                    data_bytes_.assign(st, st + 64);
                } else {
                    data_bytes_.assign(scr_, scr_ + 8);
                }
                state_ = Data;
                r.starts_read = true;
                return r;
            }
        default:
            // Not an application command: the card takes it as the standard command of that
            // index (so CMD55 twice in a row is fine, as it is for a real card)
            goto standard;
        }
        pending_errors_ |= kIllegalCommand;
        return none;
    }
standard:
    switch (index) {
    case 1:
        if (!emmc_ || (state_ != Idle && state_ != Ready)) break;
        {
            CardResponse r;
            r.kind = CardResponse::ShortNoCrc;
            uint32_t ocr = 0x00FF8080 | (high_ ? 0x40000000u : 0);
            // As with ACMD41, the third poll is ready: 0x40FF8080 twice, then 0xC0FF8080 for high
            // capacity. The capacity bit is there from the first poll and does not depend on the
            // argument.
            if (++ready_polls_ >= 3) {
                ocr |= 0x80000000u;
                state_ = Ready;
            }
            r.r[0] = ocr;
            return r;
        }
    case 2:
        if (state_ != Ready) break;
        {
            CardResponse r;
            r.kind = CardResponse::Long;
            std::memcpy(r.r, cid_, sizeof cid_);
            state_ = Ident;
            return r;
        }
    case 3:
        if (state_ != Ident && state_ != Stby) break;
        // An eMMC device takes the address the host assigns, while an SD card announces its own. A
        // host that assigns 0 cannot select the device afterwards, as CMD7 treats 0 as a deselect.
        if (emmc_) {
            rca_ = arg_rca;
            CardResponse r = r1(0, bus.now_ps);
            state_ = Stby;
            return r;
        } else {
            rca_ = 0x59B4;
            CardResponse r;
            r.kind = CardResponse::Short;
            uint32_t st = status(bus.now_ps);
            // The lower half packs status bits 23, 22 and 19 into bits 15, 14 and 13 and keeps
            // bits 12..0. From Ident this gives 0x59B40400, and 0x59B44400 if an illegal command
            // was pending.
            r.r[0] = (uint32_t(rca_) << 16) | ((st >> 8) & 0xC000) | ((st >> 6) & 0x2000) | (st & 0x1FFF);
            state_ = Stby;
            return r;
        }
    case 6:
        if (!emmc_ || state_ != Tran) break;
        {
            // For example, 0x03B70200 is access 3 (write byte), index 183, value 2: an 8-bit bus.
            // Index 187 takes any value and is merely stored.
            unsigned access = (arg >> 24) & 3, idx = (arg >> 16) & 0xFF, value = (arg >> 8) & 0xFF;
            bool ok = access == 3 && (idx == 183 || idx == 185 || idx == 187);
            if (ok && idx == 183) ok = value <= 2 || value == 5 || value == 6;
            if (ok && idx == 185) ok = value <= 1;
            // Built before the outcome is noted, so a refused switch shows its error in the next
            // status, and the host needs a CMD13 to learn of it.
            CardResponse r = r1(0, bus.now_ps);
            if (ok) {
                ext_csd_[idx] = uint8_t(value);
                if (idx == 183) width_ = (value == 1 || value == 5) ? 4 : (value == 2 || value == 6) ? 8 : 1;
            } else {
                pending_errors_ |= kSwitchError;
            }
            return r;
        }
    case 7:
        if (arg_rca == rca_ && rca_ != 0) {
            if (state_ != Stby) break;
            CardResponse r = r1(0, bus.now_ps);
            state_ = Tran;
            return r;
        }
        // Any other address, 0 included, deselects the card without an answer, whatever state it
        // was in.
        if (state_ == Tran || state_ == Data || state_ == Prg) state_ = Stby;
        return none;
    case 8:
        if (!emmc_) {
            if (state_ != Idle || config_.sd_version1) break;
            CardResponse r;
            r.kind = CardResponse::Short;
            // Echoes the voltage and check pattern, so 0x1AA comes back as 0x1AA. A version 1
            // card, or an eMMC device not yet in Tran, stays silent, and hosts use that to tell
            // them apart.
            r.r[0] = arg & 0xFFF;
            return r;
        }
        if (state_ != Tran) break;
        {
            CardResponse r = r1(0, bus.now_ps);
            data_kind_ = Bytes;
            data_bytes_.assign(ext_csd_, ext_csd_ + 512);
            state_ = Data;
            r.starts_read = true;
            return r;
        }
    case 9:
        if (state_ != Stby || arg_rca != rca_) break;
        {
            CardResponse r;
            r.kind = CardResponse::Long;
            std::memcpy(r.r, csd_, sizeof csd_);
            return r;
        }
    case 12:
        // Legal only while the card sends or receives data; in any other state it stays silent
        if (state_ == Data) {
            CardResponse r = r1(0, bus.now_ps);
            state_ = Tran;
            data_kind_ = NoData;
            return r;
        }
        if (state_ == Rcv) {
            CardResponse r = r1(0, bus.now_ps);
            // The card leaves Prg once the time given to programming_until has passed; if that
            // time is already over, the next command finds it in Tran.
            state_ = Prg; // until the block it is programming is done
            data_kind_ = NoData;
            return r;
        }
        break;
    case 13:
        if (arg_rca != rca_ || state_ == Idle || state_ == Ready || state_ == Ident) break;
        return r1(0, bus.now_ps);
    case 16:
        if (state_ != Tran) break;
        return r1(arg == kBlock ? 0 : 1u << 29, bus.now_ps);
    case 17:
    case 18:
    case 24:
    case 25: {
        if (state_ != Tran) break;
        uint64_t block;
        uint32_t err = 0;
        bool write = index >= 24;
        // The error travels in this response and the card stays in Tran with no data phase, so
        // neither starts flag is set.
        if (!address_to_block(arg, block, err)) return r1(err, bus.now_ps);
        CardResponse r = r1(0, bus.now_ps);
        data_kind_ = Blocks;
        data_block_ = block;
        data_multi_ = index == 18 || index == 25;
        state_ = write ? Rcv : Data;
        r.starts_read = !write;
        r.starts_write = write;
        return r;
    }
    case 55:
        if (state_ == Ina) break;
        app_ = true;
        return r1(kAppCmd, bus.now_ps);
    default:
        break;
    }
    pending_errors_ |= kIllegalCommand;
    return none;
}

bool SdmmcCard::read_data(uint8_t* out, uint32_t bytes) {
    if (data_kind_ == Bytes) {
        uint32_t n = bytes < data_bytes_.size() ? bytes : uint32_t(data_bytes_.size());
        std::memcpy(out, data_bytes_.data(), n);
        // A host that asks for more than the register holds gets zeros after it.
        if (n < bytes) std::memset(out + n, 0, bytes - n);
        return true;
    }
    if (data_kind_ != Blocks) return false;
    // Whole blocks are copied, so out needs room for bytes rounded up to a multiple of 512. On a
    // false return the blocks before the end have already been copied and the position has moved
    // past them.
    for (uint32_t o = 0; o < bytes; o += kBlock) {
        if (data_block_ >= store_.blocks()) return false;
        store_.read(data_block_++, out + o);
    }
    return true;
}

bool SdmmcCard::write_data(const uint8_t* data, uint32_t bytes) {
    if (data_kind_ != Blocks) return false;
    for (uint32_t o = 0; o < bytes; o += kBlock) {
        // Blocks stored before the end is reached stay stored although the call returns false.
        if (data_block_ >= store_.blocks()) return false;
        store_.write(data_block_++, data + o);
    }
    return true;
}

// Only records the time; the move to Prg is made by CMD12 or data_done, so for a single block this
// has to be called before data_done.
void SdmmcCard::programming_until(uint64_t until_ps) { busy_until_ps_ = until_ps; }

void SdmmcCard::program_failed() { pending_errors_ |= kError; }

void SdmmcCard::data_done(uint64_t now_ps) {
    // Bytes is tested separately because data_multi_ may still be set from an earlier CMD18 or
    // CMD25, and a register read has to end without CMD12.
    if (data_kind_ == Bytes || !data_multi_) {
        if (state_ == Data) state_ = Tran;
        if (state_ == Rcv) state_ = busy_until_ps_ > now_ps ? Prg : Tran;
        data_kind_ = NoData;
    }
}

// There is no way back from Gone: command returns at once, even for CMD0, so putting a card back
// takes a new object.
void SdmmcCard::fail() { state_ = Gone; }

} // namespace dolv::sim
