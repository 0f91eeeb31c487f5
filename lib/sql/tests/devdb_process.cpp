/*
 * Runs devdb as a child process and learns its port from what it prints. Starting makes a
 * temporary directory for the database file, forks the server with its standard output on a pipe,
 * and reads lines until one holds a port. A restart reuses that port and file; destruction ends
 * the child first and then removes the directory.
 */
#include "lib/sql/tests/devdb_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace sql::testing {
namespace {

// The port in devdb's ready line: the number after "port", else the last
// number on the line.
int portFromLine(const std::string& line) {
  // Lowering changes bytes one for one, so a position found in this copy is valid in line too.
  std::string lower;
  for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = lower.find("port");
  auto numberFrom = [&](size_t pos) {
    while (pos < line.size() && !std::isdigit(static_cast<unsigned char>(line[pos]))) ++pos;
    int v = 0;
    bool any = false;
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos]))) {
      v = v * 10 + (line[pos++] - '0');
      any = true;
    }
    return any ? v : 0;
  };
  if (at != std::string::npos) {
    if (int p = numberFrom(at); p > 0 && p < 65536) return p;
  }
  int last = 0;
  for (size_t i = 0; i < line.size();) {
    if (std::isdigit(static_cast<unsigned char>(line[i]))) {
      int v = numberFrom(i);
      while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
      if (v > 0 && v < 65536) last = v;
    } else {
      ++i;
    }
  }
  return last;
}

}  // namespace

base::Result<std::unique_ptr<DevDb>> DevDb::start(const std::string& binary, const std::string& fixture,
                                                  const std::string& login) {
  if (binary.empty() || access(binary.c_str(), X_OK) != 0) {
    return base::makeError("devdb not found at '" + binary + "'");
  }
  // The constructor is private, so make_unique cannot be used. From here on an early return
  // destroys db, which also cleans up the directory and the child.
  std::unique_ptr<DevDb> db(new DevDb);
  db->binary_ = binary;
  db->fixture_ = fixture;
  db->login_ = login;
  char tmpl[] = "/tmp/sql-devdb-XXXXXX";
  // mkdtemp replaces the X's in tmpl itself, so the array must be writable.
  if (!mkdtemp(tmpl)) return base::makeError("mkdtemp failed");
  db->dir_ = tmpl;
  db->dbFile_ = db->dir_ + "/test.db";
  if (auto st = db->launch(0); !st) return st.error();
  return db;
}

base::Status DevDb::launch(int port) {
  int out[2];
  if (pipe(out) != 0) return base::makeError("pipe failed");
  std::vector<std::string> args = {binary_, "--db", dbFile_, "--port", std::to_string(port)};
  // Port 0 marks the first start, the only one that loads the fixture; a restart passes the known
  // port and keeps the data in the file.
  if (port == 0) {
    args.push_back("--init");
    args.push_back(fixture_);
  }
  if (!login_.empty()) {
    args.push_back("--login");
    args.push_back(login_);
  }
  pid_t pid = fork();
  if (pid < 0) return base::makeError("fork failed");
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the parent.
    _exit(127);
  }
  // While the parent held this end open, a child that died would never show as end of file on the
  // read below.
  close(out[1]);
  pid_ = pid;
  // Wait (up to 20 s) for the ready line.
  std::string line;
  char c;
  pollfd p{out[0], POLLIN, 0};
  while (true) {
    if (poll(&p, 1, 20000) <= 0) break;
    if (read(out[0], &c, 1) != 1) break;
    if (c == '\n') {
      if (int got = portFromLine(line); got > 0) {
        port_ = got;
        break;
      }
      line.clear();
    } else {
      line += c;
    }
  }
  // Keep draining its standard output so it never blocks on a full pipe.
  int fd = out[0];
  if (port_ == 0 || (port != 0 && port_ != port)) {
    close(fd);
    stop();
    return base::makeError("devdb did not report a port");
  }
  // The thread holds just the descriptor, so it may outlive this object; it ends when the child's
  // side of the pipe closes.
  std::thread([fd] {
    char buf[256];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  }).detach();
  return {};
}

void DevDb::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits for the child to be gone, so that a restart does not meet it still holding the port or
    // the file.
    waitpid(pid_, &status, 0);
    // Makes a second stop() do nothing, as when the destructor follows a failed launch.
    pid_ = -1;
  }
}

base::Status DevDb::restart() {
  stop();
  return launch(port_);
}

DevDb::~DevDb() {
  stop();
  std::error_code ec;
  // The error_code form reports a failed removal in ec instead of throwing out of the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string DevDb::connString(const std::string& user, const std::string& password) const {
  std::string quoted;
  // Doubles quotes for the quoted value: a"b is written as "a""b", and a ";" in the password stays
  // data.
  for (char c : password) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return "server=127.0.0.1;port=" + std::to_string(port_) + ";user id=" + user + ";password=\"" + quoted +
         "\";database=CONFIG;encrypt=disable";
}

}  // namespace sql::testing
