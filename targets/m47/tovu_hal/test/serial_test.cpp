// The serial-port driver on the simulated board: the ports' registers, pins and DMA channels as
// the driver programs them, and what reaches the far end of each line (the USART models).

#include "board_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/usart.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_dma.h"
#include "tovu_hal_serial.h"

#include "tovu/core/base.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <string>
#include <vector>

using dolv::sim::Usart;
using dolv::sim::UsartPort;
using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
namespace sim = dolv::sim;
namespace cpu = dolv::cpu;

namespace {

// What the serial-control state would hand out.
TovuHalSerialHandle handles[TovuHalSerialIdMax] = {
    {TovuHalSerialIdUsart1, true}, {TovuHalSerialIdUsart2, true}, {TovuHalSerialIdUsart3, true},
    {TovuHalSerialIdUart4, true},  {TovuHalSerialIdUart5, true},  {TovuHalSerialIdUsart6, true},
};

// The id doubles as the index into the table above, so the entries must stay in the numeric order
// of the ids. TovuHalSerialIdMax is one past the end, which is why the invalid-id case below
// builds a handle of its own.
TovuHalSerialHandle* handle(TovuHalSerialId id) {
    return &handles[id];
}

// The driver's id is converted straight to the simulator's port number, so both enumerations have
// to count the ports in the same order. The result is dereferenced without a check: the port must
// have been attached first, which serial_board() arranges before boot.
Usart& model(TovuHalSerialId id) {
    return *sim::usart(UsartPort(unsigned(id)));
}

// The board with its system models and the six ports' models.
FirmwareOptions serial_board(bool kernel = false) {
    // The hook already present in the board options is copied before it is replaced, and the new
    // hook calls it first. Without the copy the system models would not be attached. It is
    // captured by value because the lambda lives on in the returned options after this function's
    // locals are gone.
    FirmwareOptions o = board_test::board(kernel);
    auto attach_system = o.before_boot;
    o.before_boot = [attach_system] {
        attach_system();
        for (unsigned i = 0; i < dolv::sim::kUsartPorts; ++i) {
            sim::attach_usart(UsartPort(i));
        }
    };
    return o;
}

// The board as the full initialisation finds it: early steps done, the core at 160 MHz.
void start_board() {
    // Call this from inside the firmware function, before touching a port. The baud-rate test
    // deliberately runs the first of these two steps alone to check the rates on the slower 4 MHz
    // clock.
    board_test::init_early();
    tovu_hal_clock_init();
}

// Waits up to `us` of core time, polling as the firmware would.
bool within_us(uint32_t us, const std::function<bool()>& done) {
    // The result tells whether `done` held in time. With a predicate that stays false this becomes
    // a plain delay, and several tests use it so to let the line or the DMA run on.
    return board_test::within_us(us, done);
}

sim::PinConfig pin(char port, unsigned number) {
    return sim::pin_config(sim::pin(port, number));
}

// Field values in the encoding of the STM32 GPIO registers: mode 2 is alternate function and 3
// analog, pull 1 is pull-up, speed 2 is high. A pin in analog mode is how these tests recognise
// one that the driver has released or not taken.
constexpr unsigned kModeAlternate = 2, kModeAnalog = 3, kPullUp = 1, kSpeedHigh = 2;

// One entry for each run of the receive callback: the event bits it was given and the bytes it
// drained during that run. Keeping the two together lets a test tie a line error to the byte it
// arrived with.
struct RxRecord {
    uint32_t events;
    std::string bytes;
};
std::vector<RxRecord> rx_records;
// Set by the two note callbacks and polled by the waits in the DMA tests; volatile makes each poll
// read memory again instead of reusing an earlier value.
volatile uint32_t tx_events;
volatile uint32_t rx_events;

// Takes every waiting byte, as the callbacks of the co-processor updater do.
void rx_take_all(TovuHalSerialHandle* h, TovuHalSerialRxEvent event, void*) {
    // The loop runs until the port has nothing left, so one record may hold several bytes. The
    // overrun case below relies on this and expects nine bytes in a single record.
    RxRecord r{uint32_t(event), {}};
    while (tovu_hal_serial_rx_available(h)) {
        r.bytes.push_back(char(tovu_hal_serial_rx(h)));
    }
    rx_records.push_back(r);
}

// Bits are accumulated, not replaced, so an unexpected event stays visible beside the expected one
// and makes the equality checks in the DMA tests fail. A test that waits for a second event must
// set the variable back to zero first.
void tx_note(TovuHalSerialHandle*, TovuHalSerialTxEvent event, void*) {
    tx_events = tx_events | uint32_t(event);
}

// Works like tx_note, for the receive side. It leaves the bytes where they are, which suits DMA
// reception, where the data is already in the caller's buffer when the event comes.
void rx_note(TovuHalSerialHandle*, TovuHalSerialRxEvent event, void*) {
    rx_events = rx_events | uint32_t(event);
}

} // namespace

// Both limits are inclusive. With a 160 MHz kernel clock they match what the registers can
// express: 160 MHz / 8 is 20,000,000, and with the /256 prescaler 10 baud needs a divider of
// 62,500, while 9 baud would need 69,444, more than 16 bits hold. The null handle shows that the
// answer does not depend on a port.
TEST(Serial, SupportedBaudRates) {
    struct Row {
        uint32_t baud;
        bool supported;
    };
    const Row rows[] = {{9, false}, {10, true}, {20'000'000, true}, {20'000'001, false}};
    for (const Row& row : rows) {
        EXPECT_EQ(tovu_hal_serial_is_baud_rate_supported(nullptr, row.baud), row.supported)
            << row.baud;
    }
}

