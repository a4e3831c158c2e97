// The USART model through its registers on the emulated core: line timing, FIFOs and flags,
// line errors, flow control, clocks and resets, auto-baud detection, the interrupt line and the
// DMA requests.
#include "dolv/chip.h"
#include "dolv/core_test.h"
#include "dolv/sim/dma_request.h"
#include "dolv/sim/usart.h"
#include "stm32u5xx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dolv;
using dolv::sim::Usart;
using dolv::sim::UsartPort;
using dolv::test::finish;
using dolv::test::run_on_core;

namespace {

constexpr uint32_t kClock = 160'000'000;

// USART6 with its bus clock on and a 160 MHz kernel clock; the core runs at 160 MHz too, so
// the test writes registers as fast as firmware would.
Usart& usart6() {
    Usart& m = sim::attach_usart(UsartPort::Usart6);
    RCC->APB1ENR1 |= 1u << 25; // USART6EN
    m.set_kernel_clock_hz(kClock);
    cpu::set_core_clock(kClock);
    return m;
}

// 8N1, FIFO mode, 230400 baud at 160 MHz (BRR 694), transmitter and receiver on.
void start_8n1(USART_TypeDef* u, uint32_t brr = 694, uint32_t cr3 = 0) {
    u->BRR = brr;
    u->CR3 = cr3;
    u->CR1 = USART_CR1_FIFOEN | USART_CR1_TE | USART_CR1_RE;
    u->CR1 |= USART_CR1_UE;
}

// Polls as firmware would (each turn costs core time, so timeline events come due).
void wait_until(const std::function<bool()>& done, uint64_t limit_ns = 100'000'000) {
    uint64_t until = cpu::now_ns() + limit_ns;
    while (!done()) {
        ASSERT_LT(cpu::now_ns(), until) << "condition not reached";
        cpu::spend(64);
        cpu::point();
    }
}

void pass_time(uint64_t ns) {
    uint64_t until = cpu::now_ns() + ns;
    wait_until([until] { return cpu::now_ns() >= until; }, ns + 1000);
}

chip::VectorHandler vectors[cpu::kExceptions];
std::vector<std::string> events;

} // namespace

// Each row: settings and the frame length in bits they give; bytes written back to back leave
// the line one frame apart, at the rate BRR, PRESC, OVER8 and the kernel clock give.
TEST(UsartModel, FramesTakeTheirBitsAtTheBaudRate) {
    struct Row {
        const char* what;
        uint32_t cr1_format;
        uint32_t cr2;
        uint32_t brr;
        uint32_t presc;
        double baud;
        double bits;
        uint8_t sent, seen; // a data byte and what arrives of it
    };
    static const Row rows[] = {
        {"8N1 at 230400 (BRR 694)", 0, 0, 694, 0, kClock / 694.0, 10, 0xA5, 0xA5},
        {"8N2", 0, USART_CR2_STOP_1, 694, 0, kClock / 694.0, 11, 0x5A, 0x5A},
        {"8N1.5", 0, USART_CR2_STOP, 694, 0, kClock / 694.0, 10.5, 0x01, 0x01},
        {"7E1: parity in the 8-bit word", USART_CR1_PCE, 0, 694, 0, kClock / 694.0, 10, 0xFF, 0x7F},
        {"9 bits", USART_CR1_M0, 0, 694, 0, kClock / 694.0, 11, 0x80, 0x80},
        {"7N1", USART_CR1_M1, 0, 694, 0, kClock / 694.0, 9, 0xC1, 0x41},
        {"prescaler 256 at 9600", 0, 0, 65, 11, kClock / 256.0 / 65, 10, 0x33, 0x33},
        {"oversampling 8, 11.25 Mbaud (BRR 0x16)", USART_CR1_OVER8, 0, 0x16, 0, 2.0 * kClock / 28,
         10, 0x42, 0x42},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto r = run_on_core([&row] {
            Usart& m = usart6();
            USART6->BRR = row.brr;
            USART6->PRESC = row.presc;
            USART6->CR2 = row.cr2;
            USART6->CR1 = row.cr1_format | USART_CR1_FIFOEN | USART_CR1_TE;
            USART6->CR1 |= USART_CR1_UE;
            EXPECT_NEAR(m.baud_rate(), row.baud, 1.0);
            uint64_t start = cpu::now_ps();
            for (int i = 0; i < 3; ++i) {
                USART6->TDR = row.sent;
            }
            wait_until([] { return (USART6->ISR & USART_ISR_TC) != 0; });
            const auto& f = m.tx_frames();
            ASSERT_EQ(f.size(), 3u);
            double frame_ps = row.bits * 1e12 / row.baud;
            EXPECT_NEAR(double(f[0].end_ps - start), frame_ps, frame_ps * 0.01);
            EXPECT_NEAR(double(f[2].end_ps - f[1].end_ps), frame_ps, 2.0);
            EXPECT_NEAR(double(f[1].end_ps - f[0].end_ps), frame_ps, 2.0);
            EXPECT_EQ(f[0].data, row.seen);
            finish();
        });
        EXPECT_CORE_PASSED(r);
    }
}

