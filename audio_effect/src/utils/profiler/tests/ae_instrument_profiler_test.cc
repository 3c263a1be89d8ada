#include "audio_effect/src/utils/profiler/ae_instrument_profiler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"

namespace {

std::string Report() {
  const std::string path = kivo_test::ScratchFile("profile.log");
  EXPECT_NE(ae_profiler_report(path.c_str()), nullptr);
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The "+ Node Name" lines: indentation and name.
std::vector<std::string> NodeLines(const std::string& report) {
  std::vector<std::string> names;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("+ Node Name");
    if (at != std::string::npos)
      names.push_back(line.substr(0, at) + line.substr(line.find(": ") + 2));
  }
  return names;
}

class ProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override { ae_profiler_init(); }
  void TearDown() override { ae_profiler_release(); }
};

TEST_F(ProfilerTest, RepeatedSectionsShareOneNode) {
  for (int i = 0; i < 2; ++i) {
    ae_profiler_enter("a", 1);
    ae_profiler_leave("a", 1);
  }
  const std::string report = Report();
  EXPECT_EQ(NodeLines(report), (std::vector<std::string>{"\tRoot-Node", "|\ta"}));
  EXPECT_NE(report.find("|\t| Number of Calls                 : 2\n"), std::string::npos);
}

TEST_F(ProfilerTest, TreePrintsNewestChildFirstAndEveryTimeIsZero) {
  ae_profiler_enter("a", 0);
  ae_profiler_enter("b", 0);
  ae_profiler_leave("b", 0);
  ae_profiler_leave("a", 0);
  ae_profiler_enter("c", 0);
  ae_profiler_leave("c", 0);
  const std::string report = Report();
  EXPECT_EQ(NodeLines(report), (std::vector<std::string>{"\tRoot-Node", "|\tc", "|\ta", "||\tb"}));
  EXPECT_EQ(report.rfind("\t+ Node Name   : Root-Node\n\t| Child Total    : 0 Null\n", 0), 0u);
  EXPECT_NE(report.find("|\t| Avg  : 0.0000 Null\n"), std::string::npos);
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Total") != std::string::npos || line.find("Max") != std::string::npos ||
        line.find("Min") != std::string::npos) {
      EXPECT_NE(line.find(": 0 Null"), std::string::npos) << line;
    }
  }
}

TEST_F(ProfilerTest, ReportFileNames) {
  EXPECT_EQ(ae_profiler_report("/nonexistent-folder/x/report.log"), nullptr);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(kivo_test::ScratchDir());
  EXPECT_NE(ae_profiler_report(""), nullptr);
  EXPECT_TRUE(std::filesystem::exists("profile_report.log"));
  std::filesystem::current_path(previous);
}

TEST_F(ProfilerTest, MisuseChangesNothing) {
  ae_profiler_leave("root", 0);  // the root is never left
  ae_profiler_enter("open", 0);
  EXPECT_EQ(ae_profiler_report(kivo_test::ScratchFile("open.log").c_str()), nullptr);
  ae_profiler_leave("open", 0);
  for (int level = 0; level < 40; ++level) ae_profiler_enter("deep", 0);
  for (int level = 0; level < 40; ++level) ae_profiler_leave("deep", 0);
  const std::vector<std::string> nodes = NodeLines(Report());
  ASSERT_EQ(nodes.size(), 2u + AE_PROFILER_MAX_LEVELS - 1);
  // Root, the deepest allowed chain (newest first), then "open".
  EXPECT_EQ(nodes[AE_PROFILER_MAX_LEVELS - 1],
            std::string(AE_PROFILER_MAX_LEVELS - 1, '|') + "\tdeep");
  EXPECT_EQ(nodes.back(), "|\topen");
  ae_profiler_release();
  ae_profiler_enter("after release", 0);  // ignored until the next init
  EXPECT_EQ(ae_profiler_report(kivo_test::ScratchFile("released.log").c_str()), nullptr);
}

TEST(ProfilerTimeTest, Arithmetic) {
  EXPECT_EQ(ae_time_add(ae_time{2}, ae_time{3}).t_value, 5u);
  EXPECT_EQ(ae_time_diff(ae_time{5}, ae_time{3}).t_value, 2u);
  EXPECT_EQ(ae_time_diff(ae_time{3}, ae_time{5}).t_value, 0u);
  EXPECT_TRUE(ae_time_less(ae_time{1}, ae_time{2}));
  EXPECT_DOUBLE_EQ(ae_time_average(ae_time{9}, 2), 4.5);
  EXPECT_DOUBLE_EQ(ae_time_average(ae_time{9}, 0), 0.0);
  EXPECT_EQ(ae_profiler_now().t_value, 0u);
}

}  // namespace