// Oversampling, prescaler and divider for each rate, the rate read back from them, and the rate
// the line really runs at (the port's model, from the same registers and its kernel clock).
TEST(Serial, BaudRateRegistersAndTheRateOnTheLine) {
    // With 16-fold oversampling `brr` is the rounded divider itself: 160 MHz / 230,400 = 694.4, so
    // 694, and 160 MHz / 694 reads back as 230,547. With 8-fold oversampling the divider is taken
    // from twice the clock and its low four bits are stored shifted right by one: 320 MHz / 11.25
    // MHz = 28.4, so 28 = 0x1C, stored as 0x16, and 320 MHz / 28 reads back as 11,428,571.
    struct Row {
        uint32_t clock;
        uint32_t baud;
        bool over8;
        uint32_t presc;
        uint32_t brr;
        uint32_t back;
    };
    static const Row rows[] = {
        {160'000'000, 230'400, false, 0, 694, 230'547},
        {160'000'000, 115'200, false, 0, 1389, 115'190},
        {160'000'000, 9'600, false, 0, 16'667, 9'599},
        {160'000'000, 2'400, false, 1, 33'333, 2'400}, // divider above 16 bits: /2
        {160'000'000, 10, false, 11, 62'500, 10},      // the largest prescaler, /256
        {160'000'000, 10'000'000, false, 0, 16, 10'000'000},
        {160'000'000, 10'000'001, true, 0, 0x20, 10'000'000},
        {160'000'000, 11'250'000, true, 0, 0x16, 11'428'571}, // the co-processor link
        {160'000'000, 20'000'000, true, 0, 0x10, 20'000'000},
        {4'000'000, 230'400, false, 0, 17, 235'294}, // before the clock set-up
        {4'000'000, 115'200, false, 0, 35, 114'285},
    };
    // Each clock setting gets a boot of its own. Both boots walk the same table and skip the rows
    // meant for the other clock.
    for (bool fast : {false, true}) {
        CoreResult r = run_firmware(
            [fast] {
                if (fast) {
                    start_board();
                } else {
                    board_test::init_early();
                }
                TovuHalSerialHandle* h = handle(TovuHalSerialIdUsart1);
                tovu_hal_serial_init(h, 115200);
                for (const Row& row : rows) {
                    // The filter compares with the clock the firmware reports. If the clock set-up
                    // ended at another frequency, each row would be skipped and the loop would
                    // check nothing, so the clock column must follow any change of the core clock.
                    if (row.clock != SystemCoreClock) {
                        continue;
                    }
                    SCOPED_TRACE(testing::Message() << row.baud << " baud at " << row.clock);
                    tovu_hal_serial_set_baud_rate(h, row.baud);
                    EXPECT_EQ((USART1->CR1 & USART_CR1_OVER8) != 0, row.over8);
                    EXPECT_EQ(USART1->PRESC, row.presc);
                    EXPECT_EQ(USART1->BRR, row.brr);
                    EXPECT_EQ(tovu_hal_serial_get_baud_rate(h), row.back);
                    // The driver's figure is a whole number with the fraction cut off, such as
                    // 230,547 for 230,547.55, so the comparison with the model's rate allows a
                    // difference of one baud.
                    EXPECT_NEAR(double(model(TovuHalSerialIdUsart1).baud_rate()), row.back, 1.0);
                    EXPECT_TRUE(tovu_hal_serial_is_enabled(h)) << "resumed after the change";
                }
            },
            serial_board());
        EXPECT_CORE_PASSED(r);
    }
}

// Init: kernel clock from the system clock, bus clock, pins, frame format, FIFO mode and both DMA
// channels; deinit undoes all of it and a second deinit does nothing.
TEST(Serial, InitAndDeinit) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            TovuHalSerialHandle* h = handle(TovuHalSerialIdUsart6);
            tovu_hal_serial_deinit(h); // never initialised: no effect
            tovu_hal_serial_init(h, 230400);

            // Value 1 in this field selects the system clock as the kernel clock. The dividers in
            // the baud-rate table are computed from that clock, so another source would put the
            // line at a different rate.
            EXPECT_EQ((RCC->CCIPR2 & RCC_CCIPR2_USART6SEL) >> RCC_CCIPR2_USART6SEL_Pos, 1u);
            // Bit 25 enables this port's bus clock. The same bit position in the reset register is
            // checked after the deinit.
            EXPECT_TRUE(RCC->APB1ENR1 & (1u << 25));
            uint32_t cr1 = USART6->CR1;
            // The mask is wider than the expected value on purpose: word length, parity and 8-fold
            // oversampling are included so that they must read as zero, which means eight data
            // bits, no parity and oversampling by 16.
            EXPECT_EQ(cr1 & (USART_CR1_UE | USART_CR1_TE | USART_CR1_RE | USART_CR1_FIFOEN |
                             USART_CR1_M | USART_CR1_PCE | USART_CR1_OVER8),
                      USART_CR1_UE | USART_CR1_TE | USART_CR1_RE | USART_CR1_FIFOEN);
            EXPECT_EQ(USART6->CR2 & USART_CR2_STOP, 0u);
            EXPECT_EQ(USART6->CR3 &
                          (USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_TXFTCFG | USART_CR3_RXFTCFG),
                      0u);
            // The hardware raises these flags once the transmitter and the receiver have really
            // taken up their enable bits. Finding both set straight after init shows that the port
            // is ready for use when the call returns.
            EXPECT_EQ(USART6->ISR & (USART_ISR_TEACK | USART_ISR_REACK),
                      USART_ISR_TEACK | USART_ISR_REACK);
            sim::PinConfig tx = pin('C', 3), rx = pin('C', 2);
            EXPECT_EQ(tx.mode, kModeAlternate);
            EXPECT_EQ(tx.alternate, 7u);
            EXPECT_EQ(tx.pull, 0u);
            EXPECT_EQ(tx.speed, kSpeedHigh);
            EXPECT_FALSE(tx.open_drain);
            EXPECT_EQ(rx.mode, kModeAlternate);
            EXPECT_EQ(rx.alternate, 7u);
            // An idle serial line is high, so the pull-up keeps an unconnected receive pin at the
            // idle level, where it would otherwise float and could be read as start bits.
            EXPECT_EQ(rx.pull, kPullUp);

            // The first two free channels: 11 transmits, 10 receives.
            const DMA_Channel_TypeDef* txc = GPDMA1_Channel11;
            const DMA_Channel_TypeDef* rxc = GPDMA1_Channel10;
            EXPECT_EQ(txc->CTR2 & DMA_CTR2_REQSEL, 122u);
            // DREQ set means the destination paces the transfer, here the transmitter asking for
            // its next byte. On the receive channel it is clear, because there the source is the
            // peripheral.
            EXPECT_TRUE(txc->CTR2 & DMA_CTR2_DREQ);
            // The source address steps through memory while the destination stays on one register.
            // The receive channel is the mirror image: fixed source, stepping destination.
            EXPECT_EQ(txc->CTR1 & (DMA_CTR1_SINC | DMA_CTR1_DINC | DMA_CTR1_SAP | DMA_CTR1_DAP),
                      DMA_CTR1_SINC | DMA_CTR1_SAP);
            // Offset 0x28 is the transmit data register of the USART, and 0x24, used for the
            // receive channel below, is the receive data register.
            EXPECT_EQ(txc->CDAR, USART6_BASE + 0x28);
            EXPECT_EQ(rxc->CTR2 & DMA_CTR2_REQSEL, 121u);
            EXPECT_FALSE(rxc->CTR2 & DMA_CTR2_DREQ);
            EXPECT_EQ(rxc->CTR1 & (DMA_CTR1_SINC | DMA_CTR1_DINC | DMA_CTR1_SAP | DMA_CTR1_DAP),
                      DMA_CTR1_DINC | DMA_CTR1_DAP);
            EXPECT_EQ(rxc->CSAR, USART6_BASE + 0x24);
            for (const DMA_Channel_TypeDef* c : {txc, rxc}) {
                // The transfer-complete interrupt is enabled on both channels at init. The DMA
                // tests further down depend on completion being reported through the callbacks.
                EXPECT_EQ(c->CCR & (DMA_CCR_PRIO | DMA_CCR_TCIE), DMA_CCR_PRIO_0 | DMA_CCR_TCIE);
            }

            tovu_hal_serial_deinit(h);
            EXPECT_FALSE(RCC->APB1ENR1 & (1u << 25));
            EXPECT_TRUE(RCC->APB1RSTR1 & (1u << 25)) << "held in reset";
            EXPECT_EQ(pin('C', 3).mode, kModeAnalog);
            EXPECT_EQ(pin('C', 2).mode, kModeAnalog);
            uint32_t ch = 0;
            // The allocator handed out channel 11 first when the port was initialised, so getting
            // 11 again shows that deinit returned it. It is freed again at once, so that the init
            // at the end finds the channels as the first one did.
            ASSERT_TRUE(tovu_hal_dma_allocate_gpdma_channel(&ch));
            EXPECT_EQ(ch, 11u) << "channels freed";
            tovu_hal_dma_free_gpdma_channel(ch);
            tovu_hal_serial_deinit(h); // no effect

            tovu_hal_serial_init(h, 230400); // and again, from the start
            EXPECT_TRUE(tovu_hal_serial_is_enabled(h));
        },
        serial_board());
    EXPECT_CORE_PASSED(r);
}

