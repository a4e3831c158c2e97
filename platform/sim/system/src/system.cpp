#include "dolv/sim/system.h"

#include "dolv/sim/backup_domain.h"
#include "dolv/sim/gpdma.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/rcc.h"

namespace dolv::sim {

void attach_system_models() {
    attach_rcc();
    attach_backup_domain();
    attach_gpio();
    attach_gpdma();
}

} // namespace dolv::sim
