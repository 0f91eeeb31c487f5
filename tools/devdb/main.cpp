// devdb: a development SQL Server. It speaks TDS 7.4 and keeps its data in
// an SQLite file, so the application and its tests can run without a real
// SQL Server. See README.md.
#include <csignal>
#include <cstdio>

#include "lib/base/log.h"
#include "tools/devdb/server.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  auto opts = devdb::parseOptions(argc, argv);
  if (!opts) {
    std::fprintf(stderr,
                 "devdb: %s\n"
                 "usage: devdb --db FILE --port N --login USER:PASSWORD [--host 127.0.0.1] [--init SQLFILE] [--max-connections N] [--verbose]\n",
                 opts.error().text.c_str());
    return 2;
  }
  auto s = devdb::runServer(*opts);
  base::fatalf("devdb: %s", s.error().text);
}