// Contract violations halt with the driver's messages (or the generic failed check).
TEST(Serial, ContractViolationsHalt) {
    // The action is a plain function pointer, so the lambdas in the table capture nothing and
    // fetch their handles themselves. A violated check halts the core, hence one boot for each
    // row.
    struct Row {
        const char* message;
        void (*act)();
    };
    static const Row rows[] = {
        {"tovu_check failed",
         [] {
             // The second init without a deinit in between is the violation; InitAndDeinit shows
             // that init, deinit, init is allowed.
             tovu_hal_serial_init(handle(TovuHalSerialIdUsart2), 115200);
             tovu_hal_serial_init(handle(TovuHalSerialIdUsart2), 115200);
         }},
        {"Invalid serial id",
         [] {
             static TovuHalSerialHandle bad = {TovuHalSerialIdMax, true};
             tovu_hal_serial_init(&bad, 115200);
         }},
        {"tovu_check failed", [] { tovu_hal_serial_rx_available(handle(TovuHalSerialIdUsart3)); }},
        {"tovu_check failed", [] { tovu_hal_serial_tx(nullptr, (const uint8_t*)"x", 1, 1); }},
        {"tovu_check failed",
         [] {
             // A length of zero is refused even though handle, pointer and timeout are valid, so
             // callers must skip empty buffers themselves.
             tovu_hal_serial_init(handle(TovuHalSerialIdUsart2), 115200);
             tovu_hal_serial_tx(handle(TovuHalSerialIdUsart2), (const uint8_t*)"x", 0, 1);
         }},
        {"tovu_check failed",
         [] {
             tovu_hal_serial_init(handle(TovuHalSerialIdUsart2), 115200);
             // Nine is one below the lowest supported rate. The setter enforces the same range
             // that tovu_hal_serial_is_baud_rate_supported reports, so a caller with an arbitrary
             // rate should ask first.
             tovu_hal_serial_set_baud_rate(handle(TovuHalSerialIdUsart2), 9);
         }},
        {"Serial: Invalid transfer direction",
         [] {
             tovu_hal_serial_init(handle(TovuHalSerialIdUsart2), 115200);
             tovu_hal_serial_set_transfer_direction(handle(TovuHalSerialIdUsart2),
                                                    TovuHalSerialDirection(4));
         }},
        {"Serial: Invalid data bits",
         [] {
             // In this row and the next two just one of the three format arguments is out of
             // range, so the expected message pins down which of the checks stopped the core.
             tovu_hal_serial_init(handle(TovuHalSerialIdUsart2), 115200);
             tovu_hal_serial_set_config(
                 handle(TovuHalSerialIdUsart2), TovuHalSerialConfigDataBits(3),
                 TovuHalSerialConfigParityNone, TovuHalSerialConfigStopBits_1);
         }},
        {"Serial: Invalid parity",
         [] {
             tovu_hal_serial_init(handle(TovuHalSerialIdUsart2), 115200);
             tovu_hal_serial_set_config(handle(TovuHalSerialIdUsart2), TovuHalSerialConfigDataBits8,
                                        TovuHalSerialConfigParity(3),
                                        TovuHalSerialConfigStopBits_1);
         }},
        {"Serial: Invalid stop bits",
         [] {
             tovu_hal_serial_init(handle(TovuHalSerialIdUsart2), 115200);
             tovu_hal_serial_set_config(handle(TovuHalSerialIdUsart2), TovuHalSerialConfigDataBits8,
                                        TovuHalSerialConfigParityNone,
                                        TovuHalSerialConfigStopBits(4));
         }},
        {"tovu_check failed",
         [] {
             tovu_hal_serial_init(handle(TovuHalSerialIdUsart2), 115200);
             tovu_hal_serial_dma_rx_start(handle(TovuHalSerialIdUsart2), nullptr, 4);
         }},
    };
    for (const Row& row : rows) {
        CoreResult r = run_firmware(
            [&row] {
                start_board();
                row.act();
                // Reached only if the action returns, that is, if the driver accepted the bad
                // call. The crash check after the run then also looks for the row's own message,
                // so a halt for another reason does not count.
                ADD_FAILURE() << "no halt";
            },
            serial_board());
        EXPECT_CRASH(r, row.message);
    }
}

