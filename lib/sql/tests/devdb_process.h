// Starts the development database (build/devdb) on a free port with a
// fixture, for tests and the benchmark, and stops it again.
#pragma once

#include <memory>
#include <string>

#include "lib/base/result.h"

namespace sql::testing {

class DevDb {
 public:
  // `login` is "user:password" for the login devdb accepts.
  static base::Result<std::unique_ptr<DevDb>> start(const std::string& binary, const std::string& fixture,
                                                    const std::string& login);
  ~DevDb();

  int port() const { return port_; }
  // A connection string for the pool.
  std::string connString(const std::string& user, const std::string& password) const;
  // Stops the server (as a crash or restart would) and starts it again on
  // the same port and database file.
  base::Status restart();

 private:
  DevDb() = default;
  base::Status launch(int port);
  void stop();

  std::string binary_, fixture_, login_, dir_, dbFile_;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace sql::testing
