#include "document_check.h"

#include <charconv>
#include <vector>

#include "foundation/json_parser.h"
#include "foundation/json_writer.h"
#include "macro/macro_document.h"

namespace vel::seal {
namespace {

std::string decimal(long long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

// A JSON number the reader takes as an integer: getInt keeps both fallbacks only for anything else.
bool isInteger(const json::Value& value) { return value.getInt(0) == value.getInt(1); }

// What the reader needs and this document lacks, worded for the user, in the order the reader looks.
std::vector<std::string> missingMembers(const json::Value& root) {
    std::vector<std::string> missing;
    const json::Value& format = root.get("format");
    if (!isInteger(format)) {
        missing.push_back(root.has("format") ? "a whole number as its \"format\"" : "\"format\" (its format number)");
    } else if (format.getInt(0) < 1) {
        missing.push_back("a \"format\" of 1 or more (it has " + decimal(format.getInt(0)) + ")");
    }
    const json::Value& recording = root.get("recording");
    if (!recording.isObject()) {
        missing.push_back(root.has("recording") ? "a \"recording\" that is an object with an \"events\" array"
                                                : "\"recording\" (the script: an object with an \"events\" array)");
    } else if (!recording.get("events").isArray()) {
        missing.push_back("an \"events\" array in its \"recording\"");
    }
    return missing;
}

}  // namespace

bool checkMacroDocument(const std::string& path, const std::string& text, std::string& error) {
    if (text.empty()) {
        error = path + " is empty, not a macro document";
        return false;
    }
    json::Value root;
    json::ParseError parseError;
    if (!json::parse(text, root, &parseError)) {
        error = path + " is not valid JSON (offset " + decimal(static_cast<long long>(parseError.offset)) + ": " +
                parseError.message + ")";
        return false;
    }
    if (!root.isObject()) {
        error = path + " holds no JSON object, so it is not a macro document";
        return false;
    }
    // The reader is given the document without its crops: they never fail a document (a bad library is left
    // empty), and decoding them would cost a sealing of large crops seconds and gigabytes for nothing.
    std::erase_if(root.members, [](const json::Value::Member& member) { return member.first == "crops"; });
    MacroDocument document;
    std::string readerError;
    if (readMacroDocument(document, json::dump(root, false, 4), &readerError)) return true;

    const std::vector<std::string> missing = missingMembers(root);
    if (missing.empty()) {
        // Everything is there but the player still refuses it (a newer format, a step it does not know): its
        // own words say which.
        if (readerError.ends_with('.')) readerError.pop_back();  // the caller's own words follow
        error = path + " is a macro document the player cannot play: " + readerError;
        return false;
    }
    error = path + " is no macro document: it lacks ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) error += i + 1 == missing.size() ? " and " : ", ";
        error += missing[i];
    }
    return false;
}

}  // namespace vel::seal