// Frame format on a running port: the port is suspended and resumed around the change (the
// registers take the format only while it is disabled), and frames have the new length.
TEST(Serial, FrameFormatOnARunningPort) {
    // The parity bit is part of the word: nine data bits with parity means eight bits of payload.
    // `bits` therefore counts one start bit, the whole word and the stop bits, for example 1 + 9 +
    // 2 = 12 in the third row. `stop_field` holds the register code, not the number of bits: 0 is
    // one stop bit, 1 is half, 2 is two and 3 is one and a half.
    struct Row {
        TovuHalSerialConfigDataBits data;
        TovuHalSerialConfigParity parity;
        TovuHalSerialConfigStopBits stop;
        uint32_t cr1; // M, PCE, PS, PEIE
        uint32_t stop_field;
        double bits; // start + word + stop
        uint8_t sent, seen;
    };
    // The sent bytes are chosen to show which bits survive. With seven data bits 0xC1 loses its
    // top bit and arrives as 0x41; with eight bits and parity the parity bit takes the place of
    // the top bit, so 0xFF is seen as 0x7F.
    static const Row rows[] = {
        {TovuHalSerialConfigDataBits7, TovuHalSerialConfigParityNone, TovuHalSerialConfigStopBits_1,
         USART_CR1_M1, 0, 9, 0xC1, 0x41},
        {TovuHalSerialConfigDataBits8, TovuHalSerialConfigParityEven, TovuHalSerialConfigStopBits_1,
         USART_CR1_PCE | USART_CR1_PEIE, 0, 10, 0xFF, 0x7F},
        {TovuHalSerialConfigDataBits9, TovuHalSerialConfigParityOdd, TovuHalSerialConfigStopBits_2,
         USART_CR1_M0 | USART_CR1_PCE | USART_CR1_PS | USART_CR1_PEIE, 2, 12, 0xA5, 0xA5},
        {TovuHalSerialConfigDataBits8, TovuHalSerialConfigParityNone,
         TovuHalSerialConfigStopBits_0_5, 0, 1, 9.5, 0x5A, 0x5A},
        {TovuHalSerialConfigDataBits8, TovuHalSerialConfigParityNone,
         TovuHalSerialConfigStopBits_1_5, 0, 3, 10.5, 0x00, 0x00},
    };
    CoreResult r = run_firmware(
        [] {
            start_board();
            TovuHalSerialHandle* h = handle(TovuHalSerialIdUsart2);
            tovu_hal_serial_init(h, 115200);
            Usart& m = model(TovuHalSerialIdUsart2);
            // The length of one bit follows from the divider in use, 1389, not from the nominal
            // 115200 baud: 1389 / 160 MHz is 8.68125 us. The nominal rate would be off by far more
            // than the 10 ps allowed below.
            double bit_ps = 1e12 / (160e6 / 1389);
            for (const Row& row : rows) {
                SCOPED_TRACE(row.bits);
                tovu_hal_serial_set_config(h, row.data, row.parity, row.stop);
                EXPECT_EQ(USART2->CR1 &
                              (USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_PEIE),
                          row.cr1);
                EXPECT_EQ((USART2->CR2 & USART_CR2_STOP) >> USART_CR2_STOP_Pos, row.stop_field);
                EXPECT_TRUE(tovu_hal_serial_is_enabled(h));
                // Drops the frames of the previous row, so that indexes 0 and 1 below belong to
                // this one.
                m.take_transmitted();
                // Two frames are needed because the time is measured from the end of one to the
                // end of the next. When they leave back to back that distance is exactly one
                // frame, whatever delay came before the first; with half a stop bit it is 9.5 x
                // 8.68125 us, about 82.5 us.
                uint8_t two[2] = {row.sent, row.sent};
                ASSERT_EQ(tovu_hal_serial_tx(h, two, 2, 10), 2u);
                ASSERT_TRUE(tovu_hal_serial_tx_wait_complete(h, 10));
                ASSERT_EQ(m.tx_frames().size(), 2u);
                EXPECT_EQ(m.tx_frames()[0].data, row.seen);
                EXPECT_NEAR(double(m.tx_frames()[1].end_ps - m.tx_frames()[0].end_ps),
                            row.bits * bit_ps, 10.0);
            }
        },
        serial_board());
    EXPECT_CORE_PASSED(r);
}

