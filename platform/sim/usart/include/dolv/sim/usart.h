// The chip's USART/UART peripherals and the serial line behind each of them.
//
// One model per port, behind the port's register block (USART_TypeDef of chip/usart.h), its
// registers declared as the reference manual gives them (dolv/registers.h): the frame format,
// oversampling, FIFO mode and driver-enable timing in CR1, CR2 but for the auto-baud bits, CR3's
// flow control, one-bit sampling, overrun, DMA-on-error and half-duplex bits, BRR and PRESC take
// writes only while UE = 0 (ABRMOD also not while ABREN is set); ISR and RDR are read-only, ICR
// clears flags by writing 1 and RQR requests by writing 1 (both read 0); reserved bits read 0.
// - transmit and receive FIFOs of 8 frames (FIFOEN) or a single data register, with their flags,
//   thresholds and flush requests;
// - line timing on the emulated core's timeline: a frame takes (start + word + stop bits) / baud,
//   the baud rate coming from BRR, PRESC, OVER8 and the kernel clock that the clock controller
//   selects for the port (RCC CCIPR1/CCIPR2 and the bus prescalers);
// - RTS (asserted while the receiver has room) and CTS (the transmitter starts no new frame while
//   the peer holds it), with CTSIF;
// - line errors on received frames (parity, framing, noise), overrun when a frame arrives with the
//   FIFO and the shift register full, and a framing error when the peer's rate is off by more
//   than the receiver tolerates;
// - automatic baud-rate detection (ABREN, the four ABRMOD modes) against the peer's own rate;
// - the level-sensitive interrupt line and the DMA request lines of the port
// (dolv/sim/dma_request.h).
//
// The port works only while its bus clock is on and it is out of reset (RCC APBxENR / APBxRSTR):
// otherwise reads give 0 and writes are ignored, and a reset returns every register to its reset
// value.
//
// The host side (tests, the console, a peer model) sees the far end of the line: what the
// firmware transmitted, bytes to send to the receiver, the CTS input and the RTS output. Core
// context only; host threads go through dolv::cpu::post.
#pragma once

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/registers.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dolv::sim {

enum class UsartPort : unsigned { Usart1 = 0, Usart2, Usart3, Uart4, Uart5, Usart6 };
constexpr unsigned kUsartPorts = 6;

// Errors a received frame can carry (bits of `errors` in feed()).
enum UsartLineError : unsigned {
    kUsartParityError = 1u << 0,  // the parity bit does not match
    kUsartFramingError = 1u << 1, // no stop bit where one was due
    kUsartNoise = 1u << 2,        // the receiver's samples of a bit disagreed
};

// A frame as it left the transmitter.
struct UsartTxFrame {
    uint16_t data;   // the data bits (7, 8 or 9 of them; without the parity bit)
    uint64_t end_ps; // core time at which its last stop bit ended
};

class Usart final : public chip::Peripheral {
public:
    explicit Usart(UsartPort port);
    ~Usart() override;

    UsartPort port() const { return port_; }
    const char* port_name() const;
    int irq() const;                 // the interrupt line (USART1_IRQn, ...)
    unsigned tx_dma_request() const; // GPDMA request numbers
    unsigned rx_dma_request() const;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;

    // Returns every register to its reset value and drops everything in flight (what a pulse of
    // the port's reset bit does; also done when an access finds the port held in reset).
    void reset();

    // ---- What the port's settings give (0 while they give nothing usable) ----
    uint32_t kernel_clock_hz() const;
    uint32_t baud_rate() const;     // rounded to the nearest integer
    uint64_t frame_time_ps() const; // one frame at the current settings
    unsigned word_bits() const;     // 7, 8 or 9 (parity included)
    bool parity_enabled() const;
    bool fifo_mode() const;
    // Overrides the kernel clock (0 goes back to the clock controller's selection).
    void set_kernel_clock_hz(uint32_t hz) { kernel_clock_override_ = hz; }

    // ---- The far end of the transmit line ----
    // Called for every frame as its stop bit ends (the data bits).
    void set_tx_sink(std::function<void(uint8_t byte)> sink) { tx_sink_ = std::move(sink); }
    const std::function<void(uint8_t byte)>& tx_sink() const { return tx_sink_; }
    // Frames sent since the last take (kept while the log is on, which it is by default).
    const std::vector<UsartTxFrame>& tx_frames() const { return tx_log_; }
    std::string transmitted() const;
    std::string take_transmitted();
    void set_tx_log(bool on);
    // Delivers at once the frames still waiting to leave (the one on the wire and the FIFO), as
    // the port would send them after the core stopped: run when the process ends, so the last
    // bytes of a crash report still reach the far end. A held CTS keeps them back.
    void drain();

    // ---- The far end of the receive line ----
    // Queues bytes for the peer to send, back to back from now on (after what is queued), each
    // taking one frame at the peer's rate. `errors` (UsartLineError bits) marks every byte of
    // this call. A byte that arrives while the receiver is off is lost.
    void feed(std::string_view bytes, unsigned errors = 0);
    void feed_byte(uint8_t byte, unsigned errors = 0) {
        feed(std::string_view(reinterpret_cast<const char*>(&byte), 1), errors);
    }
    size_t feed_pending() const { return rx_queue_.size() + (rx_line_busy_ ? 1 : 0); }
    // Frames the receiver can take now without losing one: its FIFO's free places less what is
    // already on the line or queued (0 while the receiver is off). A peer that waits for room, as
    // the console's host side does, sends no more than this.
    size_t rx_room() const;
    uint64_t lost_bytes() const { return lost_bytes_; } // arrived while the receiver was off
    uint64_t overruns() const { return overruns_; }     // arrived with no room
    // The peer's rate: 0 (the default) follows the port's rate; otherwise the peer sends at
    // this rate whatever the port is set to (auto-baud detection measures it).
    void set_peer_baud(uint32_t baud) { peer_baud_ = baud; }
    // Whether the peer's transmitter honours our RTS (only while RTSE is on). Default true.
    void set_peer_flow_control(bool honours_rts) { peer_honours_rts_ = honours_rts; }

    // ---- Modem lines ----
    // The peer's RTS wired to our CTS input: true = clear to send (nCTS low). Default true.
    void set_cts(bool clear_to_send);
    bool cts() const { return cts_; }
    // Our RTS output: true = asserted (nRTS low: the receiver has room). False while RTSE is off.
    bool rts() const;

private:
    struct RxEntry {
        uint16_t data;
        unsigned errors;
    };

    bool clocked() const; // bus clock on and out of reset
    bool held_in_reset() const;
    uint32_t isr() const;
    unsigned fifo_depth() const { return fifo_mode() ? 8u : 1u; }
    unsigned half_stop_bits() const;
    uint64_t frame_time_ps_at(uint32_t baud) const;
    double exact_baud() const;

    void write_cr1(uint32_t old);
    void write_cr2(uint32_t old);
    void write_request(uint32_t value);
    void write_clear(uint32_t value);
    void write_tdr(uint32_t value);
    uint32_t read_rdr();

    void disable(); // UE cleared: discard operations, reset the status flags
    void tx_kick(uint64_t start_ps = 0);
    void tx_done();
    void rx_kick(uint64_t start_ps = 0);
    void rx_arrive();
    void rx_take_hold();
    void head_errors_to_flags();
    void auto_baud(uint16_t data, uint32_t peer_baud);

    void update(); // interrupt line, DMA requests, RTS, the transmitter and the peer
    void apply_outputs();

    UsartPort port_;
    chip::RegisterBank regs_;
    // The registers the line logic reads (the bank's stored values).
    uint32_t &cr1_, &cr2_, &cr3_, &brr_, &presc_;
    // Status flags kept by the model (the FIFO-derived ones are computed in isr()).
    uint32_t flags_ = 0;
    uint32_t rdr_last_ = 0;

    std::deque<uint16_t> tx_fifo_;
    bool tx_shifting_ = false;
    uint16_t tx_shift_ = 0;
    cpu::EventId tx_event_ = 0;
    uint64_t tx_end_ps_ = 0;

    std::deque<RxEntry> rx_fifo_;
    bool rx_hold_valid_ = false; // a frame waiting in the shift register (FIFO full)
    RxEntry rx_hold_{};
    bool abr_armed_ = false;

    struct PeerByte {
        uint8_t data;
        unsigned errors;
    };
    std::deque<PeerByte> rx_queue_;
    bool rx_line_busy_ = false;
    PeerByte rx_line_{};
    uint32_t rx_line_baud_ = 0;
    cpu::EventId rx_event_ = 0;
    uint64_t rx_end_ps_ = 0;
    uint32_t peer_baud_ = 0;
    bool peer_honours_rts_ = true;
    uint64_t lost_bytes_ = 0;
    uint64_t overruns_ = 0;

    bool cts_ = true;
    uint32_t kernel_clock_override_ = 0;

    std::function<void(uint8_t)> tx_sink_;
    std::vector<UsartTxFrame> tx_log_;
    bool tx_log_on_ = true;

    bool updating_ = false;
    bool update_again_ = false;
    bool irq_level_ = false;
};

// The port's model, created on first use and kept for the life of the process (one call attaches
// it to a fresh board). Core context only.
Usart& attach_usart(UsartPort port);
// The attached model, or null.
Usart* usart(UsartPort port);

} // namespace dolv::sim
