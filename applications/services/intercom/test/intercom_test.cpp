// The co-processor link on the emulated core, with the co-processor peer on the other end of
// USART1 and of its interrupt and reset pins.

#include "board_test_util.h"

#include "dolv/coproc/coproc.h"
#include "dolv/cpu.h"
#include "dolv/sim/usart.h"

#include "intercom.h"

#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_gpio.h"
#include "tovu_hal_resources.h"
#include "tovu_hal_serial_control.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace coproc = dolv::coproc;
using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;

namespace {

// ---- An independent frame check: table-driven CRC-16, polynomial 0x0007 ----

struct CrcTable {
    uint16_t t[256];
    constexpr CrcTable() : t{} {
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t r = uint16_t(i << 8);
            for (int b = 0; b < 8; ++b) {
                r = (r & 0x8000) ? uint16_t((r << 1) ^ 0x0007) : uint16_t(r << 1);
            }
            t[i] = r;
        }
    }
};
constexpr CrcTable kCrc;

uint16_t reference_crc(const std::string& bytes) {
    uint16_t crc = 0;
    for (unsigned char c : bytes) {
        crc = uint16_t((crc << 8) ^ kCrc.t[((crc >> 8) ^ c) & 0xFF]);
    }
    return crc;
}

std::string header(uint8_t channel, uint16_t size) {
    return std::string{char(channel), char(size & 0xFF), char(size >> 8)};
}

// A frame built by the test alone: header, payload, zero padding, the given check.
coproc::RawFrame raw_frame(uint8_t channel, uint16_t size, const std::string& payload,
                           uint16_t check) {
    coproc::RawFrame f{};
    std::string h = header(channel, size);
    std::copy(h.begin(), h.end(), f.begin());
    std::copy(payload.begin(), payload.end(), f.begin() + 3);
    f[1022] = uint8_t(check);
    f[1023] = uint8_t(check >> 8);
    return f;
}

coproc::RawFrame valid_frame(uint8_t channel, const std::string& payload) {
    uint16_t size = uint16_t(payload.size());
    return raw_frame(channel, size, payload, reference_crc(header(channel, size) + payload));
}

std::string pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        s[i] = char(((i * 7 + seed * 13) % 251) + 1); // never 0, so cleared bytes stand out
    }
    return s;
}

// ---- What each side received ----

struct Frame {
    unsigned channel;
    std::string data;
    bool operator==(const Frame&) const = default;
};
void PrintTo(const Frame& f, std::ostream* os) {
    *os << "{channel " << f.channel << ", " << f.data.size() << " bytes}";
}

std::vector<Frame> at_mcu;  // delivered by the link's callbacks
std::vector<Frame> at_peer; // received by the peer's handlers
std::vector<IntercomEvent> events;
std::string log_text;

struct PeerRecorder : coproc::ChannelHandler {
    explicit PeerRecorder(unsigned c) : channel(c) {}
    void on_frame(coproc::Coprocessor&, const uint8_t* data, size_t size) override {
        at_peer.push_back({channel, std::string(reinterpret_cast<const char*>(data), size)});
    }
    unsigned channel;
};

void mcu_record(const uint8_t* data, size_t size, void* context) {
    at_mcu.push_back(
        {unsigned(uintptr_t(context)), std::string(reinterpret_cast<const char*>(data), size)});
}

void on_event(const void* message, void*) {
    events.push_back(*static_cast<const IntercomEvent*>(message));
}

void capture_log(const uint8_t* data, size_t size, void*) {
    log_text.append(reinterpret_cast<const char*>(data), size);
}

coproc::Coprocessor& peer() {
    return *coproc::coprocessor();
}

// The board with its system models and the co-processor; a running kernel.
FirmwareOptions link_board() {
    FirmwareOptions o = board_test::board(true);
    auto attach_system = o.before_boot;
    o.before_boot = [attach_system] {
        attach_system();
        coproc::Coprocessor& p = coproc::attach_coprocessor();
        for (unsigned c = 0; c < coproc::kChannels; ++c) {
            p.set_handler(uint8_t(c), std::make_unique<PeerRecorder>(c));
        }
    };
    return o;
}

