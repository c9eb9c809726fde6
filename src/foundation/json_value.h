#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vel::json {

enum class Kind : int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

// One JSON value owning its whole subtree. Only the field selected by `kind` carries meaning; the
// others stay empty. Values move but never copy: a subtree that has to travel is written out and
// parsed again by its reader.
//
// The read-only accessors never fail: a missing member, a bad index or a value of another kind
// gives a shared empty value or the caller's fallback, so readers state each default once.
// No internal locking: one writer, or any number of readers of an unchanging value.
class Value {
public:
    using Member = std::pair<std::string, Value>;

    Kind kind = Kind::Null;
    bool boolValue = false;
    double numberValue = 0.0;
    std::string stringValue;
    std::vector<Value> elements;
    std::vector<Member> members;

    Value() = default;
    explicit Value(bool value) : kind(Kind::Bool), boolValue(value) {}
    explicit Value(double value) : kind(Kind::Number), numberValue(value) {}
    explicit Value(int value) : kind(Kind::Number), numberValue(value) {}
    explicit Value(std::string value) : kind(Kind::String), stringValue(std::move(value)) {}
    // Without this a string literal would pick the bool constructor.
    explicit Value(const char* value) : kind(Kind::String), stringValue(value) {}

    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    Value(Value&& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    ~Value() = default;

    // Turn this value into an empty Array/Object unless it already is one.
    std::vector<Value>& asArray();
    std::vector<Member>& asObject();
    // The member with this key, appended as Null when missing. Valid until the members next grow.
    Value& operator[](std::string_view key);
    void push_back(Value element);

    const Value& get(std::string_view key) const;
    bool has(std::string_view key) const;
    const Value& at(int32_t index) const;
    const std::vector<Value>& items() const;
    const std::vector<Member>& entries() const;
    size_t size() const;
    const std::string& asString() const;
    std::string getString(std::string fallback) const;
    bool getBool(bool fallback) const;
    double getNumber(double fallback) const;
    // Only a finite, integral Number within the int32 range; anything else gives the fallback.
    int32_t getInt(int32_t fallback) const;

    bool isNull() const { return kind == Kind::Null; }
    bool isBool() const { return kind == Kind::Bool; }
    bool isNumber() const { return kind == Kind::Number; }
    bool isString() const { return kind == Kind::String; }
    bool isArray() const { return kind == Kind::Array; }
    bool isObject() const { return kind == Kind::Object; }

private:
    void reset();
};

// The shared read-only Null value; lives until the process exits.
const Value& nullValue();

}  // namespace vel::json
