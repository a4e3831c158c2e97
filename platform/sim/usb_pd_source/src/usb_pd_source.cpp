/*
 * Plays the charger's side of USB Power Delivery as a chain of timed events on the simulated
 * clock. Outgoing messages other than GoodCRC go through send and transmit, which keep one message
 * pending until ucpd_message sees its GoodCRC or goodcrc_timeout gives up. That GoodCRC drives the
 * next step: capabilities stop being repeated, or an accepted contract reaches the power world and
 * PS_RDY follows. Plugging, unplugging and hard resets first call cancel_all, so that no step of
 * the earlier exchange runs on into the new state.
 */
#include "dolv/sim/usb_pd_source.h"

#include "stm32u5xx.h"

#include <cstdio>

namespace dolv::sim {

namespace {

// Message types (the header's low five bits).
constexpr unsigned kGoodCrc = 1, kAccept = 3, kReject = 4, kPsRdy = 6, kGetSourceCap = 7,
                   kSoftReset = 13; // control
constexpr unsigned kSourceCapabilities = 1, kRequest = 2;    // data

// Delays are in picoseconds, the unit of cpu::now_ps, so the 1.1 ms of kReceive is 1,100,000,000.
constexpr uint64_t kUs = 1'000'000; // picoseconds
constexpr uint64_t kMs = 1000 * kUs;
constexpr uint64_t kFirstCaps = 250 * kMs;    // after attach or hard reset (tFirstSourceCap)
constexpr uint64_t kCapsPeriod = 150 * kMs;   // tTypeCSendSourceCap
constexpr unsigned kCapsCount = 50;           // nCapsCount
constexpr uint64_t kReceive = 1100 * kUs;     // tReceive: waiting for GoodCRC
constexpr uint64_t kGoodCrcTurn = 100 * kUs;  // the source's own GoodCRC after a message
constexpr uint64_t kSenderResponse = 5 * kMs; // the answer to a Request
constexpr uint64_t kTransition = 30 * kMs;    // tSrcTransition: Accept to PS_RDY
constexpr uint64_t kPsHardReset = 30 * kMs;   // tPSHardReset: hard reset to vSafe0V
constexpr uint64_t kSrcRecover = 800 * kMs;   // tSrcRecover: vSafe0V to vSafe5V again

// Control and data messages number their types separately, so data chooses the table: 4 is
// Sink_Capabilities with objects and Reject without.
const char* name(unsigned type, bool data) {
    if (data) {
        switch (type) {
            case 1: return "Source_Capabilities";
            case 2: return "Request";
            case 4: return "Sink_Capabilities";
            default: return "data";
        }
    }
    switch (type) {
        case 1: return "GoodCRC";
        case 3: return "Accept";
        case 4: return "Reject";
        case 5: return "Ping";
        case 6: return "PS_RDY";
        case 8: return "Get_Sink_Cap";
        case 13: return "Soft_Reset";
        case 16: return "Not_Supported";
        default: return "control";
    }
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

} // namespace

// Registers itself for the callbacks of the phy. Both references are kept, so the phy and the
// world must outlive the source.
UsbPdSource::UsbPdSource(Ucpd& phy, PowerWorld& world) : phy_(phy), world_(world) {
    phy_.set_partner(this);
}

UsbPdSource::~UsbPdSource() {
    cancel_all();
    phy_.set_partner(nullptr);
}

// Clearing pending_ matters as much as the events: a GoodCRC that still arrives for the dropped
// message is then only noted as unexpected.
void UsbPdSource::cancel_all() {
    cpu::cancel(caps_event_);
    cpu::cancel(wait_event_);
    cpu::cancel(step_event_);
    cpu::cancel(vbus_event_);
    caps_event_ = wait_event_ = step_event_ = vbus_event_ = 0;
    pending_ = false;
}

void UsbPdSource::supply(uint32_t mv, uint32_t ma) {
    supply_mv_ = mv;
    supply_ma_ = ma;
    world_.set_usb_supply(mv, ma);
}

void UsbPdSource::plug_from_world() {
    if (world_.usb_plugged()) {
        plug(world_.usb_source());
    }
}

// Shared by hard resets sent and received. Counted from the reset, VBUS drops at 30 ms, returns at
// 830 ms, and the capabilities go out at 1080 ms. A second reset in between cancels the sequence
// and starts it again.
void UsbPdSource::start_over() {
    cancel_all();
    tx_id_ = 0;
    // No message id equals -1, so the first message after a reset is taken as new even when its id
    // is 0.
    last_rx_id_ = -1;
    caps_sent_ = 0;
    caps_acked_ = false;
    vbus_event_ = cpu::at(cpu::now_ps() + kPsHardReset, [this] {
        supply(0, 0);
        note("vbus off");
        // The same member holds both steps in turn, so cancel_all can stop the sequence in either
        // phase.
        vbus_event_ = cpu::at(cpu::now_ps() + kSrcRecover, [this] {
            vbus_event_ = 0;
            supply(5000, rp_ma_);
            note("vbus on");
            if (!pdos_.empty()) {
                schedule_caps(kFirstCaps);
            }
        });
    });
}

void UsbPdSource::plug(uint32_t rp_ma, std::vector<Pdo> pdos, unsigned line, unsigned revision) {
    cancel_all();
    // Rounded down to a Type-C step, with 500 as the floor: 2000 becomes 1500 and 400 becomes 500.
    rp_ma_ = rp_ma >= 3000 ? 3000 : rp_ma >= 1500 ? 1500 : 500;
    pdos_ = std::move(pdos);
    // The object count has three bits in the message header, so seven is the most that can be
    // sent.
    if (pdos_.size() > 7) {
        pdos_.resize(7);
    }
    line_ = line == 2 ? 2 : 1;
    revision_ = revision == 2 ? 2 : 3;
    plugged_ = true;
    tx_id_ = 0;
    last_rx_id_ = -1;
    world_.plug_source(UsbSource{rp_ma_, pdos_});
    supply_mv_ = 5000;
    supply_ma_ = rp_ma_;
    // A stronger Rp gives a higher voltage on CC, which is how the sink reads the current on
    // offer.
    unsigned level = rp_ma_ == 3000 ? UCPD_TYPEC_VSTATE_HIGHEST
                     : rp_ma_ == 1500 ? UCPD_TYPEC_VSTATE_HIGH
                                      : UCPD_TYPEC_VSTATE_LOW;
    phy_.set_cc(line_, level);
    // 3 - line_ is the other CC line. It stays at the lowest level, so the sink can tell which way
    // round the plug is.
    phy_.set_cc(3 - line_, UCPD_TYPEC_VSTATE_LOWEST);
    note("attach");
    if (!pdos_.empty() && cpu::is_running()) { // restored before the core runs: the sink's
                                               // hard reset at its start brings them
        caps_sent_ = 0;
        caps_acked_ = false;
        schedule_caps(kFirstCaps);
    }
}

void UsbPdSource::unplug() {
    cancel_all();
    plugged_ = false;
    phy_.set_cc(1, UCPD_TYPEC_VSTATE_LOWEST);
    phy_.set_cc(2, UCPD_TYPEC_VSTATE_LOWEST);
    supply_mv_ = supply_ma_ = 0;
    world_.unplug_usb();
    note("detach");
}

// Replaces a capabilities event that is still waiting. The conditions are checked when the event
// fires, so an acknowledgement or set_silent in the meantime stops it. Repeating is left to
// goodcrc_timeout, which calls this again when a try has failed.
void UsbPdSource::schedule_caps(uint64_t delay_ps) {
    cpu::cancel(caps_event_);
    caps_event_ = cpu::at(cpu::now_ps() + delay_ps, [this] {
        caps_event_ = 0;
        if (!plugged_ || silent_ || caps_acked_ || caps_sent_ >= kCapsCount) {
            return;
        }
        ++caps_sent_;
        std::vector<uint32_t> objects;
        for (const Pdo& p : pdos_) {
            objects.push_back(p.encode());
        }
        send(kSourceCapabilities, objects, Next::None);
    });
}

// Builds the message, low byte first, and starts its first try. Source_Capabilities at revision 3
// with id 0 and one object has the header 0x11A1, sent as A1 11. One message is held at a time: a
// new call takes the place of a pending one.
void UsbPdSource::send(unsigned type, const std::vector<uint32_t>& objects, Next next) {
    uint16_t header = uint16_t((type & 0x1Fu) | 1u << 5 /* DFP */ |
                               (revision_ == 3 ? 2u : 1u) << 6 | 1u << 8 /* source */ |
                               (tx_id_ & 7u) << 9 | (objects.size() & 7u) << 12);
    pending_bytes_ = {uint8_t(header), uint8_t(header >> 8)};
    for (uint32_t o : objects) {
        for (int i = 0; i < 4; ++i) {
            pending_bytes_.push_back(uint8_t(o >> (8 * i)));
        }
    }
    // Bit 8 marks a data message, because the bare type is ambiguous: 1 is both GoodCRC and
    // Source_Capabilities, and the latter is kept as 0x101.
    pending_type_ = objects.empty() ? type : type | 0x100u;
    pending_ = true;
    tries_ = 0;
    next_ = next;
    note(std::string("tx ") + name(type, !objects.empty()) + " id " + std::to_string(tx_id_));
    transmit();
}

// Sends the stored bytes unchanged, so a repeat carries the same id and the sink can recognise it.
// The wait begins after the time the frame takes on the wire; otherwise a long message would use
// up part of its 1.1 ms.
void UsbPdSource::transmit() {
    ++tries_;
    phy_.deliver(line_, UCPD_RXORDSET_SOP, pending_bytes_);
    uint64_t on_wire = Ucpd::kFramePs + pending_bytes_.size() * Ucpd::kBytePs;
    cpu::cancel(wait_event_);
    wait_event_ = cpu::at(cpu::now_ps() + on_wire + kReceive, [this] {
        wait_event_ = 0;
        goodcrc_timeout();
    });
}

void UsbPdSource::goodcrc_timeout() {
    if (!pending_) {
        return;
    }
    unsigned retries = revision_ == 3 ? 2 : 3; // nRetryCount
    // tries_ already counts the first sending, so revision 3 sends three times in all and revision
    // 2 four times.
    if (tries_ <= retries) {
        ++repeats_;
        note("retry id " + std::to_string(tx_id_));
        transmit();
        return;
    }
    pending_ = false;
    note("no GoodCRC");
    // Only capabilities are tried again later, 150 ms after the last try ran out; another message
    // is dropped here. The id is not advanced, as it was never acknowledged.
    if ((pending_type_ & 0x1FFu) == (0x100u | kSourceCapabilities)) {
        schedule_caps(kCapsPeriod);
    }
}

void UsbPdSource::acknowledge(uint8_t id) {
    // A GoodCRC of the source's own carries the id of the message it acknowledges.
    uint16_t header = uint16_t(kGoodCrc | 1u << 5 | (revision_ == 3 ? 2u : 1u) << 6 | 1u << 8 |
                               (id & 7u) << 9);
    std::vector<uint8_t> bytes = {uint8_t(header), uint8_t(header >> 8)};
    // Delivered directly and not through send, since a GoodCRC gets no answer and must not disturb
    // a pending message. plugged_ is checked when the turn is over because the source may have
    // been unplugged meanwhile.
    cpu::at(cpu::now_ps() + kGoodCrcTurn, [this, bytes] {
        if (plugged_) {
            phy_.deliver(line_, UCPD_RXORDSET_SOP, bytes);
        }
    });
}

// Handles GoodCRC first and apart, as it must not be acknowledged itself. Any other well-formed
// message is acknowledged before the check for repeats, so a sink that missed the first GoodCRC
// gets another.
void UsbPdSource::ucpd_message(unsigned line, uint32_t ordered_set,
                               const std::vector<uint8_t>& bytes) {
    if (!plugged_ || silent_ || line != line_ || ordered_set != UCPD_TX_ORDSET_SOP ||
        bytes.size() < 2) {
        return;
    }
    uint16_t header = uint16_t(bytes[0] | bytes[1] << 8);
    unsigned type = header & 0x1Fu;
    unsigned count = (header >> 12) & 7u;
    uint8_t id = uint8_t((header >> 9) & 7u);
    // A sink sends with both the source bit and the DFP bit clear.
    bool from_sink = !(header & (1u << 8)) && !(header & (1u << 5));
    // Two header bytes and four for each object: a Request with one object must be exactly 6 bytes
    // long.
    if (!from_sink || bytes.size() != 2 + 4 * count) {
        note("rx malformed");
        return;
    }
    if (count == 0 && type == kGoodCrc) {
        // Messages to let through are counted off first: lose_goodcrcs(1, 2) passes two and loses
        // the third. A lost one leaves the message pending, so its timeout leads to a repeat.
        if (pass_goodcrcs_ > 0) {
            --pass_goodcrcs_;
        } else if (lose_goodcrcs_ > 0) {
            --lose_goodcrcs_;
            note("GoodCRC lost");
            return;
        }
        ++goodcrcs_;
        if (!pending_ || id != tx_id_) {
            note("rx GoodCRC id " + std::to_string(id) + " unexpected (" +
                 hex(uint32_t(bytes[0] | bytes[1] << 8)) + ")");
            return;
        }
        pending_ = false;
        cpu::cancel(wait_event_);
        wait_event_ = 0;
        // Ids have three bits, so 7 is followed by 0.
        tx_id_ = uint8_t((tx_id_ + 1) & 7u);
        if ((pending_type_ & 0x1FFu) == (0x100u | kSourceCapabilities)) {
            caps_acked_ = true;
        }
        if (next_ == Next::AfterAccept) {
            next_ = Next::None;
            // The new supply starts only once the sink has acknowledged the Accept, and it is set
            // before PS_RDY, which tells the sink that it is there.
            step_event_ = cpu::at(cpu::now_ps() + kTransition, [this] {
                step_event_ = 0;
                supply(contract_mv_, contract_ma_);
                send(kPsRdy, {}, Next::AfterPsRdy);
            });
        }
        return;
    }
    acknowledge(id);
    if (pending_) {
        pending_ = false; // a message came in while waiting for GoodCRC: ours is discarded
        cpu::cancel(wait_event_);
        wait_event_ = 0;
        note("discard id " + std::to_string(tx_id_));
        tx_id_ = uint8_t((tx_id_ + 1) & 7u); // the discarded message's id is used up
    }
    if (int(id) == last_rx_id_ && !(count == 0 && type == kSoftReset)) {
        note("rx repeat id " + std::to_string(id));
        return; // already taken: acknowledged again, not handled twice
    }
    last_rx_id_ = id;
    // Objects arrive low byte first: 2C B1 04 13 is 0x1304B12C. The top byte is widened before its
    // shift because it could reach the sign bit of an int.
    uint32_t first = count > 0 ? uint32_t(bytes[2] | bytes[3] << 8 | bytes[4] << 16 |
                                          uint32_t(bytes[5]) << 24)
                               : 0;
    note(std::string("rx ") + name(type, count > 0) + (count > 0 ? " " + hex(first) : ""));
    if (count == 1 && type == kRequest) {
        step_event_ = cpu::at(cpu::now_ps() + kSenderResponse, [this, first] {
            step_event_ = 0;
            handle_request(first);
        });
    } else if (count == 0 && type == kGetSourceCap) {
        // Both must be cleared, or schedule_caps would send nothing after an earlier
        // acknowledgement or a full count.
        caps_acked_ = false;
        caps_sent_ = 0;
        schedule_caps(kSenderResponse);
    }
}

// Checks the request against the object it names and answers with Accept or Reject. For a fixed
// object 0x1304B12C means position 1, with 300 units of 10 mA, or 3000 mA, as both operating and
// maximum current. What is then supplied is the object's own current, not the requested one.
void UsbPdSource::handle_request(uint32_t rdo) {
    unsigned position = rdo >> 28;
    // Positions count from 1, so 0 is refused and the list is read at position - 1.
    bool accept = position >= 1 && position <= pdos_.size();
    uint32_t mv = 0, ma = 0;
    if (accept) {
        const Pdo& pdo = pdos_[position - 1];
        bool mismatch = (rdo >> 26) & 1u;
        switch (pdo.kind) {
            case Pdo::Kind::Fixed:
            case Pdo::Kind::Variable: {
                uint32_t operating = ((rdo >> 10) & 0x3FFu) * 10;
                uint32_t maximum = (rdo & 0x3FFu) * 10;
                accept = operating <= pdo.ma && (mismatch || maximum <= pdo.ma);
                mv = pdo.kind == Pdo::Kind::Fixed ? pdo.min_mv : pdo.max_mv;
                ma = pdo.ma;
                break;
            }
            case Pdo::Kind::Battery: {
                // For a battery object pdo.ma holds milliwatts, compared here in units of 250 mW.
                // The current is worked out at the highest voltage: 15000 mW at 5000 mV gives 3000
                // mA.
                uint32_t operating_mw = ((rdo >> 10) & 0x3FFu) * 250;
                uint32_t maximum_mw = (rdo & 0x3FFu) * 250;
                accept = operating_mw <= pdo.ma && (mismatch || maximum_mw <= pdo.ma);
                mv = pdo.max_mv;
                ma = pdo.max_mv ? pdo.ma * 1000 / pdo.max_mv : 0;
                break;
            }
            case Pdo::Kind::Pps: {
                // The sink chooses the voltage in 20 mV steps and the current in 50 mA steps: 450
                // and 60 ask for 9000 mV and 3000 mA.
                uint32_t out_mv = ((rdo >> 9) & 0xFFFu) * 20;
                uint32_t operating = (rdo & 0x7Fu) * 50;
                accept = out_mv >= pdo.min_mv && out_mv <= pdo.max_mv && operating <= pdo.ma;
                mv = out_mv;
                ma = pdo.ma;
                break;
            }
        }
    }
    // A refusal leaves the contract and the supply as they were.
    if (!accept) {
        note("reject " + hex(rdo));
        send(kReject, {}, Next::None);
        return;
    }
    note("accept " + std::to_string(mv) + " mV " + std::to_string(ma) + " mA");
    // Only stored here; the power world gets them after the Accept is acknowledged, so an Accept
    // that is never acknowledged changes nothing.
    contract_mv_ = mv;
    contract_ma_ = ma;
    send(kAccept, {}, Next::AfterAccept);
}

void UsbPdSource::hard_reset() {
    if (!plugged_ || pdos_.empty()) {
        return;
    }
    note("tx hard reset");
    phy_.deliver_hard_reset(line_);
    start_over();
}

// Goes through send, so the message takes an id, waits for its GoodCRC and is repeated like the
// source's own.
void UsbPdSource::send_control(unsigned type) {
    if (plugged_) {
        send(type & 0x1Fu, {}, Next::None);
    }
}

void UsbPdSource::ucpd_hard_reset(unsigned line) {
    // A source without USB PD hears nothing on CC.
    if (!plugged_ || silent_ || line != line_ || pdos_.empty()) {
        return;
    }
    // Counts resets received from the sink; those sent by hard_reset are not included.
    ++hard_resets_;
    note("hard reset");
    start_over();
}

} // namespace dolv::sim
