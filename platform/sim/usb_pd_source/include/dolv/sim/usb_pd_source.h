// A USB Power Delivery source (a charger) behind the board's USB-C plug, on the UCPD model's
// cable side, supplying the power world.
//
// Plugged, it pulls up one CC line with the Rp of its Type-C current (0.5, 1.5 or 3 A) and
// supplies vSafe5V at that current. It offers its Source_Capabilities (the PDO list it was
// given: fixed, variable, battery and PPS entries) 250 ms after the attach or after its supply
// is back from a hard reset, and again every 150 ms until one is acknowledged (at most 50
// times). A hard reset (sent or received) ends the contract as the protocol says: 30 ms later
// (tPSHardReset) VBUS goes to vSafe0V, and 800 ms after that (tSrcRecover) it is back at
// vSafe5V at the Type-C current. A source with no objects is a plain Type-C source: it speaks no
// USB PD and takes no notice of a hard reset. Every message it sends waits 1.1 ms for its GoodCRC and is
// repeated (same message id) up to two more times (three for a revision 2.0 source), and every
// message it receives (but GoodCRC) gets its GoodCRC; a message received while it waits for a
// GoodCRC ends that wait (its own message is discarded, as the protocol layer does). A Request is checked as revision 3 says:
// an object position within the list, an operating current within the object's (and the
// maximum operating current too unless the sink marks a capability mismatch), a PPS voltage
// within the range and its current within the maximum; it is answered with Accept (then, after
// the transition time, the new supply to the power world and PS_RDY) or Reject.
//
// Faults: a source that never answers (pulls CC up but sends and acknowledges nothing), and
// GoodCRCs of the sink lost on the wire.
//
// Host code, core context only.
#pragma once

#include "dolv/sim/power_world.h"
#include "dolv/sim/ucpd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dolv::sim {

class UsbPdSource final : public UcpdPartner {
public:
    UsbPdSource(Ucpd& phy, PowerWorld& world);
    ~UsbPdSource() override;

    // Plugs the source in: `rp_ma` 500, 1500 or 3000; `pdos` at most 7; on CC `line`; the
    // USB PD revision it speaks (2 or 3).
    void plug(uint32_t rp_ma, std::vector<Pdo> pdos, unsigned line = 1, unsigned revision = 3);
    void plug(const UsbSource& source) { plug(source.rp_ma, source.pdos); }
    // Plugs the source the power world holds (a restored state), if one is plugged.
    void plug_from_world();
    void unplug();
    bool plugged() const { return plugged_; }

    void set_silent(bool silent) { silent_ = silent; }
    // Sends a Hard Reset to the sink (and starts over at 5 V as after one received).
    void hard_reset();
    // Sends a control message (Ping 5, Reject 4, Soft_Reset 13, ...) to the sink.
    void send_control(unsigned type);
    // `n` GoodCRCs of the sink are lost on the wire, after `after` more have come through.
    void lose_goodcrcs(unsigned n, unsigned after = 0) {
        lose_goodcrcs_ = n;
        pass_goodcrcs_ = after;
    }

    // What it supplies now.
    uint32_t supplied_mv() const { return supply_mv_; }
    uint32_t supplied_ma() const { return supply_ma_; }
    // What happened, one line each ("tx Source_Capabilities id 0", "rx Request 0x...",
    // "retry ...", "hard reset", "accept ..." ...).
    const std::vector<std::string>& log() const { return log_; }
    unsigned hard_resets() const { return hard_resets_; }
    unsigned goodcrcs_received() const { return goodcrcs_; }
    unsigned repeats() const { return repeats_; }

    void ucpd_message(unsigned line, uint32_t ordered_set, const std::vector<uint8_t>& bytes) override;
    void ucpd_hard_reset(unsigned line) override;

private:
    enum class Next : uint8_t { None, AfterAccept, AfterPsRdy };
    void supply(uint32_t mv, uint32_t ma);
    void schedule_caps(uint64_t delay_ps);
    void start_over(); // after a hard reset: vSafe0V, then vSafe5V and the capabilities
    void send(unsigned type, const std::vector<uint32_t>& objects, Next next);
    void transmit();
    void goodcrc_timeout();
    void acknowledge(uint8_t id);
    void handle_request(uint32_t rdo);
    void note(const std::string& line) { log_.push_back(line); }
    void cancel_all();

    Ucpd& phy_;
    PowerWorld& world_;
    bool plugged_ = false;
    unsigned line_ = 1;
    unsigned revision_ = 3;
    uint32_t rp_ma_ = 500;
    std::vector<Pdo> pdos_;
    bool silent_ = false;
    unsigned lose_goodcrcs_ = 0;
    unsigned pass_goodcrcs_ = 0;
    uint32_t supply_mv_ = 0, supply_ma_ = 0;
    // The message awaiting its GoodCRC.
    bool pending_ = false;
    std::vector<uint8_t> pending_bytes_;
    unsigned pending_type_ = 0;
    unsigned tries_ = 0;
    Next next_ = Next::None;
    uint8_t tx_id_ = 0;
    int last_rx_id_ = -1;
    unsigned caps_sent_ = 0;
    bool caps_acked_ = false;
    uint32_t contract_mv_ = 0, contract_ma_ = 0;
    cpu::EventId caps_event_ = 0, wait_event_ = 0, step_event_ = 0, vbus_event_ = 0;
    std::vector<std::string> log_;
    unsigned hard_resets_ = 0, goodcrcs_ = 0, repeats_ = 0;
};

} // namespace dolv::sim