// The transmit FIFO takes 8 frames (1 without FIFO mode); TXFNF, TXFE and TC follow the FIFO and
// the shift register; a write with no room is lost; TXFRQ empties the FIFO.
TEST(UsartModel, TransmitFifoFlags) {
    auto r = run_on_core([] {
        Usart& m = usart6();
        start_8n1(USART6);
        EXPECT_EQ(USART6->ISR & (USART_ISR_TC | USART_ISR_TXFE | USART_ISR_TXE_TXFNF),
                  USART_ISR_TC | USART_ISR_TXFE | USART_ISR_TXE_TXFNF);
        USART6->TDR = 'a'; // straight into the shift register
        EXPECT_FALSE(USART6->ISR & USART_ISR_TC);
        for (char c = 'b'; c <= 'i'; ++c) {
            EXPECT_TRUE(USART6->ISR & USART_ISR_TXE_TXFNF) << c;
            USART6->TDR = uint32_t(c);
        }
        EXPECT_FALSE(USART6->ISR & USART_ISR_TXE_TXFNF); // 8 waiting
        USART6->TDR = 'X';                               // no room: lost
        wait_until([] { return (USART6->ISR & USART_ISR_TC) != 0; });
        EXPECT_EQ(m.take_transmitted(), "abcdefghi");

        USART6->TDR = '1';
        USART6->TDR = '2';
        USART6->TDR = '3';
        USART6->RQR = USART_RQR_TXFRQ; // '1' is on the wire already
        EXPECT_TRUE(USART6->ISR & USART_ISR_TXFE);
        wait_until([] { return (USART6->ISR & USART_ISR_TC) != 0; });
        EXPECT_EQ(m.take_transmitted(), "1");

        // Without FIFO mode a single data register.
        USART6->CR1 = 0;
        USART6->CR1 = USART_CR1_TE;
        USART6->CR1 |= USART_CR1_UE;
        USART6->TDR = 'p';
        USART6->TDR = 'q';
        EXPECT_FALSE(USART6->ISR & USART_ISR_TXE_TXFNF);
        USART6->TDR = 'r';
        wait_until([] { return (USART6->ISR & USART_ISR_TC) != 0; });
        EXPECT_EQ(m.take_transmitted(), "pq");
        finish();
    });
    EXPECT_CORE_PASSED(r);
}

