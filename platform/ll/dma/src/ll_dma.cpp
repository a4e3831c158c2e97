// Channel set-up and de-initialisation of the low-level DMA driver.

#include "stm32u5xx_ll_dma.h"

namespace {

// Channels 12 to 15 of GPDMA1 have the 2D addressing registers.
bool is_2d_channel(DMA_TypeDef* dma, uint32_t channel) {
    // Both callers reject an out-of-range channel first, so the lower bound is enough here. CTR3
    // and CBR2 may be accessed only when this returns true.
    return dma == GPDMA1 && channel >= 12U;
}

uint32_t channel_count(DMA_TypeDef* dma) {
    // A controller other than GPDMA1 is taken to have four channels, so valid indexes run from 0
    // to 15 or from 0 to 3.
    return dma == GPDMA1 ? 16U : 4U;
}

// Bounded wait for a channel to report its suspension (a transfer in progress finishes its
// current burst first).
void wait_suspended(DMA_Channel_TypeDef* ch) {
    // The bound counts register reads, not time, so its length varies with the core clock. Nothing
    // is returned, so the caller goes on either way.
    for (uint32_t i = 0; i < 100000U; ++i) {
        // Idle also ends the wait, because the channel may finish its transfer before the
        // suspension takes effect.
        if ((ch->CSR & (DMA_CSR_SUSPF | DMA_CSR_IDLEF)) != 0U) {
            return;
        }
    }
}

} // namespace

// The assignment clears the whole structure, so fields not named below (addresses, block length,
// request, 2D and link settings) start at zero and are left for the caller to fill in.
extern "C" void LL_DMA_StructInit(LL_DMA_InitTypeDef* init) {
    *init = LL_DMA_InitTypeDef{};
    init->Direction = LL_DMA_DIRECTION_PERIPH_TO_MEMORY;
    init->BlkHWRequest = LL_DMA_HWREQUEST_SINGLEBURST;
    init->DataAlignment = LL_DMA_DATA_ALIGN_ZEROPADD;
    // Burst lengths count from 1; the zero left by the clearing would make LL_DMA_Init return
    // ERROR.
    init->SrcBurstLength = 1U;
    init->DestBurstLength = 1U;
    init->SrcDataWidth = LL_DMA_SRC_DATAWIDTH_BYTE;
    init->DestDataWidth = LL_DMA_DEST_DATAWIDTH_BYTE;
    init->SrcIncMode = LL_DMA_SRC_FIXED;
    init->DestIncMode = LL_DMA_DEST_FIXED;
    init->Priority = LL_DMA_LOW_PRIORITY_LOW_WEIGHT;
    init->TriggerMode = LL_DMA_TRIGM_BLK_TRANSFER;
    init->TriggerPolarity = LL_DMA_TRIG_POLARITY_MASKED;
    init->TransferEventMode = LL_DMA_TCEM_BLK_TRANSFER;
    init->SrcAllocatedPort = LL_DMA_SRC_ALLOCATED_PORT0;
    init->DestAllocatedPort = LL_DMA_DEST_ALLOCATED_PORT0;
    init->LinkAllocatedPort = LL_DMA_LINK_ALLOCATED_PORT0;
    init->LinkStepMode = LL_DMA_LSM_FULL_EXECUTION;
}

