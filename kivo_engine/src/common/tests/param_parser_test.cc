/*
 * Checks how kivo::ParamParser loads, reads, edits and prints an XML parameter document. The
 * fixture's tests share the text kParams, which SetUp loads into a new parser each time, so nodes
 * added by one test cannot reach another. Results are compared as return codes and converted
 * values and, where the parser logs to standard error, as the captured message behind its prefix.
 * The last test builds its own parser because it is about failing loads and the root they leave.
 */
#include "kivo_engine/src/common/param_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The entries are picked for their edges: an empty element, text without digits, lists broken at
// different places, and 3000000000, which is above the int limit of 2147483647. threads exists
// only below decoder, so a lookup at the root must miss it. state1 is empty to bring out the
// record defaults.
const char* const kParams = R"(<?xml version="1.0"?>
<model_param>
  <input_num>2</input_num>
  <empty_num></empty_num>
  <letters>abc</letters>
  <hex>0x1F</hex>
  <negative>-7</negative>
  <gain>0.25</gain>
  <on>yes</on>
  <off>no</off>
  <model_version>v3</model_version>
  <tensor_dims>1 64 3</tensor_dims>
  <dims_letter_second>1 x 3</dims_letter_second>
  <dims_letter_first>x 1 3</dims_letter_first>
  <dims_glued>1 64x 3</dims_glued>
  <big_dims>1 3000000000</big_dims>
  <decoder><threads>4</threads><name>net</name></decoder>
  <recur_data>
    <state0>
      <input_node_name>h_in</input_node_name>
      <output_node_name>h_out</output_node_name>
      <tensor_dims>1 2 32</tensor_dims>
    </state0>
    <state1/>
    <state2><tensor_dims>4 -1</tensor_dims></state2>
  </recur_data>
</model_param>)";

class ParamParserTest : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests may rely on a loaded root.
  void SetUp() override { ASSERT_EQ(parser_.Load(kParams, "model_param"), 0); }
  kivo::ParamParser parser_;
};

// Takes what follows the first ": " after the first "] ". The colon before the line number has no
// space behind it and is passed over, so "[x] a.cc:12: msg" gives "msg". Without "] " the inner
// find yields npos, the outer one then finds nothing, and the line comes back whole.
std::string BodyOf(const std::string& line) {
  // The engine's line prefix ends with "file:line: ".
  const size_t at = line.find(": ", line.find("] "));
  return at == std::string::npos ? line : line.substr(at + 2);
}

TEST_F(ParamParserTest, GettersConvertTextOrAnswerTheDefault) {
  EXPECT_EQ(parser_.GetInt("input_num", 1), 2);
  // An empty element counts as missing, unlike the digitless text below.
  EXPECT_EQ(parser_.GetInt("empty_num", 1), 1);
  EXPECT_EQ(parser_.GetInt("absent", 1), 1);
  EXPECT_EQ(parser_.GetInt("letters", 1), 0);  // text without digits is 0, not the default
  // The 0x prefix is honoured: 1 * 16 + 15 = 31.
  EXPECT_EQ(parser_.GetInt("hex", 0), 31);
  EXPECT_EQ(parser_.GetInt("negative", 0), -7);
  EXPECT_EQ(parser_.GetUInt("hex", 0), 31u);
  EXPECT_FLOAT_EQ(parser_.GetFloat("gain", 1.0f), 0.25f);
  EXPECT_FLOAT_EQ(parser_.GetFloat("absent", 1.5f), 1.5f);
  EXPECT_TRUE(parser_.GetBool("on", false));
  EXPECT_FALSE(parser_.GetBool("off", true));
  EXPECT_TRUE(parser_.GetBool("absent", true));
  EXPECT_EQ(parser_.GetString("model_version", "none"), "v3");
  EXPECT_EQ(parser_.GetString("absent", "none"), "none");
  // Nested: the start element selects the subtree.
  const pugi::xml_node decoder = parser_.Root().child("decoder");
  EXPECT_EQ(parser_.GetInt("threads", 0, decoder), 4);
  EXPECT_EQ(parser_.GetString("name", "", decoder), "net");
  EXPECT_EQ(parser_.GetInt("threads", -5), -5);  // not a child of the root
  EXPECT_TRUE(parser_.HasKey("decoder"));
  EXPECT_FALSE(parser_.HasKey("threads"));
}

