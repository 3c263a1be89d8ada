// The executor's context tree: which models get a context, in which order,
// with which params, what a loop or a bad context XML leaves, and how
// SetParams reaches the contexts.
#include "kivo_engine/src/engine/executor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/engine/engine.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scoped_model_creator.h"
#include "kivo_engine/src/testing/test_network.h"

namespace {

using kivo::BaseContext;
using kivo::Engine;
using kivo::Executor;
using kivo_test::LogCapture;

// A context that records, in a shared list, the `name` of its context XML
// when it parses.
class NamedContext : public BaseContext {
 public:
  explicit NamedContext(std::vector<std::string>* parsed) : parsed_(parsed) {}
  int Parse(const kivo::SubmodelPack& pack) override {
    const std::string xml = pack.GetFile("xml");
    const size_t at = xml.find("<name>") + 6;
    name = xml.substr(at, xml.find("</name>") - at);
    parsed_->push_back(name);
    return 0;
  }
  std::string name;

 private:
  std::vector<std::string>* parsed_;
};

const NamedContext* Named(const std::shared_ptr<BaseContext>& context) {
  return dynamic_cast<const NamedContext*>(context.get());
}

// Keeps a model under `task_type` that relies on `relied` (a space-separated
// list) and, unless `context_xml` is empty, has context data.
void Keep(Engine* engine, const std::string& task_type, const std::string& relied,
          const std::string& context_xml) {
  std::string extra;
  if (!relied.empty()) extra += "<relied_models>" + relied + "</relied_models>";
  if (!context_xml.empty()) extra += "<context/>";
  std::vector<kivo_test::SubPack> subpacks = {
      {"model", {{"xml", kivo_test::ModelXml("VadModel", "none", task_type, "", extra)}}}};
  if (!context_xml.empty()) subpacks.push_back({"context", {{"xml", context_xml}}});
  const std::string container = kivo_test::SealModelContainer(kivo_test::BuildModelPack(subpacks));
  ASSERT_EQ(engine->CreateFromBuffer(container.data(), container.size(), "", 4), 0) << task_type;
}

std::string NamedXml(const std::string& name) {
  return "<context><context_key>Named</context_key><name>" + name + "</name></context>";
}

// An executor bound to `task_type` that builds NamedContexts.
struct Bound {
  Bound(Engine* engine, const std::string& task_type) {
    executor.context_creators().Register(
        "Named", [this] { return std::make_shared<NamedContext>(&parsed); });
    init = executor.Init(engine, task_type);
  }
  std::vector<std::string> parsed;
  Executor executor;
  int init = -1;
};

TEST(ExecutorContexts, AModelRelyingOnTwoOthersGetsTheirContextsInKeyOrder) {
  Engine engine;
  Keep(&engine, "y_model", "", NamedXml("Y"));
  Keep(&engine, "x_model", "", NamedXml("X"));
  Keep(&engine, "plain_model", "", "");  // no context data: no entry
  Keep(&engine, "top_model", "y_model plain_model x_model", NamedXml("T"));
  Bound bound(&engine, "top_model");
  ASSERT_EQ(bound.init, 0);
  ASSERT_EQ(bound.executor.SetParams("{\"k\": 1}"), 0);
  ASSERT_EQ(bound.executor.Start(), 0);

  // The model's own context parses first, then the relied ones by name.
  EXPECT_EQ(bound.parsed, (std::vector<std::string>{"T", "X", "Y"}));
  const std::shared_ptr<BaseContext>& top = bound.executor.context();
  ASSERT_NE(Named(top), nullptr);
  EXPECT_EQ(Named(top)->name, "T");
  ASSERT_EQ(top->relied_contexts().size(), 2u);
  auto it = top->relied_contexts().begin();
  EXPECT_EQ(it->first, "x_model");
  ASSERT_NE(Named(it->second), nullptr);
  EXPECT_EQ(Named(it->second)->name, "X");
  EXPECT_EQ((++it)->first, "y_model");
  EXPECT_EQ(Named(it->second)->name, "Y");
  // Every context shares the executor's params.
  for (const auto& entry : top->relied_contexts()) {
    EXPECT_EQ(entry.second->params(), bound.executor.params());
  }
  EXPECT_EQ(top->params(), bound.executor.params());

  // The public entry builds the same tree again, each context new.
  bound.parsed.clear();
  const std::shared_ptr<BaseContext> again = bound.executor.OrderRelied("top_model", {});
  EXPECT_EQ(bound.parsed, (std::vector<std::string>{"T", "X", "Y"}));
  EXPECT_NE(again, top);
  // Already on the path: refused.
  LogCapture capture;
  EXPECT_EQ(bound.executor.OrderRelied("top_model", {"top_model"}), nullptr);
  EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"Loop exists in the relied sequence.\n"});
}

