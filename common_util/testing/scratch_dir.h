// A fresh scratch folder per test: CTest runs test cases in parallel
// processes, so cases must not share file paths.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kivo_test {

// KIVO_TEST_DATA_DIR/<suite>__<test>/<name>, emptied and created anew.
inline std::filesystem::path TestFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "__" + info->name() : "global";
  for (char& c : test) {
    if (c == '/') c = '_';
  }
  return std::filesystem::path(KIVO_TEST_DATA_DIR) / test;
}

inline std::filesystem::path ScratchDir(const std::string& name = "scratch") {
  const std::filesystem::path dir = TestFolder() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A file path in this test's own folder (created if missing, never emptied),
// for tests that name several files one after another.
inline std::string ScratchFile(const std::string& file_name) {
  const std::filesystem::path dir = TestFolder() / "files";
  std::filesystem::create_directories(dir);
  return (dir / file_name).string();
}

}  // namespace kivo_test