// Directions: pins and enable bits; a port with one direction still suspends and resumes.
TEST(Serial, TransferDirections) {
    struct Row {
        TovuHalSerialDirection dir;
        bool te, re;
    };
    const Row rows[] = {{TovuHalSerialDirectionNone, false, false},
                        {TovuHalSerialDirectionTx, true, false},
                        {TovuHalSerialDirectionRx, false, true},
                        {TovuHalSerialDirectionTxRx, true, true}};
    for (const Row& row : rows) {
        CoreResult r = run_firmware(
            [&row] {
                start_board();
                TovuHalSerialHandle* h = handle(TovuHalSerialIdUsart2);
                tovu_hal_serial_init(h, 115200);
                tovu_hal_serial_set_transfer_direction(h, row.dir);
                EXPECT_EQ((USART2->CR1 & USART_CR1_TE) != 0, row.te);
                EXPECT_EQ((USART2->CR1 & USART_CR1_RE) != 0, row.re);
                sim::PinConfig tx = pin('A', 2), rx = pin('A', 3);
                // A direction that is switched off must also give its pin back, so turning the
                // port to receive alone leaves the transmit pin in analog mode.
                EXPECT_EQ(tx.mode, row.te ? kModeAlternate : kModeAnalog);
                EXPECT_EQ(rx.mode, row.re ? kModeAlternate : kModeAnalog);
                if (row.re) {
                    EXPECT_EQ(rx.pull, kPullUp);
                }
                // The acknowledge flag of a direction appears only when that direction is enabled.
                // A resume that waited for both flags regardless would hang in three of the four
                // rows, so passing here shows that the wait takes the current direction into
                // account.
                tovu_hal_serial_suspend(h);
                EXPECT_FALSE(tovu_hal_serial_is_enabled(h));
                tovu_hal_serial_resume(h);
                EXPECT_TRUE(tovu_hal_serial_is_enabled(h));
            },
            serial_board());
        EXPECT_CORE_PASSED(r);
    }
}

// Polled transmission: frames leave back to back at the line rate, each 10 bits of 1/230547 s.
TEST(Serial, PolledTransmitAtTheLineRate) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            TovuHalSerialHandle* h = handle(TovuHalSerialIdUsart6);
            tovu_hal_serial_init(h, 230400);
            Usart& m = model(TovuHalSerialIdUsart6);
            const std::string text = "5 [I][Glimmet] Startup complete\r\n";
            EXPECT_EQ(
                tovu_hal_serial_tx(h, (const uint8_t*)text.data(), text.size(), TovuWaitForever),
                text.size());
            // The transmit call returns once the last byte has been accepted by the port, with
            // frames still queued. The model's record is complete only after this wait.
            EXPECT_TRUE(tovu_hal_serial_tx_wait_complete(h, 10));
            EXPECT_EQ(m.transmitted(), text);
            const double frame_ps = 10 * 694 * 1e12 / 160e6; // 43.375 us
            const auto& f = m.tx_frames();
            // Starts at 1 because each frame is compared with the one before it. If the polling
            // loop let the FIFO run dry, the idle time would lengthen one of these distances.
            for (size_t i = 1; i < f.size(); ++i) {
                EXPECT_NEAR(double(f[i].end_ps - f[i - 1].end_ps), frame_ps, 10.0) << i;
            }
        },
        serial_board());
    EXPECT_CORE_PASSED(r);
}

// RTS/CTS on the co-processor link's port: while the peer holds CTS nothing leaves, the polled
// transmit stops at its timeout with the FIFO's worth written, and the rest follows once the
// peer lets go; RTS follows the receiver's room.
TEST(Serial, FlowControlHoldsTransmissionWhileThePeerHoldsCts) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            TovuHalSerialHandle* h = handle(TovuHalSerialIdUsart1);
            tovu_hal_serial_init(h, 115200);
            tovu_hal_serial_set_hw_flow_control(h, TovuHalSerialHwFlowControlRtsCts);
            Usart& m = model(TovuHalSerialIdUsart1);
            EXPECT_TRUE(m.rts());
            // CTS is released before the first byte is written; otherwise a frame could already be
            // on its way and the empty-line check below would fail.
            m.set_cts(false);

            const std::string text = "0123456789abcdefghij";
            uint64_t t0 = cpu::now_ns();
            // Eight of the twenty bytes fit into the FIFO, and the return value counts just those.
            // The caller needs this count to know where to go on.
            EXPECT_EQ(tovu_hal_serial_tx(h, (const uint8_t*)text.data(), text.size(), 5), 8u);
            uint64_t spent = cpu::now_ns() - t0;
            EXPECT_GE(spent, 5'000'000u);
            EXPECT_LT(spent, 5'100'000u) << "the timeout covers the whole call";
            EXPECT_FALSE(tovu_hal_serial_tx_wait_complete(h, 2));
            EXPECT_EQ(m.transmitted(), "");

            m.set_cts(true);
            // Continues at offset 8 with the remaining 12 bytes. The first eight are still in the
            // FIFO and leave first, so sending the text from its start again would duplicate them.
            EXPECT_EQ(tovu_hal_serial_tx(h, (const uint8_t*)text.data() + 8, 12, 100), 12u);
            EXPECT_TRUE(tovu_hal_serial_tx_wait_complete(h, 100));
            EXPECT_EQ(m.transmitted(), text);

            // The receiver: RTS drops with the FIFO full, so the peer waits instead of overrunning.
            m.feed(text);
            EXPECT_TRUE(within_us(5000, [&] { return !m.rts(); }));
            within_us(2000, [] { return false; }); // a while passes: the peer waits
            // Twenty bytes were offered and eight fill the FIFO, so twelve stay with the peer.
            EXPECT_EQ(m.feed_pending(), 12u);
            std::string got;
            // Reading makes room, RTS is asserted again and the peer goes on sending. `got` lives
            // outside the predicate, so bytes gathered in one poll are kept for the next.
            EXPECT_TRUE(within_us(10000, [&] {
                while (tovu_hal_serial_rx_available(h)) {
                    got.push_back(char(tovu_hal_serial_rx(h)));
                }
                return got.size() == text.size();
            }));
            EXPECT_EQ(got, text);
            EXPECT_EQ(m.overruns(), 0u);
        },
        serial_board());
    EXPECT_CORE_PASSED(r);
}

