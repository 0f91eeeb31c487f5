#include "server/service_status.h"

#include <gtest/gtest.h>

namespace server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ServiceStatus, WaitHintIsWhatIsLeftOfTheBoundAndTheMargin) {
  struct Case {
    milliseconds elapsed, bound;
    uint32_t hint;
  } cases[] = {
      {milliseconds(0), seconds(60), 65000},     // a stop's drain begins
      {seconds(20), seconds(60), 45000},         // and runs
      {milliseconds(59500), seconds(60), 5500},  // its grace nearly over
      {seconds(61), seconds(60), 5000},          // cutting, ending: the margin still holds
      {seconds(3), seconds(0), 5000},            // a step with no bound (a ping without limit)
      {milliseconds(0), seconds(15), 20000},     // the ping with the default connect timeout
  };
  for (const auto& c : cases)
    EXPECT_EQ(pendingWaitHint(c.elapsed, c.bound), c.hint) << c.elapsed.count() << " of " << c.bound.count();
}

TEST(ServiceStatus, DatabaseStepTakesTheConnectTimeout) {
  EXPECT_EQ(databaseStartBound("server=db;user id=u;password=p;database=D"), seconds(15));
  EXPECT_EQ(databaseStartBound("server=db;user id=u;password=p;database=D;connect timeout=40"), seconds(40));
  EXPECT_EQ(databaseStartBound("server=db;user id=u;password=p;database=D;connect timeout=0"), seconds(0));
  EXPECT_EQ(databaseStartBound("no connection string"), seconds(15));
}

TEST(ServiceStatus, StatusBecomesTheServicesOwnExitCode) {
  EXPECT_EQ(serviceExit(0).win32ExitCode, 0u);
  EXPECT_EQ(serviceExit(0).serviceSpecificExitCode, 0u);
  EXPECT_EQ(serviceExit(1).win32ExitCode, 1066u);
  EXPECT_EQ(serviceExit(1).serviceSpecificExitCode, 1u);
}

}  // namespace
}  // namespace server
