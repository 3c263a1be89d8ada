// The dispatch behind the exported functions, driven through the public
// functions with adopted handle records of each kind. The records hold a dummy back
// end: every case here is answered before a back end would be read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "common_util/testing/guarded_buffer.h"
#include "kivo_interface/src/capi/adopted_handle.h"
#include "kivo_interface/src/capi/dispatch.h"
#include "kivo_interface/src/capi/exception_barrier.h"
#include "kivo_interface/src/capi/handle_record.h"
#include "kivo_interface/src/capi/host_memory.h"
#include "kivo_interface/src/capi/tests/host_log.h"
#include "kivocore/kivo_core.h"

namespace kivocore {
namespace capi {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::ScopedHostLog;

// Only the address of this int is used. It gives adopted records a non-null back-end pointer, so
// their answers do not come from a check for a missing back end. There is no object behind it, so
// a case must be one that the dispatch answers by itself; code that went on to use the back end
// would treat a plain int as an engine.
int g_dummyBackEnd;

TEST(SetPropertyTest, AnIdMeantForAnotherKindIsRefusedBeforeDispatch) {
  ScopedHostLog log;
  float rate = 0.5f;
  // The record has a data pointer and a matching length, so the refusals below can only come from
  // the pairing of handle kind and property id.
  property prop = {0, 1201, 0, &rate, 4};
  // Ids 100, 1200 and 101 are recognised on other kinds: the tests below get 100001 for them on a
  // graph (0) or a denoise executor (306) when only the data is missing. Here the same ids give
  // 100002, so the status separates a wrong kind from a bad argument.
  const struct {
    int32_t identify;
    int32_t propertyId;
  } cases[] = {
      {200, 100},   // graph preparation on an extractor
      {300, 1200},  // denoise value on an effect
      {0, 600},     // extractor parameter on a graph
      {306, 700},   // model data on a denoise executor
      {203, 700},   // model data on an extractor that takes none
      {400, 1001},  // processor parameters on the time scaler
      {300, 101},   // denoise configuration on an effect
      {502, 900},   // time-scaler factor on the time-alignment runner
  };
  for (const auto& c : cases) {
    const AdoptedHandle record(c.identify, &g_dummyBackEnd);
    // The log collects across cases, and ElementsAre wants exactly one message, so each case has
    // to start from an empty log.
    log.clear();
    EXPECT_EQ(KIVOCoreSetProperty(record, c.propertyId, &prop), 100002) << c.identify;
    EXPECT_THAT(log.messages(),
                ElementsAre("property id " + std::to_string(c.propertyId) +
                            " is not supported by identify " + std::to_string(c.identify)));
  }
}

TEST(SetPropertyTest, UnknownIdsAndNullArguments) {
  ScopedHostLog log;
  const AdoptedHandle graph(0, &g_dummyBackEnd);
  property prop = {0, 0, 0, nullptr, 0};
  // The data pointer is null here too, yet the answer is 100002 and not 100001: an unknown id is
  // refused before the data is looked at. The empty log at the end shows that this refusal is
  // silent, unlike a known id sent to the wrong kind.
  EXPECT_EQ(KIVOCoreSetProperty(graph, 9999, &prop), 100002);
  // (Null handles and records: NullArgumentTest.) Operations that read the
  // data refuse a null data pointer.
  for (int32_t id : {100, 1000, 1002, 1003, 1004, 1005}) {
    EXPECT_EQ(KIVOCoreSetProperty(graph, id, &prop), 100001) << id;
  }
  const AdoptedHandle denoise(306, &g_dummyBackEnd);
  prop.id = 1201;
  EXPECT_EQ(KIVOCoreSetProperty(denoise, 1200, &prop), 100001);
  EXPECT_EQ(KIVOCoreSetProperty(denoise, 101, &prop), 100001);
  EXPECT_THAT(log.messages(), IsEmpty());
}

// Reloading has one id per source: 1301 takes the record whose first field is 0 (a path), 1302 the
// one whose first field is 1 (bytes with a length). Identify 2000 checks that form, while identify
// 0 answers 0 to both ids although there is nothing behind it to reload.
TEST(SetPropertyTest, ReloadingAppliesToEffectFileHandlesOnly) {
  binaryContextCreateParameter path = {0, "x.kivo", 0};
  binaryContextCreateParameter buffer = {1, "abc", 3};
  // The length is that of the parameter struct, not of the path text or the bytes that it points
  // to.
  property withPath = {0, 0, 0, &path, sizeof path};
  property withBuffer = {0, 0, 0, &buffer, sizeof buffer};
  const AdoptedHandle fromText(0, &g_dummyBackEnd);
  EXPECT_EQ(KIVOCoreSetProperty(fromText, 1301, &withPath), 0);
  EXPECT_EQ(KIVOCoreSetProperty(fromText, 1302, &withBuffer), 0);
  const AdoptedHandle effectFile(2000, &g_dummyBackEnd);
  // The records are swapped on purpose: 1301 gets the bytes and 1302 the path. Both have data, so
  // 100001 comes from the form not matching the id.
  EXPECT_EQ(KIVOCoreSetProperty(effectFile, 1301, &withBuffer), 100001);
  EXPECT_EQ(KIVOCoreSetProperty(effectFile, 1302, &withPath), 100001);
  property noData = {0, 0, 0, nullptr, 0};
  EXPECT_EQ(KIVOCoreSetProperty(effectFile, 1301, &noData), 100001);
}

TEST(SetPropertyTest, DenoiseValueWithAnUnknownRecordIdIsLoggedAndAccepted) {
  ScopedHostLog log;
  const AdoptedHandle denoise(306, &g_dummyBackEnd);
  float value = 1.0f;
  property prop = {77, 1203, 0, &value, 4};
  // The status is 0 although the record was not recognised, so a host learns of the mistake from
  // the log alone.
  EXPECT_EQ(KIVOCoreSetProperty(denoise, 1200, &prop), 0);
  prop.id = 1201;  // 1400 takes 1401 and 1402 only
  EXPECT_EQ(KIVOCoreSetProperty(denoise, 1400, &prop), 0);
  // The line quotes the record's type, not its id. That is why the two calls log the same text
  // although their ids were 1203 and 1201.
  EXPECT_THAT(log.messages(), ElementsAre("Unknown type 77", "Unknown type 77"));
}

// The text must be a map with both a name and a config. If either key is absent, or the text is
// empty, the answer is 100001 without a line. Text that does not parse, or that has the wrong
// shape, also gives 100001 but logs the parse error. For example "{name: tcn_denoise}" lacks
// config and stays silent, while "{name: {a: 1}, config: {}}" has both keys but a map for a name,
// and is logged. A name such as "other" is still answered with 0.
TEST(SetPropertyTest, DenoiseConfigurationText) {
  ScopedHostLog log;
  const AdoptedHandle denoise(307, &g_dummyBackEnd);
  const struct {
    const char* text;
    int32_t status;
    bool parseError;
  } cases[] = {
      {"name: other\nconfig: {denoisetype: 1}", 0, false},
      {"{name: tcn_denoise}", 100001, false},
      {"config: {denoiserate: 0.5}", 100001, false},
      {"", 100001, false},
      {"name: [unclosed", 100001, true},
      {"{name: {a: 1}, config: {}}", 100001, true},
      {"just a scalar", 100001, true},
  };
  for (const auto& c : cases) {
    // The text alone, without its terminating zero, ends against a guard
    // page: reading one byte past dataLength faults.
    const size_t length = std::strlen(c.text);
    // The array has exactly the length of the text, so a parser that relied on a terminating zero
    // would run into the guard page. The empty case makes this a length of 0.
    kivo_test::GuardedArray<char> text(length);
    std::memcpy(text.data(), c.text, length);
    // The type 5 has no part in the expected statuses; it is there to be found again in the parse
    // error line.
    property prop = {5, 0, 0, text.data(), static_cast<uint32_t>(length)};
    log.clear();
    EXPECT_EQ(KIVOCoreSetProperty(denoise, 101, &prop), c.status) << c.text;
    if (c.parseError) {
      EXPECT_THAT(log.messages(), ElementsAre("Parse config Error! type 5")) << c.text;
    } else {
      EXPECT_THAT(log.messages(), IsEmpty()) << c.text;
    }
  }
}

// Three answers are told apart: a kind that is no extractor gives 100002, an extractor asked for
// an id that does not match it gives 100001 with a line, and a null record gives 100001.
TEST(GetPropertyTest, AnswersByHandleKind) {
  ScopedHostLog log;
  property prop = {0, 0, 0, nullptr, 0};
  const AdoptedHandle scaler(400, &g_dummyBackEnd);
  // The two 400s are unrelated: one is the identify of the time scaler, the other the id of the
  // property asked for.
  EXPECT_EQ(KIVOCoreGetPropertyById(scaler, 400, &prop), 100002);
  const AdoptedHandle graph(1, &g_dummyBackEnd);
  EXPECT_EQ(KIVOCoreGetPropertyById(graph, 400, &prop), 100002);
  const AdoptedHandle extractor(211, &g_dummyBackEnd);
  EXPECT_EQ(KIVOCoreGetPropertyById(extractor, 401, &prop), 100001);
  // Checked before the null-record call below, which logs a line of its own. A single message
  // after three calls also shows that the two 100002 answers were silent.
  EXPECT_THAT(log.messages(),
              ElementsAre("id: 401, not match KIVOCoreIdentify_Extractor_Loudness, pls check it"));
  EXPECT_EQ(KIVOCoreGetPropertyById(extractor, 400, nullptr), 100001);
  // None of the refused queries may attach data, or the host would own memory that it was never
  // told about.
  EXPECT_EQ(prop.data, nullptr);
}

TEST(GetPropertyTest, AnExtractorQueryAttachesAFeatureSetTheHostReleases) {
  // This test needs a real extractor, as the query goes past the kind check and fills the record.
  extractorCreateParameter format = {16000, 1};
  KIVOCoreHandle extractor = nullptr;
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&extractor, 203, &format), 0);
  for (int32_t id : {400, 500}) {
    property prop = {0, 0, 0, nullptr, 0};
    // The status is left unchecked. What matters is the attached set, which is there and empty
    // even though the extractor has been given no audio.
    KIVOCoreGetPropertyById(extractor, id, &prop);
    EXPECT_EQ(prop.type, 250);
    EXPECT_EQ(prop.dataLength, 16u);
    // The set is read through this pointer next, so a null has to end the test here.
    ASSERT_NE(prop.data, nullptr);
    const auto* set = static_cast<const extractorFeatureSet*>(prop.data);
    EXPECT_EQ(set->count, 0);
    EXPECT_EQ(set->features, nullptr);
    EXPECT_EQ(KIVOCoreDestroyProperty(&prop), 0);
    EXPECT_EQ(prop.data, nullptr);
    // Releasing clears the data pointer but keeps the type. With its data null, the record can be
    // passed to the release again without harm, since a record without data is answered with 0.
    EXPECT_EQ(prop.type, 250);
  }
  KIVOCoreDestroyHandle(extractor);
}

