/*
 * Sends one file to a receiver over a byte stream with the Kermit protocol, one packet outstanding
 * at a time. kermit_start sends the opening offer; after that everything is driven by received
 * bytes, which kermit_feed_serial_data passes through a parser kept in the handle. When a complete
 * packet proves to be the acknowledgement of the last one sent, the transfer state picks the next
 * packet, and it goes out within that same feed call. A parser or protocol failure is final until
 * kermit_reset_state, which must also come before another kermit_start.
 */
#include "kermit.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"

#include <stdlib.h>
#include <string.h>

#define TAG "Kermit"

namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEol = 0x0D;
constexpr uint8_t kCtlPrefix = '#';
// 94 is the largest number one printable character can carry: 94 + 32 = 126, the '~'.
constexpr uint32_t kOfferedMaxLength = 94;
// The largest value two base-95 digits can hold: 94 * 95 + 94 = 9024.
constexpr uint32_t kOfferedMaxExtLength = 9024;
constexpr char kFileName[] = "FIRMWA.RPS";

// Send-init data (all printable): the fields as the sender offers them.
struct __attribute__((packed)) kermit_init_packet_t {
    uint8_t maxl;
    uint8_t timo;
    uint8_t npad;
    uint8_t padc;
    uint8_t eol;
    uint8_t qctl;
    uint8_t ebq;
    uint8_t bct;
    uint8_t rept;
    uint8_t capas;
    uint8_t wslots;
    uint8_t maxlx1;
    uint8_t maxlx2;
};
static_assert(sizeof(kermit_init_packet_t) == 13, "send-init data is 13 bytes");

struct __attribute__((packed)) kermit_packet_header_t {
    uint8_t mark;
    uint8_t len;
    uint8_t seq;
    uint8_t type;
};

// The five bytes from len to lenx2 have their own check in hcheck, so a receiver can verify the
// long length before relying on it.
struct __attribute__((packed)) kermit_packet_ext_header_t {
    uint8_t mark;
    uint8_t len; // blank: the length follows in lenx1 and lenx2
    uint8_t seq;
    uint8_t type;
    uint8_t lenx1;
    uint8_t lenx2;
    uint8_t hcheck;
};

struct __attribute__((packed)) kermit_packet_footer_t {
    uint8_t check;
    uint8_t eol;
};

// Makes a small number printable by adding 32, so 0 becomes a blank and 94 becomes '~'. The parser
// reverses it by subtracting 32.
constexpr uint8_t tochar(uint32_t x) {
    return uint8_t(x + 32);
}

// The type-1 block check of `size` bytes.
uint32_t sum(const uint8_t* data, size_t size, uint32_t s = 0) {
    for (size_t i = 0; i < size; ++i) {
        s += data[i];
    }
    return s;
}
// Folds bits 6 and 7 of the sum into its low six bits. For a sum of 197, (197 >> 6) & 3 is 3, and
// (197 + 3) & 63 gives 8. Higher bits of the sum have no effect.
uint8_t check1(uint32_t s) {
    return uint8_t((s + ((s >> 6) & 3)) & 63);
}

// Can be called repeatedly, since the pointer is cleared and freeing null does nothing. The null
// pointer also tells feed_byte that the previous packet has been dealt with.
void rx_drop(kermit_t* k) {
    free(k->rx.contents.data);
    k->rx.contents.data = nullptr;
    k->rx.contents.size = 0;
    k->rx.len = 0;
}

// A partial send counts as a failure; the remaining bytes are not retried.
bool send_all(kermit_t* k, const uint8_t* data, size_t size) {
    size_t sent = k->io.comms_send(k->io_context, data, size);
    if (sent != size) {
        TOVU_LOG_E(TAG, "Send failed: %u of %u bytes", unsigned(sent), unsigned(size));
        return false;
    }
    return true;
}

// Hands out the current number and steps the counter, wrapping from 63 to 0. process_packet relies
// on the counter being one past the last packet sent, so call this once per packet.
uint8_t next_seq(kermit_t* k) {
    uint8_t seq = k->seq_counter;
    k->seq_counter = uint8_t((k->seq_counter + 1) % 64);
    return seq;
}

