// The Kermit sender on the emulated core against the boot loader model's receiver (written from
// the protocol's description, not from the sender): the send-init packet byte by byte, whole
// transfers of files that exercise the encoding, the packet size and the sequence's wrap, the
// receiver's answers to send-init that are taken or refused, and the failures that end a
// transfer at once.

#include "firmware_test.h"

#include "kermit.h"

#include "dolv/coproc/kermit_receiver.h"
#include "tovu/core/log.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

using dolv::coproc::KermitReceiver;

namespace {

std::string log_text;

void capture(const uint8_t* data, size_t size, void*) {
    log_text.append(reinterpret_cast<const char*>(data), size);
}

// The sender's file and line.
struct Wire {
    std::vector<uint8_t> file;
    size_t position = 0;
    std::vector<uint8_t> sent;
};

size_t wire_read(void* context, uint8_t* buffer, size_t size) {
    Wire* w = static_cast<Wire*>(context);
    size_t n = std::min(size, w->file.size() - w->position);
    std::copy(w->file.begin() + long(w->position), w->file.begin() + long(w->position + n), buffer);
    w->position += n;
    return n;
}

size_t wire_send(void* context, const uint8_t* data, size_t size) {
    Wire* w = static_cast<Wire*>(context);
    w->sent.insert(w->sent.end(), data, data + size);
    return size;
}

const kermit_io_t kIo = {wire_read, wire_send};

uint8_t tochar(unsigned x) {
    return uint8_t(x + 32);
}

// The type-1 check as the protocol's manual gives it: s + ((s AND 192) / 64), AND 63.
uint8_t manual_check(const std::vector<uint8_t>& bytes) {
    unsigned s = 0;
    for (uint8_t b : bytes) {
        s += b;
    }
    return tochar((s + ((s & 192) / 64)) & 63);
}

void run(void (*body)()) {
    dolv::test::FirmwareOptions options;
    options.core.timeout_seconds = 120;
    auto result = dolv::test::run_firmware(
        [body] {
            tovu_log_add_handler(TovuLogHandler{capture, nullptr});
            body();
        },
        options);
    EXPECT_CORE_PASSED(result);
}

// Runs a whole transfer between the sender and the receiver; true when the sender finished.
bool transfer(kermit_t* k, Wire& wire, KermitReceiver& rx, std::deque<uint8_t>& answers) {
    if (!kermit_start(k, 2)) {
        return false;
    }
    for (int round = 0; round < 100000 && kermit_is_active(k); ++round) {
        for (uint8_t b : wire.sent) {
            rx.feed(b);
        }
        wire.sent.clear();
        if (answers.empty()) {
            return false; // the receiver has nothing to say: the sender waits for ever
        }
        std::vector<uint8_t> a(answers.begin(), answers.end());
        answers.clear();
        if (!kermit_feed_serial_data(k, a.data(), a.size())) {
            return false;
        }
    }
    return !kermit_is_active(k);
}

} // namespace

TEST(Kermit, SendInitPacketIsNineteenBytes) {
    run([] {
        Wire wire;
        kermit_t* k = kermit_alloc(&kIo, &wire);
        ASSERT_TRUE(kermit_start(k, 2));
        std::vector<uint8_t> covered = {'0', ' ', 'S', '~', '"', ' ', '@', '-',
                                        '#', 'N', '1', ' ', '"', ' ', '~', '~'};
        std::vector<uint8_t> expected = {0x01};
        expected.insert(expected.end(), covered.begin(), covered.end());
        expected.push_back(manual_check(covered));
        expected.push_back(0x0D);
        EXPECT_EQ(wire.sent, expected);
        EXPECT_EQ(wire.sent.size(), 19u);
        EXPECT_TRUE(kermit_is_active(k));
        kermit_free(k);
    });
}