// Flow-control settings: pins and enable bits on USART1 (changed on the running port); no effect
// on the ports without RTS and CTS pins.
TEST(Serial, FlowControlSettings) {
    struct Row {
        TovuHalSerialHwFlowControl fc;
        bool rts, cts;
    };
    static const Row rows[] = {{TovuHalSerialHwFlowControlNone, false, false},
                               {TovuHalSerialHwFlowControlRts, true, false},
                               {TovuHalSerialHwFlowControlCts, false, true},
                               {TovuHalSerialHwFlowControlRtsCts, true, true}};
    CoreResult r = run_firmware(
        [] {
            start_board();
            TovuHalSerialHandle* h = handle(TovuHalSerialIdUsart1);
            tovu_hal_serial_init(h, 11250000);
            // The settings are applied one after another to the same port, so each row also has to
            // undo the previous one: going from RTS alone to CTS alone must release one pin and
            // take the other.
            for (const Row& row : rows) {
                SCOPED_TRACE(int(row.fc));
                tovu_hal_serial_set_hw_flow_control(h, row.fc);
                EXPECT_EQ((USART1->CR3 & USART_CR3_RTSE) != 0, row.rts);
                EXPECT_EQ((USART1->CR3 & USART_CR3_CTSE) != 0, row.cts);
                sim::PinConfig rts = pin('B', 3), cts = pin('B', 4);
                EXPECT_EQ(rts.mode, row.rts ? kModeAlternate : kModeAnalog);
                EXPECT_EQ(cts.mode, row.cts ? kModeAlternate : kModeAnalog);
                if (row.cts) {
                    EXPECT_EQ(cts.alternate, 7u);
                    // CTS is active low. With the pull-up an unconnected peer reads as not ready,
                    // and transmission waits.
                    EXPECT_EQ(cts.pull, kPullUp);
                }
                EXPECT_TRUE(tovu_hal_serial_is_enabled(h));
            }
            for (TovuHalSerialId id : {TovuHalSerialIdUsart2, TovuHalSerialIdUsart6}) {
                tovu_hal_serial_init(handle(id), 115200);
                USART_TypeDef* u = id == TovuHalSerialIdUsart2 ? USART2 : USART6;
                // The whole register is saved and compared, so a change to any bit of it would be
                // noticed, not just to the two flow-control enables.
                uint32_t cr3 = u->CR3;
                tovu_hal_serial_set_hw_flow_control(handle(id), TovuHalSerialHwFlowControlRtsCts);
                EXPECT_EQ(u->CR3, cr3);
            }
        },
        serial_board());
    EXPECT_CORE_PASSED(r);
}

// The receive interrupt reports each frame's line errors as event bits and clears them; the
// callback takes the bytes; an overrun is reported once reception resumes.
TEST(Serial, InterruptReceptionWithLineErrors) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            TovuHalSerialHandle* h = handle(TovuHalSerialIdUsart2);
            tovu_hal_serial_init(h, 115200);
            // 8 data bits and a parity bit.
            tovu_hal_serial_set_config(h, TovuHalSerialConfigDataBits9,
                                       TovuHalSerialConfigParityEven,
                                       TovuHalSerialConfigStopBits_1);
            tovu_hal_serial_set_callback(h, nullptr, rx_take_all, nullptr);
            tovu_hal_serial_async_rx_start(h, true);
            Usart& m = model(TovuHalSerialIdUsart2);
            // The four frames take about 0.4 ms in total, and each is expected to be served before
            // the next one arrives. That is why four separate records of one byte are required
            // below.
            m.feed("a");
            m.feed("p", sim::kUsartParityError);
            m.feed("f", sim::kUsartFramingError);
            m.feed("n", sim::kUsartNoise);
            EXPECT_TRUE(within_us(2000, [&] { return rx_records.size() == 4; }));
            const uint32_t data = TovuHalSerialRxEventData;
            std::vector<std::pair<uint32_t, std::string>> want = {
                {data, "a"},
                {data | TovuHalSerialRxEventParityError, "p"},
                {data | TovuHalSerialRxEventFrameError, "f"},
                {data | TovuHalSerialRxEventNoiseError, "n"},
            };
            // This has to stop the test on a mismatch, because the loop that follows indexes both
            // vectors by the same counter.
            ASSERT_EQ(rx_records.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(rx_records[i].events, want[i].first) << i;
                EXPECT_EQ(rx_records[i].bytes, want[i].second) << i;
            }
            EXPECT_EQ(USART2->ISR & (USART_ISR_PE | USART_ISR_FE | USART_ISR_NE), 0u);

            // Reception is stopped before the records are cleared, so the callback cannot add to
            // the vector while it is being emptied.
            tovu_hal_serial_async_rx_stop(h);
            rx_records.clear();
            m.feed("0123456789AB"); // 8 in the FIFO, 1 in the shift register, the rest overrun
            EXPECT_TRUE(within_us(2000, [&] { return m.feed_pending() == 0; }));
            EXPECT_TRUE(rx_records.empty());
            tovu_hal_serial_async_rx_start(h, true);
            EXPECT_TRUE(within_us(100, [&] { return !rx_records.empty(); }));
            ASSERT_EQ(rx_records.size(), 1u);
            EXPECT_EQ(rx_records[0].events, data | TovuHalSerialRxEventOverrunError);
            // "01234567" fills the FIFO. The remaining four bytes pass through the shift register,
            // each overwriting the one before, so B survives and moves up once the callback has
            // made room.
            EXPECT_EQ(rx_records[0].bytes, "01234567B");
            EXPECT_EQ(USART2->ISR & USART_ISR_ORE, 0u);
            tovu_hal_serial_async_rx_stop(h);
            // The slot is free again: a second start installs the routine anew.
            tovu_hal_serial_async_rx_start(h, false);
            tovu_hal_serial_deinit(h); // takes the routine out with the port
            tovu_hal_serial_init(h, 115200);
            tovu_hal_serial_async_rx_start(h, false);
        },
        serial_board());
    EXPECT_CORE_PASSED(r);
}

