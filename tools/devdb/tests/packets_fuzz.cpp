// Feeds arbitrary bytes to every parser of what a client sends: none may
// crash, read out of bounds or loop.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/devdb/tds.h"
#include "tools/devdb/tsql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)devdb::parsePrelogin(in);
  (void)devdb::parseLogin7(in);
  (void)devdb::parseRpc(in);
  (void)devdb::parseTransRequest(in);
  auto text = devdb::parseSqlBatch(in);
  if (text) {
    (void)devdb::splitBatch(*text);
    (void)devdb::rewriteStatement(*text, [](const std::string&) { return std::string("1"); });
  }
  return 0;
}
