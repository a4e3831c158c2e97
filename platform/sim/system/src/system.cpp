/*
 * Brings up the system models in a fixed order, the clock controller first; calling it twice
 * relies on each attach function ignoring a repeat.
 */
#include "dolv/sim/system.h"

#include "dolv/sim/backup_domain.h"
#include "dolv/sim/flash.h"
#include "dolv/sim/gpdma.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/ram_handover.h"
#include "dolv/sim/rcc.h"
#include "dolv/sim/rng.h"
#include "dolv/sim/system_config.h"

namespace dolv::sim {

void attach_system_models() {
    attach_rcc();
    attach_backup_domain();
    attach_gpio();
    attach_gpdma();
    attach_flash();
    attach_rng();
    attach_system_config();
    attach_ram_handover();
}

} // namespace dolv::sim
