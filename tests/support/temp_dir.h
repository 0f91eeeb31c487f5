// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test is done. std::filesystem only, so the
// same tests run on Linux and on Windows.
#pragma once

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace testsupport {

// A path from UTF-8 text. A plain std::string path is read in the system's
// ANSI code page on Windows; the server takes names as UTF-8.
inline std::filesystem::path utf8Path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tavin-test-") {
    namespace fs = std::filesystem;
    std::random_device seed;
    std::mt19937_64 rng(seed() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path candidate = fs::temp_directory_path() / (prefix + std::to_string(rng() % 1000000000000ULL));
      std::error_code ec;
      // create_directory is false when the name is taken: try another.
      if (fs::create_directory(candidate, ec)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot make a temporary folder");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  // The path as text with "/" separators (what the code under test takes).
  std::string str() const { return path_.generic_string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
