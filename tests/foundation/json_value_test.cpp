/*
 * Checks the reading and kind-changing rules of the JSON value type. Getters of the wrong kind
 * return the caller's fallback, lookups that miss return the one shared nullValue(), and [],
 * push_back, asArray and asObject turn a value into the kind they need. Values are built in
 * memory, and addresses are compared where the shared instance matters.
 */
#include "foundation/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vel::json {
namespace {

TEST(JsonValue, GetIntTakesOnlyFiniteIntegralNumbersInRange) {
    struct Case {
        double number;
        int32_t expected;
    };
    // No input here is -7, so that result proves the fallback was taken. 2147483647 is the largest
    // int32_t and passes, 2147483648 is one past it and fails.
    const Case cases[] = {
        {3.0, 3},
        {-0.0, 0},
        {3.5, -7},
        {-3.5, -7},
        {2147483647.0, 2147483647},
        {2147483648.0, -7},
        {-2147483648.0, -2147483647 - 1},
        {-2147483649.0, -7},
        {std::numeric_limits<double>::infinity(), -7},
        {std::nan(""), -7},
        {1e300, -7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Value(c.number).getInt(-7), c.expected) << c.number;
    }
    EXPECT_EQ(Value(true).getInt(-7), -7);
    EXPECT_EQ(Value("3").getInt(-7), -7);
}

TEST(JsonValue, AccessorsOfTheWrongKindGiveFallbacksAndSharedEmpties) {
    EXPECT_TRUE(Value(1).getBool(true));
    EXPECT_EQ(Value("1.5").getNumber(2.5), 2.5);
    EXPECT_EQ(Value(1.5).getString("fb"), "fb");
    EXPECT_EQ(Value("x").getString("fb"), "x");

    Value array;
    array.push_back(Value(1));
    Value object;
    object["a"] = Value(1);
    // The cast gives both entries the type const Value*; mixed pointer types would not deduce a
    // list type.
    for (const Value* v : {static_cast<const Value*>(&array), &nullValue()}) {
        EXPECT_EQ(&v->get("a"), &nullValue());
        EXPECT_FALSE(v->has("a"));
        EXPECT_TRUE(v->entries().empty());
    }
    EXPECT_FALSE(object.has("A"));
    EXPECT_EQ(&object.get("A"), &nullValue());
    EXPECT_EQ(object.get("a").getInt(0), 1);

    EXPECT_EQ(array.at(0).getInt(0), 1);
    EXPECT_EQ(&array.at(-1), &nullValue());
    EXPECT_EQ(&array.at(1), &nullValue());
    EXPECT_EQ(&object.at(0), &nullValue());
    EXPECT_TRUE(object.items().empty());
    // size() counts elements or members, so a string of three characters gives 0.
    EXPECT_EQ(Value("abc").size(), 0u);
    EXPECT_EQ(array.size(), 1u);
    EXPECT_EQ(object.size(), 1u);
    EXPECT_TRUE(Value(1).asString().empty());
}

TEST(JsonValue, ChangingKindDropsTheOldContent) {
    Value v("text");
    // Run only for its effect: the string becomes an Object with one null member "x".
    v["x"];
    EXPECT_EQ(v.kind, Kind::Object);
    EXPECT_TRUE(v.stringValue.empty());
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v.get("x").isNull());
    v["x"] = Value(2);
    EXPECT_EQ(v.size(), 1u) << "a second [] with the same key adds no member";

    EXPECT_TRUE(v.asArray().empty());
    EXPECT_TRUE(v.members.empty());
    v.push_back(Value(true));
    v.asArray();
    EXPECT_EQ(v.size(), 1u) << "asArray on an Array keeps its elements";
}

TEST(JsonValue, MovesLeaveSourceNullAndSurviveSelfAndSubtreeAssignment) {
    Value a;
    a["k"] = Value("v");
    Value b(std::move(a));
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(b.get("k").asString(), "v");

    // The reference makes this a move of b onto itself, which must keep its content.
    Value& self = b;
    b = std::move(self);
    EXPECT_EQ(b.get("k").asString(), "v");

    // Assigning a value its own child must not read freed memory.
    Value outer;
    outer["inner"]["deep"] = Value(5);
    outer = std::move(outer["inner"]);
    EXPECT_EQ(outer.get("deep").getInt(0), 5);
}

}  // namespace
}  // namespace vel::json