// DMA on the co-processor link's port at 11.25 Mbaud with RTS/CTS: a 1024-byte frame goes out
// whole and one comes in whole, with one completion each and no per-byte interrupt; while the
// peer holds CTS the transmission waits and completes once it lets go.
TEST(Serial, DmaFramesBothWays) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            TovuHalSerialHandle* h = handle(TovuHalSerialIdUsart1);
            tovu_hal_serial_init(h, 11250000);
            tovu_hal_serial_set_hw_flow_control(h, TovuHalSerialHwFlowControlRtsCts);
            tovu_hal_serial_set_callback(h, tx_note, rx_note, nullptr);
            Usart& m = model(TovuHalSerialIdUsart1);

            static uint8_t out[1024], in[1024];
            std::string peer(1024, '\0');
            for (size_t i = 0; i < 1024; ++i) {
                // Both multipliers are odd, so each pattern runs through all 256 byte values
                // before it repeats. A dropped, doubled or slightly shifted byte shows up, and the
                // two directions cannot be mistaken for each other.
                out[i] = uint8_t(i * 7 + 3);
                peer[i] = char(i * 13 + 1);
            }
            // The receive transfer is started before the peer begins to send, so the channel is
            // waiting when the first byte arrives.
            tovu_hal_serial_dma_rx_start(h, in, sizeof in);
            m.feed(peer);
            uint64_t t0 = cpu::now_ns();
            tovu_hal_serial_dma_tx(h, out, sizeof out);
            EXPECT_TRUE(within_us(5000, [] { return tx_events != 0 && rx_events != 0; }));
            EXPECT_EQ(tx_events, uint32_t(TovuHalSerialTxEventComplete));
            EXPECT_EQ(rx_events, uint32_t(TovuHalSerialRxEventData));
            // The DMA completion means the last byte has been handed to the port, not that it has
            // left it. Both the elapsed time and the transmitted text are read only after the line
            // has drained.
            EXPECT_TRUE(tovu_hal_serial_tx_wait_complete(h, 10));
            uint64_t spent = cpu::now_ns() - t0;
            EXPECT_EQ(m.transmitted(), std::string((const char*)out, sizeof out));
            EXPECT_EQ(std::string((const char*)in, sizeof in), peer);
            // 1024 frames of 10 bits at 11,428,571 baud: 896 us.
            EXPECT_GE(spent, 896'000u);
            // The upper limit leaves 24 us for set-up and the end of the transfer. Since both
            // directions share the one interval, it also proves that they run at the same time;
            // one after the other they would need about 1.8 ms.
            EXPECT_LT(spent, 920'000u);
            std::printf("1024-byte DMA frame both ways at 11.25 Mbaud: %llu us\n",
                        (unsigned long long)(spent / 1000));

            m.take_transmitted();
            // The bit from the first transfer is still set, and without this reset the next two
            // waits would see it at once.
            tx_events = 0;
            m.set_cts(false);
            tovu_hal_serial_dma_tx(h, out, 100);
            // Unhindered, 100 bytes would need about 88 us, so a full millisecond without
            // completion shows that CTS holds the transfer back. The FIFO can take a few bytes,
            // but the channel cannot finish.
            EXPECT_FALSE(within_us(1000, [] { return tx_events != 0; }));
            EXPECT_EQ(m.transmitted(), "");
            m.set_cts(true);
            EXPECT_TRUE(within_us(1000, [] { return tx_events != 0; }));
            EXPECT_TRUE(tovu_hal_serial_tx_wait_complete(h, 10));
            EXPECT_EQ(m.transmitted(), std::string((const char*)out, 100));

            // A stopped reception takes nothing more.
            rx_events = 0;
            tovu_hal_serial_dma_rx_start(h, in, 8);
            tovu_hal_serial_dma_rx_stop(h);
            m.feed("zz");
            EXPECT_FALSE(within_us(100, [] { return rx_events != 0; }));
            // Two bytes would not complete a transfer of eight in any case, so the missing event
            // alone proves little. Finding the bytes still in the receiver is what shows that the
            // stopped channel did not fetch them.
            EXPECT_TRUE(tovu_hal_serial_rx_available(h));
        },
        serial_board());
    EXPECT_CORE_PASSED(r);
}

