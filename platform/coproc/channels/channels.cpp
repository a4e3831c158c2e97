#include "channels.h"

#include "dolv/coproc/backup_channel.h"
#include "dolv/coproc/ble_channel.h"
#include "dolv/coproc/cli_channel.h"
#include "dolv/coproc/input_channel.h"
#include "dolv/coproc/lights_matter_channels.h"
#include "dolv/coproc/wifi_channel.h"

namespace dolv::coproc {

// A channel module adds its factory here, one line each, e.g.
//     peer.set_handler(kChannelInput, make_input_channel(peer));
// Frames on channels without a module are counted and dropped by the link.
void install_channels(Coprocessor& peer) {
    peer.set_handler(kChannelInput, make_input_channel(peer));
    peer.set_handler(kChannelStatusLights, make_status_lights_channel());
    peer.set_handler(kChannelCli, make_cli_channel(peer));
    peer.set_handler(kChannelBle, make_ble_channel(peer));
    peer.set_handler(kChannelBackup, make_backup_channel(peer));
    peer.set_handler(kChannelMatter, make_matter_channel(peer));
    auto wifi = make_wifi_channel(peer);
    peer.set_handler(kChannelWifiData, make_wifi_data_channel(static_cast<WifiChannel&>(*wifi)));
    peer.set_handler(kChannelWifi, std::move(wifi));
}

} // namespace dolv::coproc