// Received frames: data in order, each frame's line errors raised when it reaches the head of the
// FIFO and cleared through ICR; a frame with the FIFO and the shift register full is an overrun;
// a peer at another rate gives framing errors; bytes that arrive with the receiver off are lost.
TEST(UsartModel, ReceiveFifoErrorsAndOverrun) {
    auto r = run_on_core([] {
        Usart& m = usart6();
        m.feed("x"); // nobody listens yet
        wait_until([&] { return m.feed_pending() == 0; });
        EXPECT_EQ(m.lost_bytes(), 1u);

        start_8n1(USART6);
        m.feed("ok");
        m.feed_byte('P', sim::kUsartParityError);
        m.feed_byte('F', sim::kUsartFramingError);
        m.feed_byte('N', sim::kUsartNoise);
        wait_until([&] { return m.feed_pending() == 0; });
        constexpr uint32_t kErr = USART_ISR_PE | USART_ISR_FE | USART_ISR_NE;
        struct Step {
            char data;
            uint32_t flags_after_read; // the next frame's errors, once this one was read
        };
        EXPECT_EQ(USART6->ISR & kErr, 0u);
        const Step steps[] = {
            {'o', 0}, {'k', USART_ISR_PE}, {'P', USART_ISR_FE}, {'F', USART_ISR_NE}};
        for (const Step& s : steps) {
            EXPECT_EQ(char(USART6->RDR), s.data);
            EXPECT_EQ(USART6->ISR & kErr, s.flags_after_read) << s.data;
            USART6->ICR = USART_ICR_PECF | USART_ICR_FECF | USART_ICR_NECF;
        }
        EXPECT_EQ(char(USART6->RDR), 'N');
        EXPECT_FALSE(USART6->ISR & USART_ISR_RXNE_RXFNE);

        // 8 in the FIFO, 1 in the shift register, the 10th overruns and is lost.
        m.feed("0123456789");
        wait_until([&] { return m.feed_pending() == 0; });
        EXPECT_TRUE(USART6->ISR & USART_ISR_ORE);
        EXPECT_TRUE(USART6->ISR & USART_ISR_RXFF);
        std::string got;
        while (USART6->ISR & USART_ISR_RXNE_RXFNE) {
            got.push_back(char(USART6->RDR));
        }
        EXPECT_EQ(got, "01234567"
                       "9"); // the shift register was overwritten by the last frame
        EXPECT_EQ(m.overruns(), 1u);
        USART6->ICR = USART_ICR_ORECF;
        EXPECT_FALSE(USART6->ISR & USART_ISR_ORE);

        // A peer 5 % too fast: every frame has a framing error.
        m.set_peer_baud(uint32_t(m.baud_rate() * 1.05));
        m.feed("z");
        wait_until([&] { return m.feed_pending() == 0; });
        EXPECT_TRUE(USART6->ISR & USART_ISR_FE);

        // A receive flush drops the data; the error flags stay until cleared through ICR.
        USART6->RQR = USART_RQR_RXFRQ;
        EXPECT_FALSE(USART6->ISR & USART_ISR_RXNE_RXFNE);
        EXPECT_TRUE(USART6->ISR & USART_ISR_FE);
        finish();
    });
    EXPECT_CORE_PASSED(r);
}

// With CTSE, a frame under way finishes but no new one starts while the peer holds CTS; CTSIF
// marks each change. With RTSE, RTS drops when the receive FIFO is full and the peer waits, so
// nothing is overrun however much it sends.
TEST(UsartModel, HardwareFlowControl) {
    auto r = run_on_core([] {
        Usart& m = usart6();
        start_8n1(USART6, 694, USART_CR3_CTSE | USART_CR3_RTSE);
        uint64_t frame = m.frame_time_ps();
        USART6->TDR = 'a';
        USART6->TDR = 'b';
        m.set_cts(false);
        EXPECT_TRUE(USART6->ISR & USART_ISR_CTSIF);
        EXPECT_FALSE(USART6->ISR & USART_ISR_CTS);
        uint64_t held_at = cpu::now_ps();
        cpu::at(held_at + 20 * frame, [&m] { m.set_cts(true); });
        wait_until([] { return (USART6->ISR & USART_ISR_TC) != 0; });
        const auto& f = m.tx_frames();
        ASSERT_EQ(f.size(), 2u);
        EXPECT_LT(f[0].end_ps, held_at + frame);      // 'a' was on the wire and finished
        EXPECT_GE(f[1].end_ps, held_at + 21 * frame); // 'b' waited for CTS
        EXPECT_EQ(m.transmitted(), "ab");

        EXPECT_TRUE(m.rts());
        m.feed(std::string(20, 'r'));
        wait_until([&] { return !m.rts(); });
        pass_time(20 * frame / 1000); // the peer waits
        EXPECT_EQ(m.feed_pending(), 12u);
        int got = 0;
        while (got < 20) {
            if (USART6->ISR & USART_ISR_RXNE_RXFNE) {
                EXPECT_EQ(char(USART6->RDR), 'r');
                ++got;
            } else {
                cpu::spend(64);
                cpu::point();
            }
        }
        EXPECT_FALSE(USART6->ISR & USART_ISR_ORE);
        EXPECT_EQ(m.overruns(), 0u);
        finish();
    });
    EXPECT_CORE_PASSED(r);
}

