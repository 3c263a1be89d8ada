// A fresh scratch folder per test: CTest runs test cases in parallel
// processes, so cases must not share file paths.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kivo_test {

// KIVO_TEST_DATA_DIR/<suite>__<test>/<name>, emptied and created anew.
inline std::filesystem::path ScratchDir(const std::string& name = "scratch") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "__" + info->name() : "global";
  for (char& c : test) {
    if (c == '/') c = '_';
  }
  const std::filesystem::path dir = std::filesystem::path(KIVO_TEST_DATA_DIR) / test / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace kivo_test
