// The SAI1 model: its registers as strict as the chip's, the FIFO and its DMA request, the frame
// clock from the kernel clock and divider, underruns, and what the link's listener hears.

#include "dolv/core_test.h"
#include "dolv/cpu.h"
#include "dolv/sim/dma_request.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/sai.h"
#include "dolv/sim/system.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <functional>
#include <vector>

using dolv::test::run_on_core;
namespace cpu = dolv::cpu;
namespace sim = dolv::sim;

namespace {

constexpr uint32_t kSai1En = 1u << 21;
constexpr unsigned kRequestA = 36;

struct Listener : sim::AudioLinkListener {
    sim::AudioLinkFormat format;
    std::vector<int32_t> left, right;
    std::vector<uint64_t> at_ns;
    int starts = 0, stops = 0;
    void link_started(const sim::AudioLinkFormat& f) override {
        format = f;
        ++starts;
    }
    void link_frame(int32_t l, int32_t r) override {
        left.push_back(l);
        right.push_back(r);
        at_ns.push_back(cpu::now_ns());
    }
    void link_stopped() override { ++stops; }
};

bool within_ns(uint64_t ns, const std::function<bool()>& done) {
    uint64_t end = cpu::now_ns() + ns;
    while (!done()) {
        if (cpu::now_ns() > end) {
            return false;
        }
        cpu::point();
    }
    return true;
}

// The chip's clocks for SAI1: its bus clock, HSI16 as its kernel clock, the link's pins.
void clocks_and_pins() {
    sim::attach_system_models();
    sim::attach_sai1();
    RCC->CR |= RCC_CR_HSION;
    ASSERT_TRUE(within_ns(1'000'000, [] { return (RCC->CR & RCC_CR_HSIRDY) != 0; }));
    RCC->CCIPR2 = (RCC->CCIPR2 & ~RCC_CCIPR2_SAI1SEL) | (4u << RCC_CCIPR2_SAI1SEL_Pos);
    RCC->APB2ENR |= kSai1En;
    RCC->AHB2ENR1 |= RCC_AHB2ENR1_GPIOAEN;
    for (unsigned p : {8u, 9u, 10u}) {
        GPIOA->AFR[1] = (GPIOA->AFR[1] & ~(0xFu << ((p - 8) * 4))) | (13u << ((p - 8) * 4));
        GPIOA->MODER = (GPIOA->MODER & ~(3u << (p * 2))) | (2u << (p * 2));
    }
}

// The board's framing: 16-bit mono, two 16-bit slots in a 32-bit I2S frame.
void configure(uint32_t mckdiv, uint32_t frame_length = 32) {
    SAI1_Block_A->CR1 = SAI_xCR1_DS_2 | SAI_xCR1_CKSTR | SAI_xCR1_MONO |
                        (mckdiv << SAI_xCR1_MCKDIV_Pos);
    SAI1_Block_A->FRCR = ((frame_length - 1) << SAI_xFRCR_FRL_Pos) |
                         ((frame_length / 2 - 1) << SAI_xFRCR_FSALL_Pos) | SAI_xFRCR_FSDEF |
                         SAI_xFRCR_FSOFF;
    SAI1_Block_A->SLOTR =
        SAI_xSLOTR_SLOTSZ_0 | (1u << SAI_xSLOTR_NBSLOT_Pos) | SAI_xSLOTR_SLOTEN;
}

} // namespace

TEST(SaiModel, RegistersAreAsStrictAsTheChip) {
    auto r = run_on_core([] {
        clocks_and_pins();
        SAI_Block_TypeDef* a = SAI1_Block_A;
        EXPECT_EQ(a->CR1, 0x40u) << "8-bit data at reset";
        EXPECT_EQ(a->FRCR, 0x7u);
        EXPECT_EQ(a->SR, SAI_xSR_FREQ) << "an empty FIFO asks for data";
        a->SR = 0xFFFFFFFFu;
        EXPECT_EQ(a->SR, SAI_xSR_FREQ) << "read-only";
        a->CR1 = 0xFFFFFFFFu & ~(SAI_xCR1_SAIEN | SAI_xCR1_MODE | SAI_xCR1_PRTCFG |
                                 SAI_xCR1_SYNCEN);
        EXPECT_EQ(a->CR1 & 0xF000C010u, 0u) << "reserved bits read 0";
        a->CR2 = SAI_xCR2_FFLUSH | SAI_xCR2_MUTE;
        EXPECT_EQ(a->CR2, SAI_xCR2_MUTE) << "FFLUSH reads 0";

        // Frozen while enabled: everything of CR1 but SAIEN and DMAEN, FRCR and SLOTR. The
        // slowest frame (about 1 ms) leaves room for the accesses below inside one frame.
        configure(63);
        a->CR1 |= SAI_xCR1_SAIEN;
        ASSERT_TRUE(a->CR1 & SAI_xCR1_SAIEN);
        uint32_t cr1 = a->CR1, frcr = a->FRCR, slotr = a->SLOTR;
        a->CR1 = (cr1 ^ SAI_xCR1_MCKDIV ^ SAI_xCR1_MONO) | SAI_xCR1_DMAEN;
        a->FRCR = 0;
        a->SLOTR = 0;
        EXPECT_EQ(a->CR1, cr1 | SAI_xCR1_DMAEN);
        EXPECT_EQ(a->FRCR, frcr);
        EXPECT_EQ(a->SLOTR, slotr);
        a->DR = 0x1111;
        a->CR2 |= SAI_xCR2_FFLUSH;
        EXPECT_NE(a->SR & SAI_xSR_FLVL, 0u) << "no flush while enabled";

        // SAIEN reads 1 until the frame in progress ends
        a->CR1 &= ~SAI_xCR1_SAIEN;
        EXPECT_TRUE(a->CR1 & SAI_xCR1_SAIEN);
        ASSERT_TRUE(within_ns(2'000'000, [a] { return !(a->CR1 & SAI_xCR1_SAIEN); }));
        a->CR2 = SAI_xCR2_FFLUSH;
        EXPECT_EQ(a->SR & SAI_xSR_FLVL, 0u);

        // Without its bus clock the block takes no write
        RCC->APB2ENR &= ~kSai1En;
        a->CR2 = SAI_xCR2_MUTE;
        RCC->APB2ENR |= kSai1En;
        EXPECT_EQ(a->CR2, 0u);
        dolv::test::finish();
    });
    EXPECT_CORE_PASSED(r);
}