// The port answers only with its bus clock on and out of reset, and a pulse of its reset returns
// it to its reset state; frame format, rate and flow control are written only while it is
// disabled; clearing UE stops everything and resets the status flags; the kernel clock is the
// one the clock controller selects for the port, and a stopped one stops the line.
TEST(UsartModel, ClocksResetsAndLockedFields) {
    auto r = run_on_core([] {
        Usart& m = sim::attach_usart(UsartPort::Usart1);
        USART1->BRR = 100;
        EXPECT_EQ(USART1->BRR, 0u); // no bus clock
        RCC->APB2ENR |= 1u << 14;   // USART1EN
        USART1->BRR = 100;
        EXPECT_EQ(USART1->BRR, 100u);

        // Out of reset the clock tree runs on MSI at 4 MHz; HSI16 is off until turned on.
        struct Sel {
            uint32_t value;
            uint32_t hz;
        };
        const Sel off[] = {{0, 4'000'000}, {1, 4'000'000}, {2, 0}, {3, 0}};
        for (const Sel& s : off) {
            RCC->CCIPR1 = s.value << RCC_CCIPR1_USART1SEL_Pos;
            EXPECT_EQ(m.kernel_clock_hz(), s.hz) << s.value;
        }
        RCC->CCIPR1 = 2u << RCC_CCIPR1_USART1SEL_Pos;
        USART1->CR1 = USART_CR1_TE | USART_CR1_M0;
        USART1->CR1 |= USART_CR1_UE;
        USART1->TDR = 0x1A5;
        pass_time(1'000'000);
        EXPECT_TRUE(m.tx_frames().empty()) << "no kernel clock, no frame";
        RCC->CR |= RCC_CR_HSION;
        wait_until([] { return (RCC->CR & RCC_CR_HSIRDY) != 0; });
        EXPECT_EQ(m.baud_rate(), 160'000u); // HSI16 / 100
        USART1->TDR = 0x1A5;
        wait_until([&] { return m.tx_frames().size() == 1; });
        EXPECT_EQ(m.tx_frames()[0].data, 0x1A5u) << "9 data bits";

        USART1->BRR = 200;                         // locked while enabled
        USART1->CR1 = USART1->CR1 & ~USART_CR1_M0; // so is the word length
        USART1->CR3 = USART_CR3_RTSE;              // and flow control
        EXPECT_EQ(USART1->BRR, 100u);
        EXPECT_EQ(m.word_bits(), 9u);
        EXPECT_FALSE(USART1->CR3 & USART_CR3_RTSE);

        m.take_transmitted();
        USART1->TDR = 1;
        USART1->TDR = 2;
        USART1->CR1 = USART1->CR1 & ~USART_CR1_UE; // everything in flight is dropped
        EXPECT_EQ(USART1->ISR & (USART_ISR_TEACK | USART_ISR_TC), USART_ISR_TC);
        pass_time(1'000'000);
        EXPECT_TRUE(m.tx_frames().empty());

        RCC->APB2RSTR |= 1u << 14; // a reset pulse: registers back to their reset values
        EXPECT_EQ(USART1->BRR, 0u);
        RCC->APB2RSTR &= ~(1u << 14);
        EXPECT_EQ(USART1->BRR, 0u);
        EXPECT_EQ(USART1->CR1, 0u);
        finish();
    });
    EXPECT_CORE_PASSED(r);
}

// Auto-baud detection measures the peer's first frame: a frame that fits the mode sets BRR to
// the peer's rate and ABRF; one that does not fit sets ABRE; ABRRQ starts a new detection.
TEST(UsartModel, AutoBaudDetection) {
    struct Row {
        uint32_t mode;
        uint8_t first;
        bool ok;
    };
    const Row rows[] = {
        {0, 0x01, true}, {0, 0x02, false}, {1, 0x05, true}, {1, 0x03, false},
        {2, 0x7F, true}, {2, 0x55, false}, {3, 0x55, true}, {3, 0x7F, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << row.mode << " first 0x" << std::hex << int(row.first));
        auto r = run_on_core([&row] {
            Usart& m = usart6();
            m.set_peer_baud(115200);
            USART6->BRR = kClock / 9600;
            USART6->CR2 = USART_CR2_ABREN | (row.mode << USART_CR2_ABRMODE_Pos);
            USART6->CR1 = USART_CR1_FIFOEN | USART_CR1_RE;
            USART6->CR1 |= USART_CR1_UE;
            m.feed_byte(row.first);
            wait_until([] { return (USART6->ISR & USART_ISR_ABRF) != 0; });
            EXPECT_EQ((USART6->ISR & USART_ISR_ABRE) == 0, row.ok);
            if (row.ok) {
                EXPECT_EQ(USART6->BRR, (kClock + 57600) / 115200);
                EXPECT_EQ(uint8_t(USART6->RDR), row.first);
                m.feed("after");
                wait_until([&] { return m.feed_pending() == 0; });
                EXPECT_FALSE(USART6->ISR & USART_ISR_FE);
                USART6->RQR = USART_RQR_ABRRQ;
                EXPECT_FALSE(USART6->ISR & USART_ISR_ABRF);
            }
            finish();
        });
        EXPECT_CORE_PASSED(r);
    }
}

// The interrupt line is level-sensitive: the handler runs while RXFNEIE and data are there (again
// after it returns if data remains), and not once the condition is gone; TCIE reports the end of
// transmission; EIE reports a framing error.
TEST(UsartModel, InterruptLineFollowsTheEnabledConditions) {
    auto r = run_on_core([] {
        Usart& m = usart6();
        vectors[cpu::kExcIrq0 + USART6_IRQn] = [] {
            uint32_t isr = USART6->ISR;
            if (isr & USART_ISR_FE) {
                events.push_back("FE");
                USART6->ICR = USART_ICR_FECF;
            }
            if (isr & USART_ISR_RXNE_RXFNE) {
                events.push_back(std::string(1, char(USART6->RDR))); // one per entry
            }
            if ((USART6->CR1 & USART_CR1_TCIE) && (isr & USART_ISR_TC)) {
                events.push_back("TC");
                USART6->ICR = USART_ICR_TCCF;
            }
        };
        chip::register_vector_table(SRAM1_BASE, vectors, cpu::kExceptions);
        SCB->VTOR = SRAM1_BASE;
        NVIC_SetPriority(USART6_IRQn, 5);
        NVIC_EnableIRQ(USART6_IRQn);
        start_8n1(USART6);
        USART6->CR1 |= USART_CR1_RXNEIE_RXFNEIE;
        USART6->CR3 |= USART_CR3_EIE;
        m.feed("ab");
        m.feed_byte('c', sim::kUsartFramingError);
        wait_until([&] { return m.feed_pending() == 0; });
        cpu::point();
        USART6->TDR = 'z';
        USART6->CR1 |= USART_CR1_TCIE; // TC is clear until 'z' has left
        wait_until([] { return events.size() == 5; });
        std::vector<std::string> want = {"a", "b", "FE", "c", "TC"};
        EXPECT_EQ(events, want);
        EXPECT_FALSE(cpu::is_pending(cpu::kExcIrq0 + USART6_IRQn));
        finish();
    });
    EXPECT_CORE_PASSED(r);
}

// DMA request lines: transmit while DMAT and the FIFO has room; receive while DMAR and data is
// waiting; both drop when the port is disabled.
TEST(UsartModel, DmaRequestLines) {
    auto r = run_on_core([] {
        Usart& m = usart6();
        start_8n1(USART6);
        EXPECT_FALSE(sim::dma_request_active(122));
        USART6->CR3 = USART_CR3_DMAT | USART_CR3_DMAR;
        EXPECT_TRUE(sim::dma_request_active(122));
        EXPECT_FALSE(sim::dma_request_active(121));
        for (int i = 0; i < 9; ++i) {
            USART6->TDR = 'd';
        }
        EXPECT_FALSE(sim::dma_request_active(122));
        m.feed("q");
        wait_until([] { return sim::dma_request_active(121); });
        EXPECT_EQ(char(USART6->RDR), 'q');
        EXPECT_FALSE(sim::dma_request_active(121));
        USART6->CR1 = USART6->CR1 & ~USART_CR1_UE;
        EXPECT_FALSE(sim::dma_request_active(122));
        finish();
    });
    EXPECT_CORE_PASSED(r);
}
