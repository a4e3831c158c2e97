/*
 * Receives files over the Kermit protocol, one byte at a time. feed() collects the bytes between a
 * mark and a carriage return, checks lengths and checksums, and answers a damaged packet with N; a
 * good one is recorded and passed to on_packet(). That steps from the init packet through file
 * header and data to the end of the transfer, acknowledging packets through send_ as it goes. The
 * prefixes agreed in the init exchange decide how decode() expands data into file_, so the init
 * packet has to come first.
 */
#include "dolv/coproc/kermit_receiver.h"

namespace dolv::coproc {

namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEol = 0x0D;
constexpr size_t kMaxPacket = 9024 + 16; // the longest packet it reads, header to check

uint8_t tochar(unsigned x) {
    return uint8_t(x + 32);
}
// A byte below 32 wraps to a huge value; as a short packet's length it then fails the comparison
// with the buffer size.
unsigned unchar(uint8_t c) {
    return unsigned(c) - 32u;
}

} // namespace

KermitReceiver::KermitReceiver(std::function<void(const std::vector<uint8_t>&)> send)
    : send_(std::move(send)), init_answer_(default_init_answer()) {}

std::vector<uint8_t> KermitReceiver::default_init_answer() {
    // The last two bytes give the long-packet limit in base 95: 9024 = 94 * 95 + 94. The space at
    // index 8, tochar(0), is no valid prefix, so with this answer repeat counts stay off.
    return {tochar(94),       tochar(5), tochar(0), '@',
            tochar(13),       '#',       'Y',       '1',
            tochar(0),        tochar(2), tochar(0), tochar(9024 / 95),
            tochar(9024 % 95)};
}

// One-character checksum: the sum's bits 6 and 7 are added to its low six bits. For an empty Y
// packet with sequence 0 the bytes are 35, 32 and 89; they sum to 156, 156 + 2 = 158, the low six
// bits are 30, and the result is '>' (62).
uint8_t KermitReceiver::check1(const uint8_t* data, size_t size) {
    unsigned s = 0;
    for (size_t i = 0; i < size; ++i) {
        s += data[i];
    }
    return tochar((s + ((s >> 6) & 3)) & 63);
}

std::vector<uint8_t> KermitReceiver::packet(uint8_t seq, uint8_t type,
                                            const std::vector<uint8_t>& data) {
    std::vector<uint8_t> p;
    p.reserve(data.size() + 6);
    p.push_back(kMark);
    // The length counts sequence, type, data and check, hence the 3. A short packet's length goes
    // up to 94, so data must not exceed 91 bytes.
    p.push_back(tochar(unsigned(data.size()) + 3));
    p.push_back(tochar(seq));
    p.push_back(type);
    for (uint8_t b : data) {
        p.push_back(b);
    }
    // The check leaves out the mark and covers everything from the length onwards.
    p.push_back(check1(p.data() + 1, p.size() - 1));
    p.push_back(kEol);
    return p;
}

void KermitReceiver::answer(uint8_t seq, uint8_t type, const std::vector<uint8_t>& data) {
    if (send_) {
        send_(packet(seq, type, data));
    }
}

void KermitReceiver::fail(const std::string& why) {
    // The first error is kept; later ones do not overwrite it.
    if (state_ != State::Failed) {
        error_ = why;
    }
    state_ = State::Failed;
}

void KermitReceiver::feed(uint8_t byte) {
    // Whatever was collected of an unfinished packet is dropped, which lets the receiver recover
    // when an end of line is lost.
    if (byte == kMark) { // a mark always starts a packet
        buf_.clear();
        in_packet_ = true;
        return;
    }
    if (!in_packet_) {
        return;
    }
    if (byte != kEol) {
        if (buf_.size() >= kMaxPacket) {
            in_packet_ = false;
            ++bad_packets_;
            fail("packet too long");
        } else {
            buf_.push_back(byte);
        }
        return;
    }
    in_packet_ = false;
    // buf_: len, seq, type, [lenx1 lenx2 hcheck], data, check
    Packet p;
    auto bad = [this](uint8_t seq, const char* why) {
        ++bad_packets_;
        // Once the transfer is done or has failed, damaged packets are counted but no longer
        // answered.
        if (state_ != State::Done && state_ != State::Failed) {
            answer(seq, 'N');
        }
        (void)why;
    };
    // The shortest packet is length, sequence, type and check.
    if (buf_.size() < 4) {
        bad(0, "short");
        return;
    }
    p.seq = uint8_t(unchar(buf_[1]) & 63);
    p.type = buf_[2];
    size_t data_at;
    size_t data_len;
    // A length of 0 marks a long packet, whose real length follows in two base-95 digits with a
    // check of their own.
    if (unchar(buf_[0]) == 0) {
        p.long_packet = true;
        if (buf_.size() < 7 || check1(buf_.data(), 5) != buf_[5]) {
            bad(p.seq, "long header");
            return;
        }
        // Counts the data plus the final check. Digits '!' and '&' give 1 * 95 + 6 = 101: 100 data
        // bytes, in a buffer of 6 + 101 = 107.
        size_t lenx = unchar(buf_[3]) * 95 + unchar(buf_[4]);
        if (lenx < 1 || buf_.size() != 6 + lenx || lenx - 1 > max_long_) {
            bad(p.seq, "long length");
            return;
        }
        data_at = 6;
        data_len = lenx - 1;
    } else {
        size_t len = unchar(buf_[0]);
        // The length does not count itself, so the buffer holds one byte more: an empty packet has
        // length 3 and 4 bytes.
        if (len < 3 || buf_.size() != len + 1) {
            bad(p.seq, "length");
            return;
        }
        data_at = 3;
        data_len = len - 3;
    }
    if (check1(buf_.data(), buf_.size() - 1) != buf_.back()) {
        bad(p.seq, "check");
        return;
    }
    p.data.assign(buf_.begin() + long(data_at), buf_.begin() + long(data_at + data_len));
    packets_.push_back(p);
    on_packet(p);
}