TEST(SaiModel, TheBlockStartsOnlyWithItsClocks) {
    auto r = run_on_core([] {
        clocks_and_pins();
        SAI_Block_TypeDef* a = SAI1_Block_A;
        // A 24-bit frame with the master clock divider: wrong clock configuration
        configure(2, 24);
        a->CR1 |= SAI_xCR1_SAIEN;
        EXPECT_FALSE(a->CR1 & SAI_xCR1_SAIEN);
        EXPECT_TRUE(a->SR & SAI_xSR_WCKCFG);
        a->CLRFR = SAI_xCLRFR_CWCKCFG;
        EXPECT_FALSE(a->SR & SAI_xSR_WCKCFG);
        // No kernel clock (PLL1 P is off): the enable never reads back
        configure(2);
        RCC->CCIPR2 = (RCC->CCIPR2 & ~RCC_CCIPR2_SAI1SEL) | (2u << RCC_CCIPR2_SAI1SEL_Pos);
        a->CR1 |= SAI_xCR1_SAIEN;
        EXPECT_FALSE(a->CR1 & SAI_xCR1_SAIEN);
        EXPECT_FALSE(sim::sai1_running());
        dolv::test::finish();
    });
    EXPECT_CORE_PASSED(r);
}

// HSI16 / (2 x 256): 31,250 frames a second, 32 us each. The FIFO's request is the DMA line
// while DMAEN is set; an empty FIFO at a frame is an underrun that sends 0.
TEST(SaiModel, FramesTakeTheFifoAtTheDividedRateAndCountUnderruns) {
    auto r = run_on_core([] {
        clocks_and_pins();
        static Listener listener;
        sim::sai1_set_listener(&listener);
        SAI_Block_TypeDef* a = SAI1_Block_A;
        configure(2);
        a->CR1 |= SAI_xCR1_DMAEN;
        EXPECT_TRUE(sim::dma_request_active(kRequestA)) << "empty FIFO, DMA enabled";
        a->DR = 0x7FFF;
        a->DR = 0x8001; // -32767
        a->DR = 3;
        EXPECT_FALSE(sim::dma_request_active(kRequestA));
        EXPECT_EQ((a->SR & SAI_xSR_FLVL) >> SAI_xSR_FLVL_Pos, 2u);
        a->CR1 |= SAI_xCR1_SAIEN;
        ASSERT_TRUE(within_ns(200'000, [] { return listener.left.size() >= 5; }));
        EXPECT_EQ(listener.starts, 1);
        EXPECT_EQ(listener.format.frame_rate_hz, 31250u);
        EXPECT_EQ(listener.format.frame_bits, 32u);
        EXPECT_EQ(listener.format.data_bits, 16u);
        EXPECT_EQ(listener.left, (std::vector<int32_t>{32767, -32767, 3, 0, 0}));
        EXPECT_EQ(listener.right, listener.left) << "mono: both slots";
        // Frames 32 us apart (each heard at the core's next interruptible point, a little late)
        EXPECT_NEAR(double(listener.at_ns[4] - listener.at_ns[0]), 4 * 32'000.0, 2'000.0);
        EXPECT_TRUE(a->SR & SAI_xSR_OVRUDR);
        EXPECT_EQ(sim::sai1_underruns(), 2u);
        EXPECT_EQ(sim::sai1_frame_rate_hz(), 31250u);

        // The pins leave the link: the listener hears it stop, and nothing more
        GPIOA->MODER = GPIOA->MODER | (3u << 20); // PA10 analog
        ASSERT_TRUE(within_ns(100'000, [] { return listener.stops == 1; }));
        size_t heard = listener.left.size();
        within_ns(200'000, [] { return false; });
        EXPECT_EQ(listener.left.size(), heard);
        EXPECT_TRUE(sim::sai1_running()) << "the block itself goes on";
        dolv::test::finish();
    });
    EXPECT_CORE_PASSED(r);
}