// A normal packet: mark, length, sequence, type, data, check, end.
bool send_packet(kermit_t* k, uint8_t type, const uint8_t* data, size_t size) {
    // The length character also counts sequence, type and check, hence size + 3. At most 91 data
    // bytes pass, which keeps the copy below inside the buffer.
    if (size > k->max_packet_length || size + 3 > 94) {
        TOVU_LOG_E(TAG, "Packet too long: %u > %lu", unsigned(size),
                   (unsigned long)k->max_packet_length);
        return false;
    }
    uint8_t packet[sizeof(kermit_packet_header_t) + 94 + sizeof(kermit_packet_footer_t)];
    kermit_packet_header_t header = {kMark, tochar(uint32_t(size) + 3), tochar(next_seq(k)), type};
    memcpy(packet, &header, sizeof header);
    if (size != 0) {
        memcpy(packet + sizeof header, data, size);
    }
    // The check starts after the mark and covers length, sequence, type and data.
    uint32_t s = sum(packet + 1, sizeof header - 1 + size);
    kermit_packet_footer_t footer = {tochar(check1(s)), kEol};
    memcpy(packet + sizeof header + size, &footer, sizeof footer);
    return send_all(k, packet, sizeof header + size + sizeof footer);
}

// The control-prefix encoding of `size` file bytes into `out` (room for 2 x size).
size_t encode(const uint8_t* in, size_t size, uint8_t* out) {
    size_t n = 0;
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = in[i];
        // Matches 0x00-0x1F, 0x80-0x9F and 0x7F. Flipping bit 6 makes the low ones printable: 0x0D
        // is sent as "#M" and 0x7F as "#?". Other bytes with the high bit set go out unchanged.
        if ((b & 0x60) == 0 || b == 0x7F) {
            out[n++] = kCtlPrefix;
            out[n++] = uint8_t(b ^ 0x40);
        } else if (b == kCtlPrefix) {
            // A literal '#' is doubled so that it isn't taken for the start of a prefixed pair.
            out[n++] = kCtlPrefix;
            out[n++] = kCtlPrefix;
        } else {
            out[n++] = b;
        }
    }
    return n;
}

// The next piece of the file as one long 'D' packet, or the 'Z' packet at its end.
bool send_file_data(kermit_t* k) {
    if (k->max_ext_packet_length < 2) {
        TOVU_LOG_E(TAG, "Invalid max ext len: %lu", (unsigned long)k->max_ext_packet_length);
        return false;
    }
    // Encoding can double every byte, so half the limit is read: with 9024 agreed, 4512 file bytes
    // encode to at most 9024.
    size_t chunk = k->max_ext_packet_length / 2;
    uint8_t* raw = static_cast<uint8_t*>(malloc(chunk));
    size_t got = k->io.src_file_read(k->io_context, raw, chunk);
    // A count above the buffer size would make encode read past the end of raw.
    if (got > chunk) {
        free(raw);
        TOVU_LOG_E(TAG, "File read returned %u of %u bytes", unsigned(got), unsigned(chunk));
        return false;
    }
    // A read of zero bytes means the end of the file. An empty file therefore goes from the file
    // header straight to this packet, with no data packet between.
    if (got == 0) {
        free(raw);
        TOVU_LOG_I(TAG, "EOF packet");
        k->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
        return send_packet(k, KERMIT_PACKET_TYPE_EOF, nullptr, 0);
    }
    constexpr size_t head = sizeof(kermit_packet_ext_header_t);
    constexpr size_t foot = sizeof(kermit_packet_footer_t);
    uint8_t* packet = static_cast<uint8_t*>(malloc(head + 2 * got + foot));
    size_t n = encode(raw, got, packet + head);
    free(raw);
    if (n > k->max_ext_packet_length) {
        free(packet);
        TOVU_LOG_E(TAG, "Packet too long: %u > %lu", unsigned(n),
                   (unsigned long)k->max_ext_packet_length);
        return false;
    }
    kermit_packet_ext_header_t header;
    header.mark = kMark;
    header.len = tochar(0);
    header.seq = tochar(next_seq(k));
    header.type = KERMIT_PACKET_TYPE_DATA;
    // The long length counts the encoded data plus the check byte. For n = 4512, 4513 splits into
    // 47 and 48, sent as 'O' and 'P'.
    header.lenx1 = tochar(uint32_t(n + 1) / 95);
    header.lenx2 = tochar(uint32_t(n + 1) % 95);
    // Must follow the five fields it covers, and precede the packet check, which includes this
    // byte as well.
    header.hcheck = tochar(check1(sum(&header.len, 5)));
    memcpy(packet, &header, head);
    uint32_t s = sum(packet + 1, head - 1 + n);
    packet[head + n] = tochar(check1(s));
    packet[head + n + 1] = kEol;
    bool ok = send_all(k, packet, head + n + foot);
    free(packet);
    return ok;
}

