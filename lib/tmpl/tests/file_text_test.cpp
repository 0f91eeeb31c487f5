// Reading a set's files together gives, file for file, what reading each
// alone gives: the same bytes whatever their size against the batch's room,
// the same errors, in the same order, over more files than one batch holds.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "lib/tmpl/file_text.h"
#include "tests/support/temp_dir.h"

namespace {

using tmpl::detail::Arena;

std::string pattern(size_t n) {
  std::string s(n, 'x');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

TEST(FileTextsTest, TogetherAsAlone) {
  testsupport::TempDir tmp("tmpl_files_");
  const std::string root = tmp.path().string();
  std::filesystem::create_directories(tmp.path() / "folder");
  // Sizes around the room of one file in a batch (16 KiB) and well past it.
  const std::vector<std::pair<std::string, long>> files = {
      {"a.html", 4765}, {"empty.html", 0},        {"room-1.html", 16383}, {"room.html", 16384},
      {"room+1.html", 16385}, {"missing.html", -1}, {"folder", -2},      {"big.html", 40000},
      {"b.html", 1}, {"c.html", 317}, {"missing2.html", -1}, {"d.html", 9000},
  };
  std::vector<std::string> paths;
  for (const auto& [name, size] : files) {
    paths.push_back(name);
    if (size >= 0) std::ofstream(tmp.path() / name, std::ios::binary) << pattern(static_cast<size_t>(size));
  }
  // Twice over, so that a batch boundary falls on every kind of file.
  paths.insert(paths.end(), paths.begin(), paths.end());

  Arena together, alone;
  const std::vector<std::string_view> views(paths.begin(), paths.end());
  auto texts = tmpl::detail::readFileTexts(root, views, together);
  ASSERT_EQ(texts.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    auto want = tmpl::detail::readFileText(root, paths[i], alone);
    ASSERT_EQ(static_cast<bool>(texts[i]), static_cast<bool>(want)) << paths[i];
    if (want) {
      EXPECT_EQ(*texts[i], *want) << paths[i];
    } else {
      EXPECT_EQ(texts[i].error().text, want.error().text) << paths[i];
    }
  }
  EXPECT_EQ(texts[0]->size(), 4765u);
  EXPECT_EQ(texts[7]->size(), 40000u);
}

// What is not a regular file or a folder is refused for what it is, before
// anything is read and without waiting: a FIFO with no writer would hold a
// thread for good, and a Windows device name (AUX, CON) opens a device.
// Names are UTF-8 on both systems.
TEST(FileTextsTest, RefusesDevicesAndReadsUtf8Names) {
  testsupport::TempDir tmp("tmpl_files_");
  const std::string root = tmp.str();
  std::ofstream(tmp.path() / testsupport::utf8Path("หน้าแรก.html"), std::ios::binary) << "สวัสดี";
#ifdef _WIN32
  const std::vector<std::string> devices = {"AUX", "aux.html", "NUL", "CON.html", "COM1", "CONIN$"};
#else
  ASSERT_EQ(::mkfifo((root + "/pipe.html").c_str(), 0600), 0);
  const std::vector<std::string> devices = {"pipe.html"};
#endif
  std::vector<std::string> paths = devices;
  paths.push_back("หน้าแรก.html");
  auto read = std::async(std::launch::async, [&] {
    Arena arena;
    const std::vector<std::string_view> views(paths.begin(), paths.end());
    auto together = tmpl::detail::readFileTexts(root, views, arena);
    std::vector<std::string> outcomes;
    for (size_t i = 0; i < paths.size(); ++i) {
      auto alone = tmpl::detail::readFileText(root, paths[i], arena);
      outcomes.push_back(together[i] ? "text " + std::string(*together[i]) : together[i].error().text);
      outcomes.push_back(alone ? "text " + std::string(*alone) : alone.error().text);
    }
    return outcomes;
  });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto outcomes = read.get();
  for (size_t i = 0; i < devices.size(); ++i) {
    for (size_t k : {2 * i, 2 * i + 1}) {
      EXPECT_TRUE(outcomes[k].starts_with("open " + devices[i] + ": ")) << outcomes[k];
    }
  }
#ifndef _WIN32
  EXPECT_EQ(outcomes[0], "open pipe.html: not a regular file or folder");
#endif
  EXPECT_EQ(outcomes[2 * devices.size()], "text สวัสดี");
  EXPECT_EQ(outcomes[2 * devices.size() + 1], "text สวัสดี");
}

}  // namespace