TEST(GetAllPropertiesTest, NoKindSuppliesASet) {
  properties set = {nullptr, 0};
  // The records are live and the set is not null, so 100002 speaks of the kind alone and not of a
  // bad argument.
  for (int32_t identify : {0, 200, 300, 306, 400, 502, 2000}) {
    const AdoptedHandle record(identify, &g_dummyBackEnd);
    EXPECT_EQ(KIVOCoreGetAllProperties(record, &set), 100002) << identify;
  }
}

TEST(ProcessTest, RealtimeChecksBothBlocksAndTouchesNothing) {
  ScopedHostLog log;
  float in[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  // No input sample is -1, so any copy or write into the output would show in the loop below.
  float out[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
  float* inChannels[2] = {in[0], in[1]};
  float* outChannels[2] = {out[0], out[1]};
  // Two channels of four samples each, planar: the data field points to an array with one sample
  // pointer per channel.
  audioBuffer inBuffer = {2, 4, 0, inChannels};
  audioBuffer outBuffer = {2, 4, 0, outChannels};
  audioBlock input = {50, 1, &inBuffer};
  audioBlock output = {50, 1, &outBuffer};
  const AdoptedHandle effect(300, &g_dummyBackEnd);
  // Success here means only that both blocks passed the check; the output keeps its -1 values and
  // nothing is logged.
  EXPECT_EQ(KIVOCoreProcessRealtime(effect, &input, &output), 0);
  for (const auto& channel : out) {
    for (float v : channel) EXPECT_EQ(v, -1.0f);
  }
  EXPECT_THAT(log.messages(), IsEmpty());
  // Each bad block has a valid buffer and just one wrong field: a 0 in the second field of the
  // input, or type 350 instead of 50 on the output. Input and output are checked separately, and
  // both failures log the same line.
  audioBlock emptyInput = {50, 0, &inBuffer};
  audioBlock wrongType = {350, 1, &outBuffer};
  EXPECT_EQ(KIVOCoreProcessRealtime(effect, &emptyInput, &output), 100001);
  EXPECT_EQ(KIVOCoreProcessRealtime(effect, &input, &wrongType), 100001);
  EXPECT_THAT(log.messages(), ElementsAre("handle is null or audio block invalid",
                                          "handle is null or audio block invalid"));
}

TEST(ProcessTest, KindsWithoutTheOperationAnswerUnsupported) {
  const AdoptedHandle runner(502, &g_dummyBackEnd);
  audioBlock block = {50, 1, nullptr};
  // Both the block's data and the output are null, yet the answer is 100002, so the kind is
  // decided before these arguments are judged.
  EXPECT_EQ(KIVOCoreProcess(runner, &block, nullptr), 100002);
  const AdoptedHandle effect(300, &g_dummyBackEnd);
  EXPECT_EQ(KIVOCoreProcessAsync(effect, nullptr), 100002);
  const AdoptedHandle empty(502, nullptr);
  // The null block is the same as in the call before, but kind 502 is not turned away as
  // unsupported; with no back end either, it answers 100001.
  EXPECT_EQ(KIVOCoreProcessAsync(empty, nullptr), 100001);
}

// Makes a heap record and registers it as a live handle. The record then belongs to the library,
// and KIVOCoreDestroyHandle has to free it. The back end is null because these records go through
// the real destroy, and the address of a global int is nothing that could be released.
KIVOCoreHandle liveRecord(int32_t identify) {
  return adoptHandle(new KIVOCoreHandleRecord{identify, nullptr});
}

TEST(DestroyHandleTest, FreesTheRecordOfEveryKind) {
  // Leak detection checks the record is freed, also for an unknown identify.
  for (int32_t identify : {0, 2000, 300, 306, 400, 502}) {
    // A missing back end is no error when destroying, while the async call above answers it with
    // 100001.
    EXPECT_EQ(KIVOCoreDestroyHandle(liveRecord(identify)), 0) << identify;
  }
  EXPECT_EQ(KIVOCoreDestroyHandle(liveRecord(999)), 100002);
}

// A second destroy of the same handle, or a record the library never handed
// out, is answered with a status and a line; nothing is freed (ASan would
// report a double free).
TEST(DestroyHandleTest, AHandleThatIsNotLiveIsRefused) {
  ScopedHostLog log;
  KIVOCoreHandle handle = nullptr;
  audio3ACreateParameter format = {16000, 1};
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Effect_AGC, &format), 0);
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
  // Drops whatever the create and the first destroy logged, so that the two refusals alone are
  // counted.
  log.clear();
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 100001);
  // The record lives on the stack and its address is passed without adoptHandle. Its content looks
  // valid, so only a check against the live handles can refuse it, and freeing it would be an
  // invalid free.
  KIVOCoreHandleRecord stranger = {KIVOCoreIdentify_Effect_AGC, nullptr};
  EXPECT_EQ(KIVOCoreDestroyHandle(&stranger), 100001);
  const std::string line =
      "handle is not live: destroyed already, or not made by KIVOCoreCreateHandleByIdentify";
  EXPECT_THAT(log.messages(), ElementsAre(line, line));
}

