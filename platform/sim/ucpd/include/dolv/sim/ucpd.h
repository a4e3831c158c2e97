// The chip's UCPD1 peripheral (USB Type-C and Power Delivery PHY, sink side) and the cable behind
// it.
//
// Registers as the reference manual gives them (UCPD_TypeDef of chip/ucpd.h), declared through
// dolv/registers.h: CFG1's fields take writes only while UCPDEN = 0; CR, IMR, ICR and the
// transmit registers take writes only while UCPDEN = 1 (clearing UCPDEN returns them and the
// status to reset); SR, RX_ORDSET, RX_PAYSZ and RXDR are read-only; ICR clears SR flags by
// writing 1; TXSEND and TXHRST read back 0. Writes need the bus clock (APB1ENR2 UCPD1EN) and
// are lost while the peripheral is held in reset.
//
// Type-C: in sink mode (ANAMODE = 1) with a line's detector enabled (CCENABLE) and not switched
// off (CCxTCDIS), TYPEC_VSTATE_CCx shows the source's pull-up on that line, and a state that
// differs from the one last reported sets TYPECEVTx (so a change made while the detector was
// off is reported when it is switched on again).
//
// Receiving (PHYRXEN, on the line PHYCCSEL selects, of an ordered set RXORDSETEN takes):
// RXORDDET with RX_ORDSET, then each byte in RXDR with RXNE (and the RX DMA request while
// RXDMAEN), one byte time apart; a byte not read before the next is an overrun (RXOVR, the byte
// lost); at the end RX_PAYSZ and RXMSGEND, with RXERR for a bad CRC. A received Hard Reset sets
// RXHRSTDET. Transmitting: TXSEND with TXMODE 0 sends TX_ORDSET and TX_PAYSZ bytes written to
// TXDR on TXIS (the TX DMA request while TXDMAEN); TXMSGSENT at the end, TXUND and TXMSGABT
// when TXDR stays empty for a byte time, TXMSGDISC when the line is busy receiving (nothing
// sent). TXHRST sends a Hard Reset (HRSTSENT). The interrupt line (UCPD1) is a level: SR & IMR.
//
// Bytes take 33.3 us on the wire (300 kbit/s, 4b5b); a message also carries its preamble, ordered
// set and CRC (about 0.35 ms for a header alone).
//
// Host code, core context only.
#pragma once

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/irq_line.h"
#include "dolv/registers.h"

#include <cstdint>
#include <vector>

namespace dolv::sim {

// What is plugged into the USB-C port, as the PHY sees it.
class UcpdPartner {
public:
    virtual ~UcpdPartner() = default;
    // The sink sent a message on `line` (1 or 2): its TX_ORDSET code and payload (header and
    // data objects, without CRC), at the end of its time on the wire.
    virtual void ucpd_message(unsigned line, uint32_t ordered_set, const std::vector<uint8_t>& bytes) = 0;
    // The sink sent a Hard Reset.
    virtual void ucpd_hard_reset(unsigned line) = 0;
};

class Ucpd;

// Attaches the UCPD1 model (once per process; later calls return it).
Ucpd& attach_ucpd();
Ucpd* ucpd();

class Ucpd final : public chip::Peripheral {
public:
    static constexpr uint64_t kBytePs = 33'333'333; // one byte on the wire
    static constexpr uint64_t kFramePs = 12 * kBytePs; // preamble, ordered set, CRC, EOP

    Ucpd();
    ~Ucpd() override;
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;

    // ---- The cable side ----
    void set_partner(UcpdPartner* partner) { partner_ = partner; }
    // The pull-up the partner shows on a line (1 or 2): UCPD_TYPEC_VSTATE_* (0 none).
    void set_cc(unsigned line, unsigned vstate);
    unsigned cc(unsigned line) const { return line == 1 ? cc_[0] : cc_[1]; }
    // A message from the partner on `line`: RXORDSET type (UCPD_RXORDSET_SOP ...) and payload.
    // False when the sink's receiver does not take it (off, another line, not enabled for that
    // ordered set, or busy): then nothing reaches the firmware.
    bool deliver(unsigned line, unsigned ordered_set, const std::vector<uint8_t>& bytes,
                 bool bad_crc = false);
    bool deliver_hard_reset(unsigned line);
    // Whether a reception or transmission is on the wire now.
    bool busy() const { return rx_active_ || tx_active_; }

private:
    uint32_t& r(uint32_t at);
    bool clocked() const;
    bool enabled();
    void reset_runtime();
    void write_cr(uint32_t old, uint32_t now);
    void update_cc();
    void update_irq();
    void update_dma();
    void rx_next();
    void tx_request();
    void tx_byte_due();
    void tx_finish();

    chip::IrqLine* line_;
    chip::RegisterBank* bank_;
    UcpdPartner* partner_ = nullptr;
    unsigned cc_[2] = {0, 0};
    unsigned reported_[2] = {0, 0};
    // Reception
    bool rx_active_ = false;
    std::vector<uint8_t> rx_bytes_;
    size_t rx_pos_ = 0;
    bool rx_bad_crc_ = false;
    bool rxne_ = false;
    uint8_t rxdr_ = 0;
    cpu::EventId rx_event_ = 0;
    // Transmission
    bool tx_active_ = false;
    bool txis_ = false;
    std::vector<uint8_t> tx_bytes_;
    uint32_t tx_size_ = 0;
    uint32_t tx_ordset_ = 0;
    unsigned tx_line_ = 0;
    cpu::EventId tx_event_ = 0;
};

} // namespace dolv::sim