// A reception that completes while interrupts are masked and is then stopped leaves nothing for
// the next one: the new transfer reports Data only once its own bytes have all arrived.
TEST(Serial, DmaCompletionWhileMaskedIsNotCreditedToTheNextReception) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            TovuHalSerialHandle* h = handle(TovuHalSerialIdUsart1);
            tovu_hal_serial_init(h, 11250000);
            tovu_hal_serial_set_callback(h, tx_note, rx_note, nullptr);
            Usart& m = model(TovuHalSerialIdUsart1);
            static uint8_t first[4], second[8];

            // With interrupts masked the transfer can finish in hardware while its handler is kept
            // from running. That leaves the completion pending, which is the state this test
            // needs.
            __disable_irq();
            tovu_hal_serial_dma_rx_start(h, first, sizeof first);
            m.feed("abcd");
            EXPECT_TRUE(within_us(100, [&] { return m.feed_pending() == 0; }));
            // The last byte has left the peer but may still be on its way through the receiver and
            // the DMA. The extra 20 us let it reach memory before the buffer is checked and the
            // channel is stopped.
            within_us(20, [] { return false; });
            EXPECT_EQ(std::string((const char*)first, 4), "abcd");
            tovu_hal_serial_dma_rx_stop(h);
            // The order matters: stop and restart both happen before interrupts are enabled, so a
            // completion left over from the first transfer would be handled with the second one
            // already in place.
            tovu_hal_serial_dma_rx_start(h, second, sizeof second);
            __enable_irq();
            // No new bytes have been sent at this point, so an event here could only come from the
            // first transfer.
            EXPECT_FALSE(within_us(100, [] { return rx_events != 0; }))
                << "the old completion was reported for the new reception";

            m.feed("12345678");
            EXPECT_TRUE(within_us(100, [] { return rx_events != 0; }));
            EXPECT_EQ(rx_events, uint32_t(TovuHalSerialRxEventData));
            EXPECT_EQ(std::string((const char*)second, 8), "12345678");
        },
        serial_board());
    EXPECT_CORE_PASSED(r);
}

// Automatic baud-rate detection against a peer at 115200 on a port set to 9600: a 0x55 frame
// sets the rate; a frame of the wrong pattern is a detection error; no frame at all is a failure
// at the timeout (the thread yields meanwhile).
TEST(Serial, AutoBaudRate) {
    // This is the one test that boots with serial_board(true), which asks for the board with the
    // kernel, because the detection call yields its thread while it waits.
    CoreResult r = run_firmware(
        [] {
            start_board();
            TovuHalSerialHandle* h = handle(TovuHalSerialIdUsart2);
            tovu_hal_serial_init(h, 9600);
            Usart& m = model(TovuHalSerialIdUsart2);
            m.set_peer_baud(115200);

            // The detection call blocks, so the peer's frame has to be scheduled beforehand. It
            // comes after 3 ms, when the port is already listening and well inside the timeout of
            // 100 ms.
            cpu::after_ns(3'000'000, [&m] { m.feed("\x55"); });
            EXPECT_TRUE(
                tovu_hal_serial_set_auto_baud_rate(h, TovuHalSerialAutoBaudRateMode0x55Frame, 100));
            // The rate is measured from the incoming frame, not calculated from a request, hence
            // the tolerance of one percent, or 1,152 baud.
            EXPECT_NEAR(double(tovu_hal_serial_get_baud_rate(h)), 115200, 115200 * 0.01);
            m.feed("ok");
            std::string got;
            EXPECT_TRUE(within_us(2000, [&] {
                while (tovu_hal_serial_rx_available(h)) {
                    got.push_back(char(tovu_hal_serial_rx(h)));
                }
                // Three bytes, not two: the frame used for the measurement stays in the receiver
                // as ordinary data, and callers must read it or flush it.
                return got.size() == 3;
            }));
            EXPECT_EQ(got, "\x55ok");
            EXPECT_FALSE(USART2->ISR & USART_ISR_FE);

            cpu::after_ns(1'000'000, [&m] { m.feed("\x7F"); });
            EXPECT_FALSE(
                tovu_hal_serial_set_auto_baud_rate(h, TovuHalSerialAutoBaudRateMode0x55Frame, 100));

            // Nothing is scheduled this time, so the call can end only through its timeout. The
            // lower bound makes sure it waited the full 20 ms and did not give up early.
            uint64_t t0 = cpu::now_ns();
            EXPECT_FALSE(
                tovu_hal_serial_set_auto_baud_rate(h, TovuHalSerialAutoBaudRateModeStartBit, 20));
            EXPECT_GE(cpu::now_ns() - t0, 20'000'000u);
        },
        serial_board(true));
    EXPECT_CORE_PASSED(r);
}

// Flushing: queued frames that have not started are dropped, received ones too.
TEST(Serial, ClearFlushesBothFifos) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            TovuHalSerialHandle* h = handle(TovuHalSerialIdUsart6);
            tovu_hal_serial_init(h, 230400);
            Usart& m = model(TovuHalSerialIdUsart6);
            m.feed("in");
            // The two received bytes must be in the port before the flush. Bytes still with the
            // peer would arrive afterwards and make the empty check fail.
            EXPECT_TRUE(within_us(1000, [&] { return m.feed_pending() == 0; }));
            EXPECT_TRUE(tovu_hal_serial_rx_available(h));
            // Six bytes fit without waiting: the first moves on to the shift register and the
            // other five stay in the FIFO. A frame lasts about 43 us, so the flush that follows at
            // once still finds "a" on the line.
            ASSERT_EQ(tovu_hal_serial_tx(h, (const uint8_t*)"abcdef", 6, 10), 6u);
            tovu_hal_serial_clear(h, TovuHalSerialDirectionTxRx);
            EXPECT_FALSE(tovu_hal_serial_rx_available(h));
            // The flush does not cut off a frame that has started. The transmitter still has to
            // finish it, and the wait must end normally even though the rest of the queue has been
            // dropped.
            EXPECT_TRUE(tovu_hal_serial_tx_wait_complete(h, 10));
            EXPECT_EQ(m.transmitted(), "a") << "only the frame on the wire";
        },
        serial_board());
    EXPECT_CORE_PASSED(r);
}
