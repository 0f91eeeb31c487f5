/*
 * Turns elapsed time, a connection string and an exit status into the numbers a service reports.
 */
#include "server/service_status.h"

#include <algorithm>

#include "lib/sql/conn_string.h"

namespace server {

uint32_t pendingWaitHint(std::chrono::milliseconds elapsed, std::chrono::milliseconds bound) {
  // With a bound of 15000, 2000 elapsed gives 18000; at 20000 elapsed the hint is 5000.
  const auto left = std::max(bound - elapsed, std::chrono::milliseconds(0));
  return static_cast<uint32_t>((left + kPendingMargin).count());
}

std::chrono::milliseconds databaseStartBound(std::string_view connStr) {
  auto config = sql::parseConnString(connStr);
  const int seconds = config ? config->connectTimeout : sql::ConnConfig::kDefaultConnectTimeout;
  // A negative timeout counts as 0.
  return std::chrono::seconds(std::max(seconds, 0));
}

ServiceExit serviceExit(int status) {
  if (status == 0) return {0, 0};
  return {kServiceSpecificError, static_cast<uint32_t>(status)};
}

}  // namespace server