TEST(ExecutorContexts, ALoopLeavesANullEntryAfterOneLine) {
  // a relies on b; then b is replaced by one that relies on a.
  Engine engine;
  Keep(&engine, "b_model", "", NamedXml("B0"));
  Keep(&engine, "a_model", "b_model", NamedXml("A"));
  Keep(&engine, "b_model", "a_model", NamedXml("B"));
  Bound bound(&engine, "a_model");
  ASSERT_EQ(bound.init, 0);
  LogCapture capture;
  ASSERT_EQ(bound.executor.Start(), 0);
  EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"Loop exists in the relied sequence.\n"});
  const std::shared_ptr<BaseContext>& a = bound.executor.context();
  ASSERT_NE(Named(a), nullptr);
  EXPECT_EQ(Named(a)->name, "A");
  const std::shared_ptr<BaseContext>& b = a->relied_contexts().at("b_model");
  ASSERT_NE(Named(b), nullptr);
  EXPECT_EQ(Named(b)->name, "B");
  ASSERT_EQ(b->relied_contexts().count("a_model"), 1u);
  EXPECT_EQ(b->relied_contexts().at("a_model"), nullptr);
}

TEST(ExecutorContexts, WithoutAUsableContextStartGivesAPlainOneHoldingTheParams) {
  struct Case {
    const char* what;
    std::string context_xml;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"no context data", "", {}},
      {"context xml that does not parse", "<context><", {"Failed to load xml\n"}},
      {"a key nothing is registered under",
       "<context><context_key>Missing</context_key></context>",
       {"No context registered under key \"Missing\".\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine engine;
    Keep(&engine, "m_model", "", c.context_xml);
    Bound bound(&engine, "m_model");
    ASSERT_EQ(bound.executor.SetParams("{\"stamp\": true}"), 0);
    LogCapture capture;
    ASSERT_EQ(bound.executor.Start(), 0);
    EXPECT_EQ(capture.Bodies(), c.lines);
    const std::shared_ptr<BaseContext>& context = bound.executor.context();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(typeid(*context), typeid(BaseContext));
    EXPECT_EQ(context->params(), bound.executor.params());
    EXPECT_TRUE(context->relied_contexts().empty());
  }
}

TEST(ExecutorContexts, SetParamsReachesTheTopContextOnlyAndABadTextClearsTheParams) {
  Engine engine;
  Keep(&engine, "r_model", "", NamedXml("R"));
  Keep(&engine, "t_model", "r_model", NamedXml("T"));
  Bound bound(&engine, "t_model");
  ASSERT_EQ(bound.executor.Start(), 0);
  const std::shared_ptr<BaseContext> top = bound.executor.context();
  const std::shared_ptr<BaseContext> relied = top->relied_contexts().at("r_model");
  EXPECT_EQ(top->params(), nullptr);

  ASSERT_EQ(bound.executor.SetParams("{\"thread_intra_num\": 4}"), 0);
  EXPECT_EQ(kivo::JsonGetInt(top->params(), "thread_intra_num", 0), 4);
  EXPECT_EQ(relied->params(), nullptr);

  {
    LogCapture capture;
    EXPECT_EQ(bound.executor.SetParams("[1, 2"), 470);
    EXPECT_EQ(bound.executor.SetParams(nullptr), 470);
    EXPECT_EQ(capture.Bodies(),
              (std::vector<std::string>{"Failed to parse json params, error = \n",
                                        "Failed to parse json params, error = no text\n"}));
  }
  // The executor has no params now; the context keeps its earlier ones and
  // the next Start hands the empty ones on.
  EXPECT_EQ(bound.executor.params(), nullptr);
  EXPECT_EQ(kivo::JsonGetInt(top->params(), "thread_intra_num", 0), 4);
  ASSERT_EQ(bound.executor.Start(), 0);
  EXPECT_NE(bound.executor.context(), top);
  EXPECT_EQ(bound.executor.context()->params(), nullptr);
}

}  // namespace
