// The Wi-Fi/Bluetooth co-processor as a peer on the board: the far end of USART1 (the framed
// link), of its interrupt line (PC6), of its reset pin (PA4) and of its boot pin (PC7).
//
// Link: after a low pulse on its interrupt line the co-processor echoes each synchronisation
// leader it receives (0x55, then 0xAA, which ends the synchronisation); it then exchanges
// 1024-byte frames (channel byte, 16-bit little-endian size, 1019 payload bytes, CRC-16 check
// with polynomial 0x0007 over the header and the valid payload) in both directions. It asks for a
// re-synchronisation by pulling its interrupt line low, between two of its own frames, and then
// echoes the leaders again. It holds CTS (the port's RTS input on its side) while it is busy
// with a received frame, and for as long as it is told to stall. Its own frames leave back to
// back while the port's RTS lets them.
//
// After a link comes up it waits 150 ms before it sends anything: the microcontroller flushes
// its receiver and waits 100 ms before it re-arms its reception.
//
// Reset: while the reset pin is low the co-processor is held (nothing is sent or answered, what
// was queued is dropped). On release it starts its boot loader when the boot pin is low, else
// its application, which after 50 ms asks for a re-synchronisation. Out of power-up it waits for
// the synchronisation pulse.
//
// Channels: each channel's behaviour is a ChannelHandler (one small module per channel, see
// platform/coproc/channels/); frames on a channel without a handler are counted and dropped.
//
// Host code, core context only (host threads go through dolv::cpu::post).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace dolv::coproc {

constexpr size_t kFrameSize = 1024;
constexpr size_t kFrameDataMax = 1019;
constexpr unsigned kChannels = 16;
constexpr uint8_t kLeaderFirst = 0x55;
constexpr uint8_t kLeaderLast = 0xAA;

using RawFrame = std::array<uint8_t, kFrameSize>;

// The frame check over `size` bytes (computed bit by bit).
uint16_t crc16(const uint8_t* data, size_t size);

// A frame with its header and check; `size` above 1019 is cut to 1019.
RawFrame encode_frame(uint8_t channel, const uint8_t* data, size_t size);

// Whether a raw frame is valid: size below 1020 and a matching check.
bool frame_is_valid(const RawFrame& frame);
inline uint16_t frame_size(const RawFrame& f) {
    return uint16_t(f[1] | (f[2] << 8));
}

class Coprocessor;

// The co-processor's behaviour on one channel.
class ChannelHandler {
public:
    virtual ~ChannelHandler() = default;
    // A valid frame from the microcontroller on this channel.
    virtual void on_frame(Coprocessor& peer, const uint8_t* data, size_t size) = 0;
    // The co-processor restarted (reset pin): forget what the channel was doing.
    virtual void on_restart(Coprocessor& /*peer*/) {}
    // The link came up (after every synchronisation).
    virtual void on_linked(Coprocessor& /*peer*/) {}
};

class Coprocessor {
public:
    enum class State {
        Held,        // reset pin low
        WaitingSync, // application running, link not synchronised, no request made
        Syncing,     // answering leaders (after the pulse, or after asking for it)
        Linked,      // exchanging frames
        BootLoader,  // started with the boot pin low: silent on the link
    };

    struct Stats {
        uint64_t frames_in = 0;  // valid frames received
        uint64_t bad_frames = 0; // invalid frames received
        uint64_t unhandled = 0;  // valid frames on a channel without handler
        uint64_t frames_out = 0; // frames handed to the line
        uint64_t syncs = 0;      // synchronisations completed
        uint64_t resync_requests = 0;
        uint64_t restarts = 0;
    };

    Coprocessor();
    Coprocessor(const Coprocessor&) = delete;
    Coprocessor& operator=(const Coprocessor&) = delete;

    State state() const { return state_; }
    bool linked() const { return state_ == State::Linked; }
    const Stats& stats() const { return stats_; }

    // ---- Channels ----
    void set_handler(uint8_t channel, std::unique_ptr<ChannelHandler> handler);
    ChannelHandler* handler(uint8_t channel) const;

    // ---- Sending to the microcontroller ----
    // Queues one frame (at most 1019 bytes: false and nothing queued when larger).
    bool send(uint8_t channel, const uint8_t* data, size_t size);
    bool send(uint8_t channel, std::string_view data) {
        return send(channel, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    }
    // Queues 1024 bytes as they are (any header and check). At most 16384 frames wait: more
    // stops the simulation with a message.
    void send_raw(const RawFrame& frame);
    // Queues a frame whose check does not match its contents.
    void send_damaged(uint8_t channel, const uint8_t* data, size_t size);
    size_t queued() const { return out_queue_.size(); }

    // ---- Link control ----
    // Asks for a re-synchronisation (once its frame on the line has left).
    void request_resync();
    // Restarts at once, as a pulse on its reset pin would: into its boot loader (as with its
    // boot pin held low) or into its application (as with it high), which asks for a
    // re-synchronisation once booted. False, and nothing done, while the microcontroller
    // holds it in reset.
    bool restart_now(bool into_boot_loader);
    // Holds CTS (stalls the microcontroller's transmitter) until stall(false).
    void stall(bool on);
    // Holds CTS for this long after each received frame (0: never).
    void set_busy_time_ns(uint64_t ns) { busy_ns_ = ns; }
    // Whether it echoes synchronisation leaders (false: the microcontroller's attempts fail).
    void set_sync_answers(bool on) { answers_sync_ = on; }

    // The last frames received from the microcontroller as they came (valid or not), oldest
    // first; at most kRawLogFrames are kept.
    static constexpr size_t kRawLogFrames = 64;
    const std::deque<RawFrame>& raw_frames() const { return raw_log_; }

private:
    void on_line_byte(uint8_t byte);
    void on_frame_complete();
    void on_irq_level(bool level);
    void on_reset_level(bool level);
    void enter_sync();
    void link_up();
    void hold();
    // How a restart chooses what runs: as the boot pin says, or as the bench forces it.
    enum class Start { ByBootPin, BootLoader, Application };
    void restart(Start start = Start::ByBootPin);
    void start_resync_request();
    void pump();
    void schedule_pump(uint64_t delay_ns);
    void update_cts();
    uint64_t byte_time_ns() const;
    template <class F>
    void later(uint64_t delay_ns, F fn);

    State state_ = State::WaitingSync;
    Stats stats_;
    std::unique_ptr<ChannelHandler> handlers_[kChannels];
    std::vector<uint8_t> rx_buf_;
    std::deque<RawFrame> out_queue_;
    std::deque<RawFrame> raw_log_;
    bool resync_wanted_ = false;
    bool driving_line_ = false;
    bool stalled_ = false;
    bool answers_sync_ = true;
    uint64_t busy_ns_ = 0;
    uint64_t busy_until_ps_ = 0;
    uint64_t quiet_until_ps_ = 0;
    uint64_t pump_at_ps_ = 0; // time of the scheduled pump, 0 when none
    uint64_t generation_ = 0; // bumped by a reset: work scheduled before it is dropped

    struct Pins;
    std::unique_ptr<Pins> pins_;
    friend Coprocessor& attach_coprocessor();
};

// Attaches the co-processor (and the USART1 model) to the board, once per process; later calls
// return the same peer. Attach the system models first.
Coprocessor& attach_coprocessor();
// The attached co-processor, or null.
Coprocessor* coprocessor();

} // namespace dolv::coproc