// An item counts only as a whole: in "1 64x 3" the 64 is dropped along with its x and the 3 is
// never reached, leaving {1}. The default comes back only when not even the first item could be
// read.
TEST_F(ParamParserTest, VectorsStopAtTheFirstItemThatIsNoInteger) {
  const std::vector<int> def = {9};
  struct Case {
    const char* key;
    std::vector<int> expected;
  };
  for (const Case& c : {Case{"tensor_dims", {1, 64, 3}}, Case{"dims_letter_second", {1}},
                        Case{"dims_letter_first", def}, Case{"empty_num", def},
                        Case{"absent", def}, Case{"dims_glued", {1}}, Case{"big_dims", {1}}}) {
    EXPECT_EQ(parser_.GetVector(c.key, def), c.expected) << c.key;
  }
  // The same text that stopped after 1 as int is read in full here, since the element type sets
  // the range.
  EXPECT_EQ(parser_.GetVector<int64_t>("big_dims"), (std::vector<int64_t>{1, 3000000000}));
  // -7 does not fit an unsigned type; it ends the list instead of wrapping to 4294967289, so the
  // default is returned.
  EXPECT_EQ(parser_.GetVector<uint32_t>("negative", {5}), std::vector<uint32_t>{5});
}

// The second argument selects the field that is written: 1 for int_value, 0 for float_value, 3 for
// bool_value and 8 for string_value.
TEST_F(ParamParserTest, QueryFillsOneFieldByTypeCode) {
  QueryObject q{};
  ASSERT_EQ(parser_.Query("input_num", 1, &q), 0);
  EXPECT_EQ(q.int_value, 2);
  ASSERT_EQ(parser_.Query("gain", 0, &q), 0);
  EXPECT_FLOAT_EQ(q.float_value, 0.25f);
  ASSERT_EQ(parser_.Query("on", 3, &q), 0);
  EXPECT_TRUE(q.bool_value);
  ASSERT_EQ(parser_.Query("model_version", 8, &q), 0);
  ASSERT_NE(q.string_value, nullptr);
  EXPECT_STREQ(q.string_value, "v3");
  // The string is a heap copy owned by the caller and released with free. Resetting the pointer
  // lets the last check of this test show that failed queries write no string.
  std::free(q.string_value);
  q.string_value = nullptr;
  EXPECT_EQ(q.int_value, 2);  // the other fields kept what they held

  testing::internal::CaptureStderr();
  // The key exists, so 231 concerns the type code alone.
  EXPECT_EQ(parser_.Query("input_num", 2, &q), 231);
  EXPECT_EQ(BodyOf(testing::internal::GetCapturedStderr()), "Unsupported data type 2\n");
  // Type 2 is included to fix the order of the checks: a missing key is reported as -1 even when
  // the type would be rejected too.
  for (int type : {0, 1, 2, 8}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(parser_.Query("threads", type, &q), -1);  // nested keys are not queried
    EXPECT_EQ(BodyOf(testing::internal::GetCapturedStderr()),
              "Queried param key threads does not exist\n");
  }
  EXPECT_EQ(q.string_value, nullptr);
}