// Brings the board up to the point where the link starts, starts "IntercomSrv" and opens its
// record; receivers on every channel below 16 record what arrives.
Intercom* start_link() {
    board_test::init_early();
    tovu_hal_clock_init();
    tovu_hal_serial_control_init();
    tovu_log_add_handler(TovuLogHandler{capture_log, nullptr});
    TovuThread* t = tovu_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
    tovu_thread_set_appid(t, "intercom");
    tovu_thread_start(t);
    Intercom* ic = static_cast<Intercom*>(tovu_record_open(RECORD_INTERCOM));
    for (unsigned c = 0; c < IntercomChannelMax; ++c) {
        intercom_set_rx_callback(ic, IntercomChannel(c), mcu_record, reinterpret_cast<void*>(c));
    }
    tovu_pubsub_subscribe(intercom_get_pubsub(ic), on_event, nullptr);
    return ic;
}

// Waits (sleeping the test thread) until `done` or `ms` pass.
template <class F>
bool within_ms(uint32_t ms, F done) {
    uint32_t start = tovu_get_tick();
    while (!done()) {
        if (tovu_get_tick() - start >= ms) {
            return false;
        }
        tovu_delay_ms(1);
    }
    return true;
}

// Waits until the link is up on both sides and the peer may send.
void wait_linked(Intercom* ic) {
    ASSERT_TRUE(within_ms(3000, [] { return peer().linked(); }));
    // The microcontroller's side is ready once its transmit slot is free: a frame on a channel
    // nobody on the peer's side handles proves it (and is discarded there).
    static const uint8_t probe = 0;
    ASSERT_EQ(intercom_tx(ic, IntercomChannelDebug, &probe, 1, 2000), 1u);
    tovu_delay_ms(200); // past the peer's quiet time after linking
    at_peer.clear();
}

size_t tx(Intercom* ic, unsigned channel, const std::string& data, uint32_t timeout) {
    return intercom_tx(ic, IntercomChannel(channel), reinterpret_cast<const uint8_t*>(data.data()),
                       data.size(), timeout);
}

std::string peer_channel_data(unsigned channel) {
    std::string s;
    for (const Frame& f : at_peer) {
        if (f.channel == channel) {
            s += f.data;
        }
    }
    return s;
}

} // namespace

// ---- The frame check --------------------------------------------------------------------------

// Reference values, and frames whose check the test computes on its own, through the firmware's
// check, the peer's, and the link itself in both directions.
TEST(IntercomCheck, ReferenceValuesAndIndependentlyCheckedFrames) {
    struct Row {
        const char* name;
        std::string bytes; // channel, size, payload
        uint16_t check;
    };
    std::vector<Row> rows = {
        {"channel 3, payload 01 00 00 FF", std::string("\x03\x04\x00\x01\x00\x00\xFF", 7), 0xB8C9},
        {"channel 0, size 0", std::string("\x00\x00\x00", 3), 0x0000},
    };
    const std::pair<uint8_t, std::string> generated[] = {
        {1, "my-wifi-passphrase"}, {7, std::string("\x01\x80\xFF", 3)},
        {2, pattern(1019, 1)},     {5, std::string(1, '\x80')},
        {4, pattern(300, 9)},
    };
    for (const auto& [channel, payload] : generated) {
        std::string bytes = header(channel, uint16_t(payload.size())) + payload;
        rows.push_back({"generated", bytes, reference_crc(bytes)});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto* p = reinterpret_cast<const uint8_t*>(row.bytes.data());
        EXPECT_EQ(reference_crc(row.bytes), row.check);
        EXPECT_EQ(intercom_crc16(p, row.bytes.size()), row.check);
        EXPECT_EQ(coproc::crc16(p, row.bytes.size()), row.check);
    }

    CoreResult r = run_firmware(
        [&] {
            Intercom* ic = start_link();
            wait_linked(ic);
            for (const auto& [channel, payload] : generated) {
                peer().send_raw(valid_frame(channel, payload));
                ASSERT_EQ(tx(ic, channel, payload, TovuWaitForever), payload.size());
            }
            ASSERT_TRUE(within_ms(1000, [&] {
                return at_mcu.size() == std::size(generated) &&
                       at_peer.size() == std::size(generated);
            }));
            const auto& raw = peer().raw_frames();
            ASSERT_GE(raw.size(), std::size(generated));
            for (size_t i = 0; i < std::size(generated); ++i) {
                const auto& [channel, payload] = generated[i];
                SCOPED_TRACE(i);
                EXPECT_EQ(at_mcu[i], (Frame{channel, payload}));
                EXPECT_EQ(at_peer[i], (Frame{channel, payload}));
                const coproc::RawFrame& f = raw[raw.size() - std::size(generated) + i];
                uint16_t check = uint16_t(f[1022] | (f[1023] << 8));
                EXPECT_EQ(check,
                          reference_crc(header(channel, uint16_t(payload.size())) + payload));
            }
            EXPECT_TRUE(events.empty());
        },
        link_board());
    EXPECT_CORE_PASSED(r);
}

