// A Transport that keeps every byte of an answer in memory, file bytes
// included, so tests can compare whole answers.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "lib/http/response_writer.h"

namespace http::testing {

class RecordingTransport : public Transport {
 public:
  bool write(std::span<const std::string_view> pieces) override {
    for (std::string_view p : pieces) bytes += p;
    return true;
  }
  // Reads at an explicit offset in pieces of up to 64 KiB until length is used up. An error or an
  // early end of file returns false, and the pieces already appended stay in bytes.
  bool sendFile(NativeFile file, uint64_t offset, uint64_t length) override {
    ++sendFileCalls;
    std::vector<char> buf(64 * 1024);
    while (length > 0) {
      size_t want = length < buf.size() ? static_cast<size_t>(length) : buf.size();
#ifdef _WIN32
      OVERLAPPED ov{};
      // Windows takes the 64-bit offset as two halves: 0x100000005 becomes Offset 5 and OffsetHigh
      // 1.
      ov.Offset = static_cast<DWORD>(offset & 0xffffffffu);
      ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD got = 0;
      if (!ReadFile(static_cast<HANDLE>(file), buf.data(), static_cast<DWORD>(want), &got, &ov) || got == 0)
        return false;
#else
      // pread leaves the descriptor's own file position alone, and may return less than want; the
      // loop then continues from the new offset.
      ssize_t got = ::pread(file, buf.data(), want, static_cast<off_t>(offset));
      if (got <= 0) return false;
#endif
      bytes.append(buf.data(), static_cast<size_t>(got));
      offset += static_cast<uint64_t>(got);
      length -= static_cast<uint64_t>(got);
    }
    return true;
  }

  std::string bytes;
  int sendFileCalls = 0;
};

}  // namespace http::testing
