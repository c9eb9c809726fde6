#pragma once

// Values of step texts: outer quotes removed, ${name} references expanded by the caller's resolver, the
// result trimmed, then an optional chain of text methods such as .to_number() or .replace("a", "b").
// Pure functions apart from the resolver; they run on whichever thread calls them.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vel::expr {

// Expands the ${name} references of a text; the Player supplies one that reads its variables. An empty
// resolver expands nothing.
using Resolver = std::function<std::string(std::string_view)>;

// A copy without leading and trailing space, tab, CR and LF.
std::string trim(std::string_view text);

// The bytes inside one pair of matching outer quotes (double or single, after trimming), escapes kept as
// written; the text unchanged when it is not quoted that way or an unescaped inner quote appears.
std::string unquote(std::string_view text);

// The final text of a value. Only a method chain can fail; then error (when given) is set and the
// value is the text before the first method.
std::string evaluateValue(std::string_view text, const Resolver& resolver, std::string* error = nullptr);

// Applies a method chain (".to_upper().trim()", spaces allowed) to text. On the first error, returns
// text unchanged and sets error (when given).
std::string applyMethods(std::string_view text, std::string_view chain, std::string* error = nullptr);

// Where the method chain of a value starts: the first "." followed by a name, optional spaces and "(".
// Quotes are not looked at.
std::optional<std::size_t> findMethodChain(std::string_view text);

// Reads one quoted method argument at position (spaces first) into argument and moves position past it.
// Inside double quotes a backslash adds the byte after it; inside single quotes it is a plain byte.
bool readQuotedArgument(std::string_view chain, std::size_t& position, std::string& argument);

}  // namespace vel::expr