// A handle destroyed already, or one never made, is answered 100001 with a
// line by every function that takes a handle, however many handles were
// made since (the allocator hands the freed record's memory on), and the
// newer handles are untouched; no handle value is handed out twice.
TEST(DestroyHandleTest, AStaleHandleNeverReachesANewerOne) {
  audio3ACreateParameter format = {16000, 1};
  KIVOCoreHandle stale = nullptr;
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&stale, KIVOCoreIdentify_Effect_AGC, &format), 0);
  ASSERT_EQ(KIVOCoreDestroyHandle(stale), 0);
  // Seeded with the stale handle, so the first new handle is already compared with it.
  std::set<KIVOCoreHandle> seen = {stale};
  KIVOCoreHandle live = nullptr;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&live, KIVOCoreIdentify_Effect_AGC, &format), 0);
    // insert reports false for a value that is already in the set. With the stale handle, 201
    // different values must come out of the 200 rounds.
    EXPECT_TRUE(seen.insert(live).second) << i;
    // The last round (i = 199) skips the destroy, so one handle stays live while the stale one is
    // tried.
    if (i + 1 < 200) {
      ASSERT_EQ(KIVOCoreDestroyHandle(live), 0);
    }
  }
  // A block that the live effect can really process: 160 samples in one channel, which is 10 ms at
  // 16000 Hz.
  float samples[160] = {};
  float* channel = samples;
  audioBuffer buffer = {1, 160, 0, &channel};
  audioBlock block = {50, 1, &buffer};
  property prop = {0, 0, 0, nullptr, 0};
  properties set = {nullptr, 0};
  // The lambdas capture nothing, so they convert to plain function pointers of one signature. Each
  // takes what its call needs from the shared arguments and ignores the rest.
  const struct {
    const char* call;
    int32_t (*run)(KIVOCoreHandle, property&, properties&, audioBlock&);
  } calls[] = {
      {"set", [](KIVOCoreHandle h, property& p, properties&,
                 audioBlock&) { return KIVOCoreSetProperty(h, 1200, &p); }},
      {"get", [](KIVOCoreHandle h, property& p, properties&,
                 audioBlock&) { return KIVOCoreGetPropertyById(h, 400, &p); }},
      {"get all", [](KIVOCoreHandle h, property&, properties& s,
                     audioBlock&) { return KIVOCoreGetAllProperties(h, &s); }},
      {"process", [](KIVOCoreHandle h, property&, properties&,
                     audioBlock& b) { return KIVOCoreProcess(h, &b, &b); }},
      {"process realtime", [](KIVOCoreHandle h, property&, properties&,
                              audioBlock& b) { return KIVOCoreProcessRealtime(h, &b, &b); }},
      {"process async", [](KIVOCoreHandle h, property&, properties&,
                           audioBlock& b) { return KIVOCoreProcessAsync(h, &b); }},
      {"destroy", [](KIVOCoreHandle h, property&, properties&,
                     audioBlock&) { return KIVOCoreDestroyHandle(h); }},
  };
  // A number turned into a handle, not the address of a record. The library has to look it up as a
  // value, because reading through it would be undefined.
  const KIVOCoreHandle never = reinterpret_cast<KIVOCoreHandle>(uintptr_t{0x5a5a5a5a5a});
  for (KIVOCoreHandle handle : {stale, never}) {
    for (const auto& c : calls) {
      // A new log per call, so that the count below belongs to this call alone.
      ScopedHostLog log;
      EXPECT_EQ(c.run(handle, prop, set, block), 100001) << c.call;
      // A process call's line is delivered by the next call.
      KIVOCoreDestroyProperty(&prop);
      EXPECT_EQ(log.lines().size(), 1u) << c.call;
    }
  }
  // The live handle still processes, in place, and is then destroyed with 0: the refused calls,
  // destroy among them, did not reach it.
  EXPECT_EQ(KIVOCoreProcess(live, &block, &block), 0);
  EXPECT_EQ(KIVOCoreDestroyHandle(live), 0);
}