// The receiver's answer to send-init: its limits, the smaller of each and what was offered. The
// answer holds at least the fields up to the long-packet length; its capability bytes run on
// while a byte has its low bit set, the window size and the long-packet length follow them.
bool take_params(kermit_t* k, const uint8_t* d, size_t size) {
    // Rejecting bytes below 32 first keeps the subtractions further down from going negative.
    for (size_t i = 0; i < size; ++i) {
        if (d[i] < 32) {
            TOVU_LOG_E(TAG, "Invalid ACK parameter %u: %02xh", unsigned(i), d[i]);
            return false;
        }
    }
    if (size < sizeof(kermit_init_packet_t)) {
        TOVU_LOG_E(TAG, "Invalid ACK packet size: %ld", long(size));
        return false;
    }
    size_t capas = offsetof(kermit_init_packet_t, capas);
    size_t last = capas;
    while (last < size && ((d[last] - 32) & 1) != 0) {
        ++last;
    }
    // Skips the last capability byte and the window size. In a 13-byte answer with one capability
    // byte at index 9, the length digits are at 11 and 12; a second capability byte moves them to
    // 12 and 13, so 14 bytes are needed.
    size_t maxlx1 = last + 2;
    if (maxlx1 + 1 >= size) {
        TOVU_LOG_E(TAG, "Invalid ACK packet size: %ld", long(size));
        return false;
    }
    // Bit 2 announces long packets, the form send_file_data uses for file contents.
    if (((d[capas] - 32) & 2) == 0) {
        TOVU_LOG_E(TAG, "Receiver takes no long packets");
        return false;
    }
    uint32_t maxl = uint32_t(d[0] - 32);
    uint32_t maxlx = uint32_t(d[maxlx1] - 32) * 95 + uint32_t(d[maxlx1 + 1] - 32);
    k->max_packet_length = maxl < kOfferedMaxLength ? maxl : kOfferedMaxLength;
    k->max_ext_packet_length = maxlx < kOfferedMaxExtLength ? maxlx : kOfferedMaxExtLength;
    // A limit below 2 would halve to an empty chunk, and reading nothing would look like the end
    // of the file.
    if (k->max_ext_packet_length < 2) {
        TOVU_LOG_E(TAG, "Invalid max ext len: %lu", (unsigned long)k->max_ext_packet_length);
        return false;
    }
    TOVU_LOG_I(TAG, "Established max len: %ld, max ext len: %ld", long(k->max_packet_length),
               long(k->max_ext_packet_length));
    return true;
}

// Here the state names what the next acknowledgement leads to. The acknowledgement of the file
// header triggers the first data packet, and later ones keep reading until send_file_data moves
// the state on.
bool process_ack(kermit_t* k) {
    switch (k->file_transfer_state) {
        case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS:
            if (!take_params(k, k->rx.contents.data, k->rx.contents.size)) {
                return false;
            }
            k->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
            // The size leaves out the terminating null of the name.
            return send_packet(k, KERMIT_PACKET_TYPE_FILE,
                               reinterpret_cast<const uint8_t*>(kFileName), sizeof kFileName - 1);
        case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA:
            return send_file_data(k);
        case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
            k->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
            return send_packet(k, KERMIT_PACKET_TYPE_BREAK, nullptr, 0);
        case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
            k->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
            TOVU_LOG_I(TAG, "File transfer done");
            return true;
        default:
            TOVU_LOG_E(TAG, "Invalid state for ACK packet: %d", int(k->file_transfer_state));
            return false;
    }
}