// Files sent whole: every value, the longest encoding (every byte prefixed) and one long enough
// for the sequence numbers to wrap; each arrives as it was, in long 'D' packets of at most half
// the long-packet limit of file bytes.
TEST(Kermit, TransfersFilesExactly) {
    run([] {
        struct Case {
            const char* name;
            std::vector<uint8_t> file;
            size_t first_packet_bytes; // the first 'D' packet's encoded size
        };
        std::vector<Case> cases;
        {
            std::vector<uint8_t> all(10240);
            for (size_t i = 0; i < all.size(); ++i) {
                all[i] = uint8_t(i);
            }
            // 4512 bytes: 66 of each 256 are prefixed
            size_t prefixed = 0;
            for (size_t i = 0; i < 4512; ++i) {
                uint8_t b = uint8_t(i);
                prefixed += ((b & 0x60) == 0 || b == 0x7F || b == '#') ? 1 : 0;
            }
            cases.push_back({"all values", all, 4512 + prefixed});
        }
        cases.push_back({"control bytes only", std::vector<uint8_t>(4600, 0x0D), 9024});
        {
            std::vector<uint8_t> big(300000);
            uint32_t x = 12345;
            for (auto& b : big) {
                x = x * 1103515245u + 12345u;
                b = uint8_t(x >> 24);
            }
            cases.push_back({"wraps the sequence", big, 0});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Wire wire;
            wire.file = c.file;
            std::deque<uint8_t> answers;
            KermitReceiver rx([&answers](const std::vector<uint8_t>& p) {
                answers.insert(answers.end(), p.begin(), p.end());
            });
            kermit_t* k = kermit_alloc(&kIo, &wire);
            EXPECT_TRUE(transfer(k, wire, rx, answers)) << log_text;
            EXPECT_EQ(rx.state(), KermitReceiver::State::Done) << rx.error();
            EXPECT_EQ(rx.file_name(), "FIRMWA.RPS");
            EXPECT_TRUE(rx.file() == c.file) << rx.file().size() << " of " << c.file.size();
            EXPECT_EQ(rx.bad_packets(), 0u);
            std::string types;
            size_t first_d = 0;
            for (const auto& p : rx.packets()) {
                types += char(p.type);
                if (p.type == 'D') {
                    EXPECT_TRUE(p.long_packet);
                    if (first_d == 0) {
                        first_d = p.data.size();
                    }
                }
            }
            size_t packets = (c.file.size() + 4511) / 4512;
            EXPECT_EQ(types, "SF" + std::string(packets, 'D') + "ZB");
            if (c.first_packet_bytes != 0) {
                EXPECT_EQ(first_d, c.first_packet_bytes);
            }
            kermit_free(k);
        }
    });
}

// Bytes with bits 5 and 6 clear, DEL and the prefix itself are prefixed; the rest pass as they are.
TEST(Kermit, EncodesControlBytesWithThePrefix) {
    run([] {
        struct Case {
            uint8_t byte;
            std::vector<uint8_t> wire;
        };
        const Case cases[] = {
            {0x0D, {'#', 'M'}}, {0x7F, {'#', '?'}},  {'#', {'#', '#'}}, {0x85, {'#', 0xC5}},
            {0x00, {'#', '@'}}, {0x9F, {'#', 0xDF}}, {0xFF, {0xFF}},    {0xA0, {0xA0}},
            {'A', {'A'}},       {0x20, {0x20}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(int(c.byte));
            Wire wire;
            wire.file = {c.byte};
            std::deque<uint8_t> answers;
            KermitReceiver rx([&answers](const std::vector<uint8_t>& p) {
                answers.insert(answers.end(), p.begin(), p.end());
            });
            kermit_t* k = kermit_alloc(&kIo, &wire);
            EXPECT_TRUE(transfer(k, wire, rx, answers));
            const KermitReceiver::Packet* d = nullptr;
            for (const auto& p : rx.packets()) {
                if (p.type == 'D') {
                    d = &p;
                }
            }
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->data, c.wire);
            EXPECT_EQ(rx.file(), wire.file);
            kermit_free(k);
        }
    });
}