// A planar buffer made as the library makes its output buffers.
audioBuffer* newPlanarBuffer(uint32_t channels, uint32_t samples) {
  audioBuffer* buffer = newHostArray<audioBuffer>(1);
  buffer->numChannels = channels;
  buffer->numSamples = samples;
  buffer->data = newHostArray<float*>(channels);
  for (uint32_t c = 0; c < channels; ++c) buffer->data[c] = newHostArray<float>(samples);
  return buffer;
}

TEST(ReleaseTest, AudioBlocksAreReleasedByTheirDataType) {
  // Four allocations hang on this block: the buffer, the pointer array and two channels of 32
  // samples. Type 50 makes the release walk all of them.
  audioBlock buffer = {50, 1, newPlanarBuffer(2, 32)};
  EXPECT_EQ(KIVOCoreDestroyAudioBlock(&buffer), 0);
  EXPECT_EQ(buffer.data, nullptr);
  // For these types the data is one flat array, freed as it is. Read as an audioBuffer, its
  // samples would be taken for counts and pointers.
  for (int32_t type : {0, 1, 2, 150}) {
    audioBlock array = {type, 1, newHostArray<float>(8)};
    EXPECT_EQ(KIVOCoreDestroyAudioBlock(&array), 0);
    EXPECT_EQ(array.data, nullptr);
  }
}

