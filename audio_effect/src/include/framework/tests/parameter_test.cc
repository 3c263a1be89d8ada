/*
 * Checks ostrel::Parameter, a named float with a range: what its constructors fill in, how it is
 * assigned, compared and used in arithmetic, and how it registers itself in an owner's list.
 */
#include "audio_effect/src/include/framework/parameter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ostrel::Parameter;

TEST(EffectParameter, ConstructorsFillTheRange) {
  struct Case {
    Parameter parameter;
    float value, minimum, maximum;
  };
  const Case cases[] = {
      {Parameter("a"), 0.0f, 0.0f, 0.0f},
      {Parameter("b", 0.5f), 0.5f, 0.5f, 0.5f},
      {Parameter("c", 1.0f, -2.0f, 3.0f), 1.0f, -2.0f, 3.0f},
      // A reversed range is kept as given.
      {Parameter("d", 0.0f, 5.0f, -5.0f), 0.0f, 5.0f, -5.0f},
  };
  for (const Case& c : cases) {
    // The 99s match no expected bound, so a bound that getRange failed to write would show.
    float lo = 99.0f, hi = 99.0f;
    c.parameter.getRange(&lo, &hi);
    EXPECT_EQ(c.parameter.getValue(), c.value) << c.parameter.getName();
    EXPECT_EQ(lo, c.minimum) << c.parameter.getName();
    EXPECT_EQ(hi, c.maximum) << c.parameter.getName();
  }
}

TEST(EffectParameter, AssignmentIsUnclamped) {
  Parameter p("gain", 0.5f);
  p = 7.0f;
  EXPECT_EQ(p.getValue(), 7.0f);
}

TEST(EffectParameter, EqualityUsesFloatEpsilonAndName) {
  EXPECT_TRUE(Parameter("x", 1.0f) == Parameter("x", 1.0f + 1e-8f));
  // A gap of 0.001 already makes two parameters unequal, and so does another name with the same
  // value.
  EXPECT_TRUE(Parameter("x", 1.0f) != Parameter("x", 1.001f));
  EXPECT_TRUE(Parameter("x", 1.0f) != Parameter("y", 1.0f));
}

TEST(EffectParameter, CompoundOperatorsCombineTheFloat) {
  const Parameter two("two", 2.0f);
  float v = 3.0f;
  (v += two) *= two;
  // The operators return the float by reference, so the chain changes v itself: (3 + 2) * 2 = 10,
  // then (10 - 2) / 2 = 4.
  EXPECT_EQ(v, 10.0f);
  v -= two;
  v /= two;
  EXPECT_EQ(v, 4.0f);
}

TEST(EffectParameter, RegisteringMembersListThemselvesInOrder) {
  struct Owner {
    // The list must be declared before the parameters: members are initialised in declaration
    // order, and the parameter constructors append to it. It holds plain pointers to the members,
    // so a copied or moved Owner would still point into the old one.
    std::vector<Parameter*> list;
    Parameter first{list, "first"};
    Parameter second{list, "second", 2.0f};
    Parameter third{list, "third", 3.0f, 0.0f, 4.0f};
  } owner;
  ASSERT_EQ(owner.list.size(), 3u);
  EXPECT_EQ(owner.list[0], &owner.first);
  EXPECT_EQ(owner.list[1], &owner.second);
  EXPECT_EQ(owner.list[2], &owner.third);
  *owner.list[1] = 9.0f;
  EXPECT_EQ(owner.second.getValue(), 9.0f);
}

}  // namespace
