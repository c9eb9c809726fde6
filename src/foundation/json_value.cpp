/*
 * Stores and reads one JSON value of whichever kind, with separate fields for the payloads and
 * `kind` telling which one counts. Reading methods check the kind and answer a mismatch with null,
 * an empty container or the caller's fallback, so lookups can be chained without tests. Methods
 * that build content instead convert the value to the kind they need, dropping what it held.
 * Objects are member lists searched in order, which preserves insertion order and makes a lookup
 * linear.
 */
#include "foundation/json_value.h"

#include <cmath>

namespace vel::json {
namespace {

// A static object, so the reference handed out for a mismatch stays valid after the call; the two
// functions below do the same for containers.
const std::string& emptyString() {
    static const std::string empty;
    return empty;
}

const std::vector<Value>& emptyElements() {
    static const std::vector<Value> empty;
    return empty;
}

const std::vector<Value::Member>& emptyMembers() {
    static const std::vector<Value::Member> empty;
    return empty;
}

}  // namespace

const Value& nullValue() {
    static const Value null;
    return null;
}

// Resets the source to null explicitly: moving the containers alone would leave it claiming to be
// an array or object with its contents gone.
Value::Value(Value&& other) noexcept
    : kind(other.kind),
      boolValue(other.boolValue),
      numberValue(other.numberValue),
      stringValue(std::move(other.stringValue)),
      elements(std::move(other.elements)),
      members(std::move(other.members)) {
    other.kind = Kind::Null;
    other.boolValue = false;
    other.numberValue = 0.0;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    // Move the subtree out first: `other` may live inside this value's own subtree.
    Value taken(std::move(other));
    // By now the subtree is held by `taken`, so overwriting the containers below may destroy the
    // place it came from.
    kind = taken.kind;
    boolValue = taken.boolValue;
    numberValue = taken.numberValue;
    stringValue = std::move(taken.stringValue);
    elements = std::move(taken.elements);
    members = std::move(taken.members);
    return *this;
}

void Value::reset() {
    kind = Kind::Null;
    boolValue = false;
    numberValue = 0.0;
    stringValue.clear();
    elements.clear();
    members.clear();
}

// An existing array keeps its elements; another kind is emptied first.
std::vector<Value>& Value::asArray() {
    if (kind != Kind::Array) {
        reset();
        kind = Kind::Array;
    }
    return elements;
}

std::vector<Value::Member>& Value::asObject() {
    if (kind != Kind::Object) {
        reset();
        kind = Kind::Object;
    }
    return members;
}

// Finds or adds: a missing key is appended with a null value. The reference points into the member
// vector, so adding another member may invalidate it.
Value& Value::operator[](std::string_view key) {
    auto& list = asObject();
    for (auto& member : list) {
        if (member.first == key) {
            return member.second;
        }
    }
    list.emplace_back(std::string(key), Value());
    return list.back().second;
}

void Value::push_back(Value element) { asArray().push_back(std::move(element)); }

// A missing key and a stored null look the same here; has() tells them apart.
const Value& Value::get(std::string_view key) const {
    if (kind == Kind::Object) {
        for (const auto& member : members) {
            if (member.first == key) {
                return member.second;
            }
        }
    }
    return nullValue();
}

bool Value::has(std::string_view key) const {
    if (kind == Kind::Object) {
        for (const auto& member : members) {
            if (member.first == key) {
                return true;
            }
        }
    }
    return false;
}

const Value& Value::at(int32_t index) const {
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (kind == Kind::Array && index >= 0 && static_cast<size_t>(index) < elements.size()) {
        return elements[static_cast<size_t>(index)];
    }
    return nullValue();
}

const std::vector<Value>& Value::items() const { return kind == Kind::Array ? elements : emptyElements(); }

const std::vector<Value::Member>& Value::entries() const { return kind == Kind::Object ? members : emptyMembers(); }

size_t Value::size() const {
    if (kind == Kind::Array) {
        return elements.size();
    }
    if (kind == Kind::Object) {
        return members.size();
    }
    return 0;
}

const std::string& Value::asString() const { return kind == Kind::String ? stringValue : emptyString(); }

std::string Value::getString(std::string fallback) const { return kind == Kind::String ? stringValue : fallback; }

bool Value::getBool(bool fallback) const { return kind == Kind::Bool ? boolValue : fallback; }

double Value::getNumber(double fallback) const { return kind == Kind::Number ? numberValue : fallback; }

// Converts whole numbers within range and does not round: 3.0 gives 3, while 3.5 and 2147483648
// give the fallback.
int32_t Value::getInt(int32_t fallback) const {
    if (kind != Kind::Number || !std::isfinite(numberValue)) {
        return fallback;
    }
    if (std::trunc(numberValue) != numberValue) {
        return fallback;
    }
    // Has to precede the cast, because converting an out-of-range double to an integer is
    // undefined behaviour. Both limits are exact in a double.
    if (numberValue < -2147483648.0 || numberValue > 2147483647.0) {
        return fallback;
    }
    return static_cast<int32_t>(numberValue);
}

}  // namespace vel::json