// Answers to send-init: more fields than 13 (as full receivers send), capability bytes that run
// on, and limits above or below the offer; the sender keeps the smaller of offer and answer and
// reads no more file bytes a packet than half the long-packet limit.
TEST(Kermit, TakesTheReceiversLimits) {
    run([] {
        struct Case {
            const char* name;
            std::vector<uint8_t> answer;
            uint32_t max_len;
            uint32_t max_ext;
        };
        auto fields = [](unsigned maxl, std::vector<uint8_t> capas, unsigned maxlx,
                         std::vector<uint8_t> more) {
            std::vector<uint8_t> f = {tochar(maxl), tochar(5), tochar(0), '@',      tochar(13),
                                      '#',          'Y',       '1',       tochar(0)};
            f.insert(f.end(), capas.begin(), capas.end());
            f.push_back(tochar(1)); // window
            f.push_back(tochar(maxlx / 95));
            f.push_back(tochar(maxlx % 95));
            f.insert(f.end(), more.begin(), more.end());
            return f;
        };
        const Case cases[] = {
            {"the offer's own", fields(94, {tochar(2)}, 9024, {}), 94, 9024},
            {"smaller limits", fields(80, {tochar(2)}, 2000, {}), 80, 2000},
            {"above the offer", fields(94, {tochar(2)}, 9400, {}), 94, 9024},
            {"more fields (19 bytes)",
             fields(90, {tochar(2 | 8)}, 4096, {'_', '_', '_', '!', '0', 'N'}), 90, 4096},
            {"capabilities running on",
             fields(94, {tochar(2 | 1), tochar(1), tochar(0)}, 3000, {'!'}), 94, 3000},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Wire wire;
            wire.file = std::vector<uint8_t>(7000, 'A');
            std::deque<uint8_t> answers;
            KermitReceiver rx([&answers](const std::vector<uint8_t>& p) {
                answers.insert(answers.end(), p.begin(), p.end());
            });
            rx.set_init_answer(c.answer);
            kermit_t* k = kermit_alloc(&kIo, &wire);
            EXPECT_TRUE(transfer(k, wire, rx, answers)) << log_text;
            EXPECT_EQ(k->max_packet_length, c.max_len);
            EXPECT_EQ(k->max_ext_packet_length, c.max_ext);
            EXPECT_EQ(rx.file(), wire.file);
            for (const auto& p : rx.packets()) {
                if (p.type == 'D') {
                    EXPECT_LE(p.data.size(), c.max_ext / 2);
                }
            }
            kermit_free(k);
        }
    });
}