bool process_packet(kermit_t* k) {
    kermit_rx_t& rx = k->rx;
    // Rebuilds the header characters as they arrived, because the parser stored length and
    // sequence already decoded. An empty packet gives back '#', that is 3 + 32.
    uint8_t covered[3] = {tochar(uint32_t(rx.contents.size) + 3), tochar(rx.seq), rx.type};
    uint32_t s = sum(rx.contents.data, rx.contents.size, sum(covered, 3));
    if (check1(s) != rx.checksum) {
        TOVU_LOG_E(TAG, "Checksum mismatch: %02x != %02x", check1(s), rx.checksum);
        return false;
    }
    // Adding 63 modulo 64 steps back by one without going below zero: a counter of 1 expects 0,
    // and a counter of 0 expects 63.
    uint8_t expected = uint8_t((k->seq_counter + 63) % 64);
    if (rx.seq != expected) {
        TOVU_LOG_E(TAG, "Broken sequencing: %u != %u", unsigned(rx.seq), unsigned(expected));
        return false;
    }
    // Sent packets are not kept for resending, so a NAK ends the transfer.
    if (rx.type == KERMIT_PACKET_TYPE_NAK) {
        TOVU_LOG_E(TAG, "NAK received");
        return false;
    }
    if (rx.type != KERMIT_PACKET_TYPE_ACK) {
        TOVU_LOG_E(TAG, "Unsupported packet type: '%c' (%02xh)",
                   rx.type >= 32 && rx.type < 127 ? char(rx.type) : '?', rx.type);
        return false;
    }
    return process_ack(k);
}

// Cases that return true have consumed the byte; those that break out of the switch reach the
// shared failure path, which frees the data and enters the error state.
bool feed_byte(kermit_t* k, uint8_t byte) {
    kermit_rx_t& rx = k->rx;
    switch (rx.state) {
        case KERMIT_PACKET_STATE_WAIT_MARK:
            if (byte == kMark) {
                rx.state = KERMIT_PACKET_STATE_WAIT_LEN;
            }
            return true;
        case KERMIT_PACKET_STATE_WAIT_LEN: {
            uint32_t l = uint32_t(byte) - 32;
            if (byte < 32 || l > k->max_packet_length) {
                TOVU_LOG_E(TAG, "Invalid packet length: %u > %lu", unsigned(byte) - 32u,
                           (unsigned long)k->max_packet_length);
                break;
            }
            if (rx.contents.data != nullptr) {
                TOVU_LOG_E(TAG, "Packet already allocated but not processed");
                break;
            }
            // Sequence, type and check are always counted, so 3 is the smallest valid length and
            // means no data.
            if (l <= 2) {
                TOVU_LOG_E(TAG, "Invalid packet length: %u < 3", unsigned(l));
                break;
            }
            rx.len = l - 3;
            rx.contents.size = 0;
            if (rx.len != 0) {
                rx.contents.data = static_cast<uint8_t*>(malloc(rx.len));
            }
            rx.state = KERMIT_PACKET_STATE_WAIT_SEQ;
            return true;
        }
        case KERMIT_PACKET_STATE_WAIT_SEQ:
            // A byte outside the valid range wraps to a value above 63, which can never match the
            // expected sequence number.
            rx.seq = uint8_t(byte - 32);
            rx.state = KERMIT_PACKET_STATE_WAIT_TYPE;
            return true;
        case KERMIT_PACKET_STATE_WAIT_TYPE:
            rx.type = byte;
            rx.state =
                rx.len != 0 ? KERMIT_PACKET_STATE_WAIT_CONTENTS : KERMIT_PACKET_STATE_WAIT_CHECKSUM;
            return true;
        case KERMIT_PACKET_STATE_WAIT_CONTENTS:
            if (byte == kEol) {
                TOVU_LOG_E(TAG, "Broken packet: end of line in its data");
                break;
            }
            // The buffer was allocated for the announced length. rx.len now counts the bytes still
            // to come, so writing stops exactly when the buffer is full.
            rx.contents.data[rx.contents.size++] = byte;
            if (--rx.len == 0) {
                rx.state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
            }
            return true;
        case KERMIT_PACKET_STATE_WAIT_CHECKSUM:
            rx.checksum = uint8_t(byte - 32);
            rx.state = KERMIT_PACKET_STATE_WAIT_END;
            return true;
        case KERMIT_PACKET_STATE_WAIT_END: {
            if (byte != kEol) {
                TOVU_LOG_E(TAG, "Invalid end of packet");
                break;
            }
            // The data must be freed after processing, as process_ack reads the receiver's
            // parameters from it.
            bool ok = process_packet(k);
            rx_drop(k);
            if (!ok) {
                break;
            }
            rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
            return true;
        }
        default:
            TOVU_LOG_E(TAG, "Error state");
            TOVU_LOG_E(TAG, "Invalid state: %d", int(rx.state));
            return false;
    }
    rx_drop(k);
    rx.state = KERMIT_PACKET_STATE_ERROR;
    return false;
}

} // namespace