TEST(ReleaseTest, PropertySetsReleaseLengthOver32Records) {
  // The second field is a length in bytes, not a count: 96 / 32 = 3 records. Each has a flat array
  // of its own, so four arrays are freed in all.
  properties three = {newHostArray<property>(3), 96};
  for (int i = 0; i < 3; ++i) {
    three.items[i].type = 0;
    three.items[i].data = newHostArray<float>(4);
  }
  EXPECT_EQ(KIVOCoreDestroyPropertySet(&three), 0);
  EXPECT_EQ(three.items, nullptr);

  // 31 bytes hold no whole record: the records are left alone, the array freed.
  float hostOwned = 0.0f;
  properties none = {newHostArray<property>(1), 31};
  // Points to a local variable, so a release that rounded 31 / 32 up to one record would free
  // stack memory.
  none.items[0].data = &hostOwned;
  EXPECT_EQ(KIVOCoreDestroyPropertySet(&none), 0);
  EXPECT_EQ(none.items, nullptr);
}

// The release follows the counts in the tree, so each count must match the length of its array.
// Here that is one set, one feature array, two frame arrays and 2 x 3 = 6 value arrays: ten
// allocations behind a single pointer.
TEST(ReleaseTest, AFeatureSetTreeIsReleasedWhole) {
  extractorFeatureSet* set = newHostArray<extractorFeatureSet>(1);
  set->count = 2;
  set->features = newHostArray<extractorFeature>(2);
  for (int f = 0; f < 2; ++f) {
    set->features[f].frameCount = 3;
    set->features[f].type = 405;
    set->features[f].frames = newHostArray<extractorFeatureFrame>(3);
    for (int i = 0; i < 3; ++i) {
      set->features[f].frames[i].valueCount = 2;
      set->features[f].frames[i].values = newHostArray<float>(2);
    }
  }
  // Type 250 selects the walk through the tree. The length 16 is the one a real query reports, and
  // it does not cover the arrays below the set.
  property prop = {250, 0, 0, set, 16};
  EXPECT_EQ(KIVOCoreDestroyProperty(&prop), 0);
  EXPECT_EQ(prop.data, nullptr);
  // The counterpart: type 2 has a flat array with nothing below it.
  property text = {2, 0, 0, newHostArray<char>(6), 6};
  EXPECT_EQ(KIVOCoreDestroyProperty(&text), 0);
  EXPECT_EQ(text.data, nullptr);
}