// ---- Sending ----------------------------------------------------------------------------------

// 2500 bytes leave as 1019 + 1019 + 462 on one channel, in order; the third frame's unused bytes
// are cleared rather than left over from the frame before.
TEST(IntercomTx, LongSendIsCutIntoFramesWithClearedPadding) {
    CoreResult r = run_firmware(
        [] {
            Intercom* ic = start_link();
            wait_linked(ic);
            std::string data = pattern(2500, 3);
            ASSERT_EQ(tx(ic, IntercomChannelCli, data, TovuWaitForever), 2500u);
            ASSERT_TRUE(within_ms(1000, [] { return at_peer.size() == 3; }));
            EXPECT_EQ(at_peer[0].data.size(), 1019u);
            EXPECT_EQ(at_peer[1].data.size(), 1019u);
            EXPECT_EQ(at_peer[2].data.size(), 462u);
            for (const Frame& f : at_peer) {
                EXPECT_EQ(f.channel, unsigned(IntercomChannelCli));
            }
            EXPECT_EQ(peer_channel_data(IntercomChannelCli), data);
            const coproc::RawFrame& last = peer().raw_frames().back();
            size_t stale = 0;
            for (size_t i = 3 + 462; i < 1022; ++i) {
                stale += last[i] != 0;
            }
            EXPECT_EQ(stale, 0u) << "padding bytes carrying an earlier payload";
        },
        link_board());
    EXPECT_CORE_PASSED(r);
}

// A send with time-out 0 while a frame is in flight hands nothing over; a bounded wait gives up
// after its time-out; the frame in flight still arrives once the peer lets it.
TEST(IntercomTx, TimeOutWhileAFrameIsInFlight) {
    CoreResult r = run_firmware(
        [] {
            Intercom* ic = start_link();
            wait_linked(ic);
            peer().stall(true);
            ASSERT_EQ(tx(ic, IntercomChannelWifi, "first", TovuWaitForever), 5u);
            EXPECT_EQ(tx(ic, IntercomChannelWifi, "second", 0), 0u);
            uint32_t start = tovu_get_tick();
            EXPECT_EQ(tx(ic, IntercomChannelWifi, std::string(3000, 'x'), 50), 0u);
            EXPECT_GE(tovu_get_tick() - start, 50u);
            peer().stall(false);
            ASSERT_TRUE(within_ms(100, [] { return !at_peer.empty(); }));
            tovu_delay_ms(20);
            EXPECT_EQ(at_peer, (std::vector<Frame>{{IntercomChannelWifi, "first"}}));
            EXPECT_TRUE(events.empty());
        },
        link_board());
    EXPECT_CORE_PASSED(r);
}