void KermitReceiver::on_packet(const Packet& p) {
    switch (state_) {
        case State::WaitInit: {
            if (p.type != 'S') {
                fail(std::string("expected S, got ") + char(p.type));
                return;
            }
            const auto& d = p.data;
            // The sender's qctl, qbin and rept as the manual negotiates them.
            qctl_ = d.size() > 5 && d[5] != ' ' ? d[5] : '#';
            uint8_t my_qbin = init_answer_.size() > 6 ? init_answer_[6] : 'N';
            uint8_t their_qbin = d.size() > 6 ? d[6] : 'N';
            // The characters allowed as prefixes. 'Y', 'N' and space fall outside both ranges, so
            // they can never be taken for one.
            auto is_prefix = [](uint8_t c) { return (c > 32 && c < 63) || (c > 95 && c < 127); };
            qbin_ = 0;
            // An own 'Y' accepts the prefix the sender names, so '&' from the sender gives '&'. If
            // both sides say 'Y', no prefix is named and qbin_ stays 0, which turns 8-bit quoting
            // off.
            if (is_prefix(their_qbin) && (my_qbin == 'Y' || my_qbin == their_qbin)) {
                qbin_ = their_qbin;
            }
            uint8_t their_rept = d.size() > 8 ? d[8] : ' ';
            uint8_t my_rept = init_answer_.size() > 8 ? init_answer_[8] : ' ';
            // Repeat counts need the same prefix from both sides.
            rept_ = is_prefix(their_rept) && their_rept == my_rept ? their_rept : 0;
            if (send_) {
                answer(p.seq, 'Y', init_answer_);
            }
            state_ = State::WaitFile;
            return;
        }
        case State::WaitFile:
            if (p.type == 'F') {
                file_name_.assign(p.data.begin(), p.data.end());
                answer(p.seq, 'Y');
                state_ = State::WaitData;
            } else if (p.type == 'B') {
                answer(p.seq, 'Y');
                state_ = State::Done;
            } else {
                answer(p.seq, 'Y');
            }
            return;
        case State::WaitData:
            if (p.type == 'D') {
                decode(p.data);
                answer(p.seq, 'Y');
            } else if (p.type == 'Z') {
                answer(p.seq, 'Y');
                // Another F packet may start the next file, or B ends the transfer.
                state_ = State::WaitFile;
            } else {
                answer(p.seq, 'Y');
            }
            return;
        case State::Done:
        case State::Failed:
            return;
    }
}

// Undoes the prefixes in the order repeat, 8-bit, control. With '&' as qbin_ and '#' as qctl_,
// "&#M" becomes 0x4D ^ 0x40 = 0x0D, then 0x8D with the high bit.
void KermitReceiver::decode(const std::vector<uint8_t>& d) {
    for (size_t i = 0; i < d.size(); ++i) {
        size_t count = 1;
        if (rept_ != 0 && d[i] == rept_ && i + 1 < d.size()) {
            // The count is one encoded character: '%' (37) means 5 copies of what follows.
            count = unchar(d[++i]);
            ++i;
        }
        if (i >= d.size()) {
            fail("prefix at the end of a packet");
            return;
        }
        uint8_t high = 0;
        if (qbin_ != 0 && d[i] == qbin_) {
            high = 0x80;
            if (++i >= d.size()) {
                fail("prefix at the end of a packet");
                return;
            }
        }
        uint8_t c = d[i];
        if (c == qctl_) {
            if (++i >= d.size()) {
                fail("prefix at the end of a packet");
                return;
            }
            c = d[i];
            uint8_t low = c & 0x7F;
            // Only this range stands for control characters: "#?" gives DEL (0x7F). Outside it the
            // quoted character is literal, so "##" gives a plain '#'.
            if ((low >= 0x3F && low <= 0x5F)) {
                c ^= 0x40; // a control character, or DEL
            }
        }
        c |= high;
        file_.insert(file_.end(), count, c);
    }
}

} // namespace dolv::coproc