// Every exported function answers a null handle, and a null record it
// needs, with 100001 and one line naming the argument: none reads it as
// success, none touches anything.
TEST(NullArgumentTest, EveryFunctionRefusesANullHandleOrRecord) {
  ScopedHostLog log;
  // A live handle for the cases that leave out the record, so that the null record is the only
  // thing wrong.
  const AdoptedHandle graph(101, &g_dummyBackEnd);
  property prop = {0, 0, 0, nullptr, 0};
  properties set = {nullptr, 0};
  float sample = 0.0f;
  float* channel = &sample;
  audioBuffer buffer = {1, 1, 0, &channel};
  audioBlock block = {50, 1, &buffer};
  // One set of arguments is shared by all cases. A case that tests a null handle ignores the live
  // one it is given and passes nullptr itself.
  const struct {
    const char* call;
    int32_t (*run)(KIVOCoreHandle, property&, properties&, audioBlock&);
  } cases[] = {
      {"create into null", [](KIVOCoreHandle, property&, properties&, audioBlock&) {
         KIVOCoreHandle* none = nullptr;
         return KIVOCoreCreateHandleByIdentify(none, 101, nullptr);
       }},
      {"destroy", [](KIVOCoreHandle, property&, properties&, audioBlock&) {
         return KIVOCoreDestroyHandle(nullptr);
       }},
      {"set", [](KIVOCoreHandle, property& p, properties&, audioBlock&) {
         return KIVOCoreSetProperty(nullptr, 100, &p);
       }},
      {"set without record", [](KIVOCoreHandle h, property&, properties&, audioBlock&) {
         return KIVOCoreSetProperty(h, 100, nullptr);
       }},
      {"get", [](KIVOCoreHandle, property& p, properties&, audioBlock&) {
         return KIVOCoreGetPropertyById(nullptr, 400, &p);
       }},
      {"get without record", [](KIVOCoreHandle h, property&, properties&, audioBlock&) {
         return KIVOCoreGetPropertyById(h, 400, nullptr);
       }},
      {"get all", [](KIVOCoreHandle, property&, properties& s, audioBlock&) {
         return KIVOCoreGetAllProperties(nullptr, &s);
       }},
      {"get all without set", [](KIVOCoreHandle h, property&, properties&, audioBlock&) {
         return KIVOCoreGetAllProperties(h, nullptr);
       }},
      {"process", [](KIVOCoreHandle, property&, properties&, audioBlock& b) {
         return KIVOCoreProcess(nullptr, &b, &b);
       }},
      {"process without input", [](KIVOCoreHandle, property&, properties&,
                                    audioBlock& b) {
         // Kinds without this operation answer 100002, so a null input is tested on a time scaler,
         // which can process. The status is kept in a local because the scaler must be destroyed
         // before returning.
         KIVOCoreHandle scaler = nullptr;
         audioTimeScalerCreateParameter format = {44100, 1};
         KIVOCoreCreateHandleByIdentify(&scaler, KIVOCoreIdentify_TimeScaler, &format);
         const int32_t status = KIVOCoreProcess(scaler, nullptr, &b);
         KIVOCoreDestroyHandle(scaler);
         return status;
       }},
      {"process realtime", [](KIVOCoreHandle, property&, properties&, audioBlock& b) {
         return KIVOCoreProcessRealtime(nullptr, &b, &b);
       }},
      {"process async", [](KIVOCoreHandle, property&, properties&, audioBlock& b) {
         return KIVOCoreProcessAsync(nullptr, &b);
       }},
      {"destroy property", [](KIVOCoreHandle, property&, properties&, audioBlock&) {
         return KIVOCoreDestroyProperty(nullptr);
       }},
      {"destroy block", [](KIVOCoreHandle, property&, properties&, audioBlock&) {
         return KIVOCoreDestroyAudioBlock(nullptr);
       }},
      {"destroy set", [](KIVOCoreHandle, property&, properties&, audioBlock&) {
         return KIVOCoreDestroyPropertySet(nullptr);
       }},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(c.run(graph, prop, set, block), 100001) << c.call;
    // back() on an empty list is undefined, so a missing line has to end the test here.
    ASSERT_FALSE(log.lines().empty()) << c.call;
    EXPECT_EQ(log.lines().back().level, 16) << c.call;
    // The arguments must come out of every refusal as they went in, and as they are shared, a
    // change would also spoil the cases that follow.
    EXPECT_EQ(prop.data, nullptr) << c.call;
    EXPECT_EQ(block.data, &buffer) << c.call;
    EXPECT_EQ(set.items, nullptr) << c.call;
  }
  // The log configuration's null is the removal of the callback, and a
  // record without data has nothing to release: both succeed.
  property empty = {0, 0, 0, nullptr, 0};
  EXPECT_EQ(KIVOCoreDestroyProperty(&empty), 0);
  audioBlock emptyBlock = {50, 1, nullptr};
  EXPECT_EQ(KIVOCoreDestroyAudioBlock(&emptyBlock), 0);
}