// Before the first synchronisation senders wait for the slot: a bounded send gives up, an
// unbounded one goes out once the co-processor answers.
TEST(IntercomTx, SendsBeforeTheFirstSyncWaitForIt) {
    CoreResult r = run_firmware(
        [] {
            peer().set_sync_answers(false);
            Intercom* ic = start_link();
            // One attempt takes a whole sequence time (1000 ms) to fail.
            uint32_t start = tovu_get_tick();
            EXPECT_EQ(tx(ic, IntercomChannelMatter, "early", 1200), 0u);
            EXPECT_GE(tovu_get_tick() - start, 1200u);
            EXPECT_NE(log_text.find("[IntercomSrv] \033[0mInitial sync failed, retrying in 500 ms"),
                      std::string::npos)
                << log_text;
            peer().set_sync_answers(true);
            ASSERT_EQ(tx(ic, IntercomChannelMatter, "later", TovuWaitForever), 5u);
            EXPECT_TRUE(peer().linked());
            ASSERT_TRUE(within_ms(100, [] { return !at_peer.empty(); }));
            tovu_delay_ms(20);
            EXPECT_EQ(at_peer, (std::vector<Frame>{{IntercomChannelMatter, "later"}}));
        },
        link_board());
    EXPECT_CORE_PASSED(r);
}

// Flow control both ways: a peer that holds CTS for 3 ms after every frame, and a receive
// callback that keeps reception paused for 3 ms per frame (RTS holds the peer back meanwhile),
// lose nothing and raise nothing.
TEST(IntercomTx, FlowControlHoldsBothSidesBackWithoutLoss) {
    CoreResult r = run_firmware(
        [] {
            Intercom* ic = start_link();
            wait_linked(ic);
            peer().set_busy_time_ns(3'000'000);
            intercom_set_rx_callback(
                ic, IntercomChannelWifiData,
                [](const uint8_t* data, size_t size, void* context) {
                    mcu_record(data, size, context);
                    tovu_delay_ms(3);
                },
                reinterpret_cast<void*>(uintptr_t(IntercomChannelWifiData)));
            constexpr unsigned kFrames = 12;
            for (unsigned i = 0; i < kFrames; ++i) {
                peer().send(IntercomChannelWifiData, pattern(1019, i));
            }
            uint32_t start = tovu_get_tick();
            for (unsigned i = 0; i < kFrames; ++i) {
                ASSERT_EQ(tx(ic, IntercomChannelWifiData, pattern(1019, 50 + i), TovuWaitForever),
                          1019u);
            }
            ASSERT_TRUE(within_ms(
                1000, [] { return at_mcu.size() == kFrames && at_peer.size() == kFrames; }));
            // Held back by the peer: at least 3 ms per frame before the next could start.
            EXPECT_GE(tovu_get_tick() - start, 3u * (kFrames - 1));
            for (unsigned i = 0; i < kFrames; ++i) {
                EXPECT_EQ(at_mcu[i], (Frame{IntercomChannelWifiData, pattern(1019, i)})) << i;
                EXPECT_EQ(at_peer[i], (Frame{IntercomChannelWifiData, pattern(1019, 50 + i)})) << i;
            }
            EXPECT_EQ(dolv::sim::usart(dolv::sim::UsartPort::Usart1)->overruns(), 0u);
            EXPECT_TRUE(events.empty());
        },
        link_board());
    EXPECT_CORE_PASSED(r);
}

// ---- Receiving --------------------------------------------------------------------------------

// Valid frames reach their channel's callback, size 0 included; valid frames on channel 15 (no
// receiver there) and on numbers above 15 are dropped without error, and the link carries on.
TEST(IntercomRx, DeliveredAndDroppedFrames) {
    CoreResult r = run_firmware(
        [] {
            Intercom* ic = start_link();
            intercom_set_rx_callback(ic, IntercomChannelDebug, nullptr, nullptr);
            wait_linked(ic);
            std::string full = pattern(1019, 5);
            peer().send_raw(valid_frame(IntercomChannelWifi, full));
            peer().send_raw(valid_frame(IntercomChannelInput, ""));
            peer().send_raw(valid_frame(15, "reserved"));
            peer().send_raw(valid_frame(16, "beyond"));
            peer().send_raw(valid_frame(200, "far beyond"));
            peer().send_raw(valid_frame(IntercomChannelBle, "after"));
            ASSERT_TRUE(within_ms(1000, [] { return peer().queued() == 0; }));
            tovu_delay_ms(20);
            EXPECT_EQ(at_mcu, (std::vector<Frame>{{IntercomChannelWifi, full},
                                                  {IntercomChannelInput, ""},
                                                  {IntercomChannelBle, "after"}}));
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(log_text.find("Framing error"), std::string::npos) << log_text;
        },
        link_board());
    EXPECT_CORE_PASSED(r);
}