kermit_t* kermit_alloc(const kermit_io_t* io, void* context) {
    tovu_check(io != nullptr && io->src_file_read != nullptr && io->comms_send != nullptr);
    // Zeroed memory matters: kermit_reset_state frees the receive buffer, so its pointer must
    // already be null.
    kermit_t* k = static_cast<kermit_t*>(calloc(1, sizeof(kermit_t)));
    // The callback table is copied, but the context is kept as a pointer and must stay valid while
    // the handle is in use.
    k->io = *io;
    k->io_context = context;
    kermit_reset_state(k);
    return k;
}

void kermit_free(kermit_t* kermit) {
    tovu_check(kermit != nullptr);
    rx_drop(kermit);
    free(kermit);
}

// Keeps the callbacks and context. The limits return to the offered values, which bound the first
// answer before anything is agreed.
void kermit_reset_state(kermit_t* kermit) {
    tovu_check(kermit != nullptr);
    rx_drop(kermit);
    kermit->seq_counter = 0;
    kermit->max_packet_length = kOfferedMaxLength;
    kermit->max_ext_packet_length = kOfferedMaxExtLength;
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    kermit->rx.type = 0;
    kermit->rx.seq = 0;
    kermit->rx.checksum = 0;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
}

bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds) {
    tovu_check(kermit != nullptr);
    tovu_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_IDLE);
    // The timeout travels as one printable character, so 94 is the most it can express; 10 is sent
    // as '*'.
    tovu_check(timeout_seconds <= 94);
    kermit_init_packet_t init;
    init.maxl = tochar(kOfferedMaxLength);
    init.timo = tochar(timeout_seconds);
    init.npad = tochar(0);
    init.padc = '@';
    init.eol = tochar(kEol);
    init.qctl = kCtlPrefix;
    // 'N' declines eighth-bit prefixing, in line with encode, which has no such prefix.
    init.ebq = 'N';
    init.bct = '1';
    init.rept = tochar(0);
    init.capas = tochar(2);
    init.wslots = tochar(0);
    init.maxlx1 = tochar(kOfferedMaxExtLength / 95);
    init.maxlx2 = tochar(kOfferedMaxExtLength % 95);
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;
    return send_packet(kermit, KERMIT_PACKET_TYPE_INIT, reinterpret_cast<const uint8_t*>(&init),
                       sizeof init);
}

// Packets may be split across calls at any byte. On failure the rest of the buffer is left unread.
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t count) {
    tovu_check(kermit != nullptr);
    tovu_check(data != nullptr || count == 0);
    for (size_t i = 0; i < count; ++i) {
        if (!feed_byte(kermit, data[i])) {
            return false;
        }
    }
    return true;
}

// Also true before the start and after a failure, so callers must watch the results of
// kermit_start and kermit_feed_serial_data to notice a failed transfer.
bool kermit_is_active(const kermit_t* kermit) {
    tovu_check(kermit != nullptr);
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}