// The barrier runs a callable and returns its result, or the given failure status if something is
// thrown. No exception may cross the exported C functions, whose callers cannot be expected to
// catch it.
TEST(ExceptionBarrierTest, AnEscapingExceptionIsLoggedAndAnsweredWithTheFailureStatus) {
  ScopedHostLog log;
  EXPECT_EQ(guarded("KIVOCoreProcess", 100001,
                    []() -> int32_t { throw std::runtime_error("boom"); }),
            100001);
  // An int is not a std::exception and has no message, so the line says "unknown exception". The
  // status is 100002 this time, which shows that the caller's value is returned and not a fixed
  // one.
  EXPECT_EQ(guarded("KIVOCoreProcess", 100002, []() -> int32_t { throw 3; }), 100002);
  // A normal result passes through unchanged and logs nothing, hence two lines for three calls.
  EXPECT_EQ(guarded("KIVOCoreProcess", 100001, [] { return 7; }), 7);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0].level, 16);
  // Only the end of the line is compared, as the text starts with a prefix that this test does not
  // fix.
  EXPECT_THAT(log.lines()[0].text, testing::EndsWith("] KIVOCoreProcess failed: boom"));
  EXPECT_THAT(log.lines()[1].text,
              testing::EndsWith("] KIVOCoreProcess failed: unknown exception"));
}

}  // namespace
}  // namespace capi
}  // namespace kivocore