TEST_F(ParamParserTest, AddNodeReplacesTextAndPrintsWithTabs) {
  const pugi::xml_node decoder = parser_.Root().child("decoder");
  EXPECT_EQ(parser_.AddNode("layers", "3", decoder), 0);
  testing::internal::CaptureStderr();
  // Adding an existing name still returns 0; the log line is the only difference in the outcome of
  // the call. The serialized text below holds a single layers element, so the text was replaced
  // and no sibling was appended.
  EXPECT_EQ(parser_.AddNode("layers", "5", decoder), 0);
  EXPECT_EQ(BodyOf(testing::internal::GetCapturedStderr()), "there is already a node named layers.");
  EXPECT_EQ(parser_.GetInt("layers", 0, decoder), 5);
  EXPECT_EQ(parser_.Serialize("decoder"),
            "<decoder>\n\t<threads>4</threads>\n\t<name>net</name>\n\t<layers>5</layers>\n"
            "</decoder>\n");
  EXPECT_EQ(parser_.Serialize(decoder, "name"), "<name>net</name>\n");
  EXPECT_EQ(parser_.Serialize("absent"), "");
  // Without a start node the element goes below the root, where the plain getter finds it.
  parser_.AddNode("task_type", "denoise");
  EXPECT_EQ(parser_.GetString("task_type", ""), "denoise");
}

TEST_F(ParamParserTest, RecurDataOneRecordPerChild) {
  std::vector<kivo::RecurData> records;
  testing::internal::CaptureStderr();
  EXPECT_EQ(parser_.ReadRecurData(&records), 0);
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].input_node_name, "h_in");
  EXPECT_EQ(records[0].output_node_name, "h_out");
  EXPECT_EQ(records[0].tensor_dims, (std::vector<int32_t>{1, 2, 32}));
  // 1 * 2 * 32 = 64.
  EXPECT_EQ(records[0].element_count, 64u);
  EXPECT_EQ(records[1].input_node_name, "recur_in");
  EXPECT_EQ(records[1].output_node_name, "recur_out");
  EXPECT_TRUE(records[1].tensor_dims.empty());
  // The product over no dimensions is 1, so a state without tensor_dims counts one element.
  EXPECT_EQ(records[1].element_count, 1u);
  // A negative dimension would size a state of four billion floats.
  EXPECT_EQ(records[2].element_count, 0u);
  // The bad dimensions, 4 * -1 = -4, do not fail the call or drop the record; the count becomes 0
  // and the log names the node.
  EXPECT_NE(logged.find("state2"), std::string::npos) << logged;
  for (const auto& r : records) EXPECT_TRUE(r.state_data.empty());
}

TEST(ParamParserLoadTest, FailuresLeaveNoRoot) {
  kivo::ParamParser parser;
  EXPECT_FALSE(parser.Root());
  // A good document is loaded first so that the next failure shows the old root being dropped, not
  // merely never set.
  ASSERT_EQ(parser.LoadDefault(), 0);
  EXPECT_TRUE(parser.Root());
  EXPECT_EQ(parser.Load("<a><model_param/></a>", "model_param"), 611);  // not the top element
  EXPECT_FALSE(parser.Root());
  testing::internal::CaptureStderr();
  // Malformed on purpose: x is still open when model_param closes.
  EXPECT_EQ(parser.Load("<model_param><x></model_param>", "model_param"), 611);
  const std::string logged = BodyOf(testing::internal::GetCapturedStderr());
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(logged.rfind("load resource xml error: ", 0), 0u) << logged;
  EXPECT_EQ(logged.back(), '.');
  EXPECT_FALSE(parser.Root());
  // A parser without a root still answers: getters give the default and Query gives -1.
  EXPECT_EQ(parser.GetInt("x", 3), 3);
  QueryObject q{};
  EXPECT_EQ(parser.Query("x", 1, &q), -1);
  // A UTF-16 document is recognised by its byte order mark.
  const std::string utf16("\xFF\xFE<\0m\0/\0>\0", 10);
  // The length 10 is spelled out because the text contains zero bytes and would otherwise end
  // after "<": two bytes of mark, then four characters of two bytes each.
  EXPECT_EQ(parser.Load(utf16, "m"), 0);
}

}  // namespace