// Programs a channel without setting its enable bit. It does not test whether the channel is
// running, so the caller must have it disabled beforehand.
extern "C" uint32_t LL_DMA_Init(DMA_TypeDef* dma, uint32_t channel, LL_DMA_InitTypeDef* init) {
    // Bad input is refused before any register is touched. A block length of 65535 is the largest
    // accepted and 65536 gives ERROR, since the count field has 16 bits.
    if (init == nullptr || channel >= channel_count(dma) || init->SrcBurstLength < 1U ||
        init->SrcBurstLength > 64U || init->DestBurstLength < 1U || init->DestBurstLength > 64U ||
        init->BlkDataLength > 0xFFFFU) {
        return ERROR;
    }
    DMA_Channel_TypeDef* ch = __LL_DMA_GET_CHANNEL_INSTANCE(dma, channel);

    // A read-modify-write keeps the other CCR bits, such as the interrupt enables.
    MODIFY_REG(ch->CCR, DMA_CCR_PRIO | DMA_CCR_LAP | DMA_CCR_LSM,
               init->Priority | init->LinkAllocatedPort | init->LinkStepMode);

    // The burst fields hold the length minus one: 1 is stored as 0, and 64 as 63, which fills the
    // six bits. The register is written whole, so bits not listed here become zero.
    ch->CTR1 = (init->SrcDataWidth & DMA_CTR1_SDW_LOG2) | (init->SrcIncMode & DMA_CTR1_SINC) |
               (((init->SrcBurstLength - 1U) << DMA_CTR1_SBL_1_Pos) & DMA_CTR1_SBL_1) |
               (init->DataAlignment & DMA_CTR1_PAM) | (init->SrcByteExchange & DMA_CTR1_SBX) |
               (init->SrcAllocatedPort & DMA_CTR1_SAP) | (init->DestDataWidth & DMA_CTR1_DDW_LOG2) |
               (init->DestIncMode & DMA_CTR1_DINC) |
               (((init->DestBurstLength - 1U) << DMA_CTR1_DBL_1_Pos) & DMA_CTR1_DBL_1) |
               (init->DestByteExchange & DMA_CTR1_DBX) | (init->DestHWordExchange & DMA_CTR1_DHX) |
               (init->DestAllocatedPort & DMA_CTR1_DAP);

    // TriggerSelection is a plain index and needs the shift; the other values are already in their
    // field positions.
    ch->CTR2 =
        (init->Request & DMA_CTR2_REQSEL) | (init->Direction & (DMA_CTR2_SWREQ | DMA_CTR2_DREQ)) |
        (init->BlkHWRequest & DMA_CTR2_BREQ) | (init->TriggerMode & DMA_CTR2_TRIGM) |
        ((init->TriggerSelection << DMA_CTR2_TRIGSEL_Pos) & DMA_CTR2_TRIGSEL) |
        (init->TriggerPolarity & DMA_CTR2_TRIGPOL) | (init->TransferEventMode & DMA_CTR2_TCEM);

    uint32_t cbr1 = init->BlkDataLength & DMA_CBR1_BNDT;
    // On the other channels the repeat and offset settings are ignored without an error.
    if (is_2d_channel(dma, channel)) {
        cbr1 |= ((init->BlkRptCount << DMA_CBR1_BRC_Pos) & DMA_CBR1_BRC) |
                (init->SrcAddrUpdateMode & DMA_CBR1_SDEC) |
                (init->DestAddrUpdateMode & DMA_CBR1_DDEC) |
                (init->BlkRptSrcAddrUpdateMode & DMA_CBR1_BRSDEC) |
                (init->BlkRptDestAddrUpdateMode & DMA_CBR1_BRDDEC);
        ch->CTR3 = ((init->SrcAddrOffset << DMA_CTR3_SAO_Pos) & DMA_CTR3_SAO) |
                   ((init->DestAddrOffset << DMA_CTR3_DAO_Pos) & DMA_CTR3_DAO);
        ch->CBR2 = ((init->BlkRptSrcAddrOffset << DMA_CBR2_BRSAO_Pos) & DMA_CBR2_BRSAO) |
                   ((init->BlkRptDestAddrOffset << DMA_CBR2_BRDAO_Pos) & DMA_CBR2_BRDAO);
    }
    // The value is gathered in a local first, so CBR1 receives a single write on both kinds of
    // channel.
    ch->CBR1 = cbr1;

    ch->CSAR = init->SrcAddress;
    ch->CDAR = init->DestAddress;
    ch->CLBAR = init->LinkedListBaseAddr & DMA_CLBAR_LBA;
    // The mask keeps only the link address, so the CLLR bits that select which registers to reload
    // are written as zero.
    ch->CLLR = init->LinkedListAddrOffset & DMA_CLLR_LA;
    return SUCCESS;
}

extern "C" uint32_t LL_DMA_DeInit(DMA_TypeDef* dma, uint32_t channel) {
    if (channel == LL_DMA_CHANNEL_ALL) {
        uint32_t status = SUCCESS;
        for (uint32_t c = 0; c < channel_count(dma); ++c) {
            // Combining results with OR relies on SUCCESS being zero; one ERROR would then persist
            // to the end.
            status |= LL_DMA_DeInit(dma, c);
        }
        return status;
    }
    if (channel >= channel_count(dma)) {
        return ERROR;
    }
    DMA_Channel_TypeDef* ch = __LL_DMA_GET_CHANNEL_INSTANCE(dma, channel);
    // A running channel must be suspended before its reset can take effect, so this step has to
    // come first.
    if ((ch->CCR & DMA_CCR_EN) != 0U) {
        ch->CCR |= DMA_CCR_SUSP;
        wait_suspended(ch);
    }
    // The reset drops the channel's internal state; the plain write of zero that follows also
    // clears priority and interrupt enables.
    ch->CCR |= DMA_CCR_RESET;
    ch->CCR = 0U;
    ch->CTR1 = 0U;
    ch->CTR2 = 0U;
    ch->CBR1 = 0U;
    ch->CSAR = 0U;
    ch->CDAR = 0U;
    if (is_2d_channel(dma, channel)) {
        ch->CTR3 = 0U;
        ch->CBR2 = 0U;
    }
    ch->CLLR = 0U;
    ch->CLBAR = 0U;
    // Flags are cleared last, which also removes the suspension flag that the stop above may have
    // raised.
    ch->CFCR = DMA_CFCR_TCF | DMA_CFCR_HTF | DMA_CFCR_DTEF | DMA_CFCR_ULEF | DMA_CFCR_USEF |
               DMA_CFCR_SUSPF | DMA_CFCR_TOF;
    return SUCCESS;
}
