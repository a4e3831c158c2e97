// The tests' stand-in for the power service: the battery state it reports.
#pragma once

void front_display_seam_set_battery_ready(bool ready);