// What ends a transfer at once: the byte is refused, the line says why, and every later byte is
// refused too (nothing is retransmitted).
TEST(Kermit, FailuresEndTheTransfer) {
    run([] {
        using Bytes = std::vector<uint8_t>;
        Bytes good = KermitReceiver::default_init_answer();
        Bytes twelve(good.begin(), good.begin() + 12);
        Bytes low = good;
        low[0] = 0x1F;
        Bytes no_long = good;
        no_long[9] = tochar(0);
        Bytes blank_ext = good;
        blank_ext[11] = tochar(0);
        blank_ext[12] = tochar(1);
        Bytes bad_check = KermitReceiver::packet(0, 'Y', good);
        bad_check[bad_check.size() - 2] ^= 1;
        Bytes long_answer = KermitReceiver::packet(0, 'Y', Bytes(90, 'x'));
        long_answer[1] = tochar(95 + 3); // above the 94 limit
        Bytes cr_inside = KermitReceiver::packet(0, 'Y', good);
        cr_inside[6] = 0x0D;
        Bytes bad_end = KermitReceiver::packet(0, 'Y', good);
        bad_end.back() = 'x';
        struct Case {
            const char* name;
            Bytes answer;
            const char* line;
        };
        const Case cases[] = {
            {"NAK", KermitReceiver::packet(0, 'N', {}), "NAK received"},
            {"wrong sequence", KermitReceiver::packet(1, 'Y', good), "Broken sequencing"},
            {"12-byte ACK", KermitReceiver::packet(0, 'Y', twelve), "Invalid ACK packet size: 12"},
            {"field below 32", KermitReceiver::packet(0, 'Y', low), "Invalid ACK parameter 0: 1fh"},
            {"no long packets", KermitReceiver::packet(0, 'Y', no_long),
             "Receiver takes no long packets"},
            {"long-packet limit below 2", KermitReceiver::packet(0, 'Y', blank_ext),
             "Invalid max ext len: 1"},
            {"error packet", KermitReceiver::packet(0, 'E', {'n', 'o'}),
             "Unsupported packet type: 'E' (45h)"},
            {"block check", bad_check, "Checksum mismatch"},
            {"length above the limit", long_answer, "Invalid packet length: 98 > 94"},
            {"length below 3", Bytes{0x01, tochar(2), ' ', 'Y', 'x', 0x0D},
             "Invalid packet length: 2 < 3"},
            {"end of line inside", cr_inside, "Broken packet"},
            {"no end of line", bad_end, "Invalid end of packet"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            log_text.clear();
            Wire wire;
            wire.file = Bytes(100, 'A');
            kermit_t* k = kermit_alloc(&kIo, &wire);
            ASSERT_TRUE(kermit_start(k, 2));
            wire.sent.clear();
            EXPECT_FALSE(kermit_feed_serial_data(k, c.answer.data(), c.answer.size()));
            EXPECT_NE(log_text.find(c.line), std::string::npos) << log_text;
            EXPECT_TRUE(kermit_is_active(k));
            // Nothing retransmitted (a limit below 2 fails when the first data packet is due,
            // after the file header went out).
            EXPECT_LE(wire.sent.size(), 16u);
            uint8_t more = 0x01;
            EXPECT_FALSE(kermit_feed_serial_data(k, &more, 1));
            EXPECT_NE(log_text.find("Error state"), std::string::npos);
            kermit_free(k);
        }
    });
}

// A NAK or a wrong sequence number in the middle of the data ends the transfer too; a reset
// starts a new one from sequence 0.
TEST(Kermit, MidTransferNakAndReset) {
    run([] {
        Wire wire;
        wire.file = std::vector<uint8_t>(20000, 'z');
        kermit_t* k = kermit_alloc(&kIo, &wire);
        ASSERT_TRUE(kermit_start(k, 2));
        auto good = KermitReceiver::default_init_answer();
        auto ack = KermitReceiver::packet(0, 'Y', good);
        ASSERT_TRUE(kermit_feed_serial_data(k, ack.data(), ack.size())); // F sent, seq 1
        ack = KermitReceiver::packet(1, 'Y', {});
        ASSERT_TRUE(kermit_feed_serial_data(k, ack.data(), ack.size())); // D sent, seq 2
        auto nak = KermitReceiver::packet(2, 'N', {});
        EXPECT_FALSE(kermit_feed_serial_data(k, nak.data(), nak.size()));
        kermit_reset_state(k);
        wire.sent.clear();
        wire.position = 0;
        ASSERT_TRUE(kermit_start(k, 2));
        EXPECT_EQ(wire.sent.size(), 19u);
        EXPECT_EQ(wire.sent[2], ' '); // sequence 0 again
        kermit_free(k);
    });
}

TEST(Kermit, ContractViolationsHalt) {
    static const dolv::test::HaltCase kCases[] = {
        {"alloc without io", [] { kermit_alloc(nullptr, nullptr); }, "tovu_check failed"},
        {"start twice",
         [] {
             static Wire wire;
             kermit_t* k = kermit_alloc(&kIo, &wire);
             kermit_start(k, 2);
             kermit_start(k, 2);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(kCases);
}