// An invalid frame is unrecoverable: the frame is dumped (only the bytes it claims, at most
// 1019), then the error is published and logged again and again.
TEST(IntercomRx, InvalidFrameRaisesTheFramingError) {
    struct Case {
        const char* name;
        coproc::RawFrame frame;
        std::string dump; // expected start of the dump
        size_t dumped_bytes;
    };
    // Size 1020 with a check that matches the 1023 bytes it claims to cover (the last of them is
    // the check's own low byte): a payload for which such a check exists.
    coproc::RawFrame oversize{};
    bool found = false;
    std::string h1020 = header(IntercomChannelCli, 1020);
    for (unsigned seed = 0; seed < 64 && !found; ++seed) {
        std::string big = pattern(1019, seed);
        for (unsigned check = 0; check < 0x10000 && !found; ++check) {
            if (reference_crc(h1020 + big + char(check & 0xFF)) == check) {
                oversize = raw_frame(IntercomChannelCli, 1020, big, uint16_t(check));
                found = true;
            }
        }
    }
    ASSERT_TRUE(found);
    coproc::RawFrame damaged =
        raw_frame(IntercomChannelStatusLights, 4, "\x01\x02\x03\x04", 0x1234);
    ASSERT_NE(reference_crc(header(3, 4) + "\x01\x02\x03\x04"), 0x1234);
    const Case cases[] = {
        {"size 1020", oversize, "chan : 4\r\nsize : 1020\r\ndata : \r\n", 1019},
        {"wrong check", damaged, "chan : 3\r\nsize : 4\r\ndata : \r\n01 02 03 04 \r\ncheck: 0x1234",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreResult r = run_firmware(
            [&c] {
                Intercom* ic = start_link();
                wait_linked(ic);
                peer().send_raw(c.frame);
                ASSERT_TRUE(within_ms(6000, [] { return events.size() >= 2; })) << log_text;
                for (const IntercomEvent& e : events) {
                    EXPECT_EQ(e.type, IntercomEventTypeError);
                    EXPECT_EQ(e.error, IntercomErrorFraming);
                }
                EXPECT_TRUE(at_mcu.empty());
                size_t at = log_text.find(c.dump);
                ASSERT_NE(at, std::string::npos) << log_text;
                size_t data = log_text.find("data : \r\n", at) + 9;
                size_t end = log_text.find("\r\ncheck: 0x", data);
                ASSERT_NE(end, std::string::npos);
                std::string bytes = log_text.substr(data, end - data);
                size_t tokens = 0, breaks = 0;
                for (size_t i = 0; i < bytes.size();) {
                    if (bytes.compare(i, 2, "\r\n") == 0) {
                        ++breaks;
                        EXPECT_EQ(tokens % 32, 0u) << "line break before byte " << tokens;
                        i += 2;
                    } else {
                        ++tokens;
                        i += 3;
                    }
                }
                EXPECT_EQ(tokens, c.dumped_bytes);
                EXPECT_EQ(breaks, (c.dumped_bytes - 1) / 32);
                size_t first = log_text.find("[IntercomSrv] \033[0mFraming error\r\n", end);
                ASSERT_NE(first, std::string::npos) << log_text;
                EXPECT_NE(log_text.find("Framing error\r\n", first + 1), std::string::npos)
                    << "repeated";
            },
            link_board());
        EXPECT_CORE_PASSED(r);
    }
}

// With error handling disabled a damaged frame only logs, and the next frame arrives.
TEST(IntercomRx, DisabledErrorHandlingOnlyLogs) {
    CoreResult r = run_firmware(
        [] {
            Intercom* ic = start_link();
            wait_linked(ic);
            intercom_error_handling_disable(ic);
            const uint8_t bad[] = {9, 9, 9};
            peer().send_damaged(IntercomChannelWifi, bad, sizeof(bad));
            peer().send_raw(valid_frame(IntercomChannelWifi, "next"));
            ASSERT_TRUE(within_ms(1000, [] { return !at_mcu.empty(); }));
            EXPECT_EQ(at_mcu, (std::vector<Frame>{{IntercomChannelWifi, "next"}}));
            EXPECT_NE(log_text.find("[IntercomSrv] \033[0mIntercom error in disabled state: 1\r\n"),
                      std::string::npos)
                << log_text;
            EXPECT_EQ(log_text.find("chan : "), std::string::npos) << "no dump while disabled";
            EXPECT_TRUE(events.empty());
        },
        link_board());
    EXPECT_CORE_PASSED(r);
}

// ---- Synchronisation and the watchdog ----------------------------------------------------------

// The co-processor asks for a re-synchronisation while frames flow both ways: the link stops,
// synchronises and carries on, and no frame is lost or damaged on either side.
TEST(IntercomSync, ResyncRequestedByThePeerDuringTraffic) {
    CoreResult r = run_firmware(
        [] {
            Intercom* ic = start_link();
            wait_linked(ic);
            constexpr unsigned kFrames = 30;
            for (unsigned i = 0; i < kFrames; ++i) {
                peer().send(IntercomChannelWifiData, pattern(900, i));
            }
            for (unsigned i = 0; i < kFrames; ++i) {
                if (i == 5) {
                    peer().request_resync();
                }
                ASSERT_EQ(tx(ic, IntercomChannelWifiData, pattern(1000, 100 + i), TovuWaitForever),
                          1000u);
            }
            ASSERT_TRUE(within_ms(
                2000, [] { return at_mcu.size() == kFrames && at_peer.size() == kFrames; }))
                << at_mcu.size() << " " << at_peer.size();
            for (unsigned i = 0; i < kFrames; ++i) {
                EXPECT_EQ(at_mcu[i], (Frame{IntercomChannelWifiData, pattern(900, i)})) << i;
                EXPECT_EQ(at_peer[i], (Frame{IntercomChannelWifiData, pattern(1000, 100 + i)}))
                    << i;
            }
            EXPECT_EQ(peer().stats().resync_requests, 1u);
            EXPECT_EQ(peer().stats().syncs, 2u);
            EXPECT_EQ(peer().stats().bad_frames, 0u);
            EXPECT_TRUE(events.empty());
        },
        link_board());
    EXPECT_CORE_PASSED(r);
}

// Pulses the co-processor's reset with its boot pin high (application) or low (boot loader), as
// the hardware layer's co-processor reset drives the two pins.
void reset_peer(bool boot_loader) {
    gpio_917_swo.port->BSRR = gpio_917_swo.pin;
    gpio_917_rst.port->BSRR = gpio_917_rst.pin;
    tovu_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    tovu_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    if (boot_loader) {
        gpio_917_swo.port->BRR = gpio_917_swo.pin;
    }
    gpio_917_rst.port->BRR = gpio_917_rst.pin;
    tovu_delay_ms(20);
    gpio_917_rst.port->BSRR = gpio_917_rst.pin;
    if (boot_loader) {
        tovu_delay_ms(150);
    }
    tovu_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
    tovu_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
}

// The co-processor restarts when its reset pin is pulsed: into its application, which asks for
// a re-synchronisation so that the link works again; or, with the boot pin low, into its boot
// loader, which stays silent on the link.
TEST(IntercomSync, PeerRestartsOnItsResetPin) {
    CoreResult r = run_firmware(
        [] {
            Intercom* ic = start_link();
            wait_linked(ic);
            reset_peer(false);
            EXPECT_EQ(peer().stats().restarts, 1u);
            ASSERT_TRUE(within_ms(1000, [] { return peer().stats().syncs == 2; }));
            ASSERT_EQ(tx(ic, IntercomChannelCli, "again", TovuWaitForever), 5u);
            tovu_delay_ms(200);
            peer().send(IntercomChannelCli, "back");
            ASSERT_TRUE(within_ms(1000, [] { return !at_mcu.empty() && !at_peer.empty(); }));
            EXPECT_EQ(at_peer, (std::vector<Frame>{{IntercomChannelCli, "again"}}));
            EXPECT_EQ(at_mcu, (std::vector<Frame>{{IntercomChannelCli, "back"}}));

            reset_peer(true);
            EXPECT_EQ(peer().stats().restarts, 2u);
            EXPECT_EQ(peer().state(), coproc::Coprocessor::State::BootLoader);
            ASSERT_EQ(tx(ic, IntercomChannelCli, "unheard", TovuWaitForever), 7u);
            tovu_delay_ms(500);
            EXPECT_EQ(peer().stats().resync_requests, 1u) << "only the application asks";
            EXPECT_EQ(at_peer.size(), 1u);
            EXPECT_TRUE(events.empty());
        },
        link_board());
    EXPECT_CORE_PASSED(r);
}

// A transfer the co-processor holds back for more than a second raises the transmit error.
TEST(IntercomSync, StallOfMoreThanASecondRaisesTheTransmitError) {
    CoreResult r = run_firmware(
        [] {
            Intercom* ic = start_link();
            wait_linked(ic);
            peer().stall(true);
            uint32_t start = tovu_get_tick();
            ASSERT_EQ(tx(ic, IntercomChannelStatusLights, "\x01\x02\x03\x04", TovuWaitForever), 4u);
            ASSERT_TRUE(within_ms(1500, [] { return !events.empty(); }));
            EXPECT_GE(tovu_get_tick() - start, 1000u);
            EXPECT_EQ(events[0].type, IntercomEventTypeError);
            EXPECT_EQ(events[0].error, IntercomErrorTransmit);
            EXPECT_NE(log_text.find("[IntercomSrv] \033[0mTX inhibited for too long\r\n"),
                      std::string::npos)
                << log_text;
        },
        link_board());
    EXPECT_CORE_PASSED(r);
}

// After a re-synchronisation failed while error handling was disabled (the co-processor was
// being flashed), enabling error handling brings the link back.
TEST(IntercomSync, LinkComesBackAfterAFailedResyncWhileDisabled) {
    CoreResult r = run_firmware(
        [] {
            Intercom* ic = start_link();
            wait_linked(ic);
            intercom_error_handling_disable(ic);
            peer().set_sync_answers(false);
            peer().request_resync();
            ASSERT_TRUE(within_ms(3000, [] {
                return log_text.find("Intercom error in disabled state: 0") != std::string::npos;
            })) << log_text;
            EXPECT_EQ(tx(ic, IntercomChannelCli, "lost", 100), 0u) << "the slot stays taken";
            peer().set_sync_answers(true);
            intercom_error_handling_enable(ic);
            ASSERT_EQ(tx(ic, IntercomChannelCli, "found", 3000), 5u);
            ASSERT_TRUE(within_ms(100, [] { return !at_peer.empty(); }));
            EXPECT_EQ(at_peer, (std::vector<Frame>{{IntercomChannelCli, "found"}}));
            EXPECT_TRUE(events.empty());
        },
        link_board());
    EXPECT_CORE_PASSED(r);
}

// ---- Contract violations ----------------------------------------------------------------------

TEST(Intercom, ContractViolationsHalt) {
    static Intercom* const fake = reinterpret_cast<Intercom*>(uintptr_t(0x1000));
    static const uint8_t byte = 0;
    static const dolv::test::HaltCase cases[] = {
        {"tx without instance", [] { intercom_tx(nullptr, IntercomChannelCli, &byte, 1, 0); },
         "tovu_check failed"},
        {"tx without data", [] { intercom_tx(fake, IntercomChannelCli, nullptr, 1, 0); },
         "tovu_check failed"},
        {"tx of nothing", [] { intercom_tx(fake, IntercomChannelCli, &byte, 0, 0); },
         "tovu_check failed"},
        {"callback on channel 16",
         [] { intercom_set_rx_callback(fake, IntercomChannelMax, mcu_record, nullptr); },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases);
}
