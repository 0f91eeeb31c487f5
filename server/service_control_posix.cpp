// Linux has no Service Control Manager: systemd's part is
// server/service_manager.h.
#include "server/service_control.h"

namespace server {

bool runAsService(ServerRun) { return false; }

}  // namespace server
