// Parses a large macro-like document (about 10 MB: tens of thousands of steps plus Base64 crops) with
// our parser and, for comparison, with nlohmann-json and RapidJSON. All three parse strictly and to
// the nearest double (RapidJSON with full precision and UTF-8 validation switched on).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "foundation/json_parser.h"
#include "foundation/json_writer.h"

namespace {

void addNumber(std::string& out, double number) { vel::json::writeNumber(out, number); }

// Builds one step as JSON text. Each random draw is its own statement, so the order of draws, and
// with it the document, is fixed for a given seed and standard library. The kind cycles with the
// index: step 10 gives 10 % 8 = 2, "up".
std::string makeStep(std::mt19937& random, int index) {
    static const char* const kinds[] = {"move", "down", "up", "key", "sleep", "type", "click_image", "if"};
    std::uniform_int_distribution<int> coordinate(0, 3839);
    std::uniform_real_distribution<double> seconds(0.0, 2.0);
    const char* kind = kinds[index % 8];
    std::string step = "{\"t\":";
    vel::json::writeString(step, kind);
    step += ",\"x\":";
    addNumber(step, coordinate(random));
    step += ",\"y\":";
    addNumber(step, coordinate(random));
    step += ",\"d\":";
    addNumber(step, seconds(random));
    step += ",\"section\":\"Main\",\"label\":\"step ";
    step += std::to_string(index);
    step += "\",\"button\":\"left\",\"rnd\":[0.8,1.2],\"path\":[";
    // Four points of x, y and a time below 0.02, so each step also has nested arrays and small
    // fractions.
    for (int p = 0; p < 4; ++p) {
        step += p ? ",[" : "[";
        addNumber(step, coordinate(random));
        step += ',';
        addNumber(step, coordinate(random));
        step += ',';
        addNumber(step, seconds(random) / 100);
        step += ']';
    }
    step +=
        "],\"text\":\"Gr\\u00fc\\u00dfe \\\"quoted\\\" caf\xC3\xA9\\n\",\"threshold\":0.85,\"grey\":false,"
        "\"region\":{\"x\":0,\"y\":0,\"w\":1920,\"h\":1080},\"intovar\":\"match\",\"enabled\":true}";
    return step;
}

// Built once, on the first call, and shared by the benchmarks, so they all work on the same bytes.
// Each one calls it before its timed loop, which keeps the building out of the results.
const std::string& macroDocument() {
    static const std::string text = [] {
        std::mt19937 random(7);
        std::string doc =
            "{\"version\":14,\"title\":\"Benchmark macro\",\"repeat\":1,\"speed\":1.0,"
            "\"recording\":{\"version\":4,\"events\":[";
        for (int i = 0; i < 18000; ++i) {
            if (i) {
                doc += ',';
            }
            doc += makeStep(random, i);
        }
        doc += "]},\"crops\":[";
        // The array also holds a terminating zero at index 64; the % 64 below never reaches it.
        static const char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int c = 0; c < 30; ++c) {
            doc += c ? ",{" : "{";
            doc += "\"name\":\"crop " + std::to_string(c) + "\",\"x\":10,\"y\":20,\"w\":64,\"h\":48,\"png\":\"";
            // 30 crops of 120,000 characters make 3.6 million in long strings without escapes. The
            // length is a multiple of 4, so no padding is needed. The characters are random and do
            // not form a picture.
            for (int i = 0; i < 120000; ++i) {
                doc += base64[random() % 64];
            }
            doc += "\"}";
        }
        doc += "],\"monitors\":[]}";
        return doc;
    }();
    return text;
}

void BM_ParseVelmaron(benchmark::State& state) {
    const std::string& text = macroDocument();
    {
        vel::json::Value warmUp;  // the first parse of a process also pays for fresh pages
        vel::json::parse(text, warmUp, nullptr);
    }
    for (auto _ : state) {
        // Declared inside the loop, so freeing the parsed tree is part of the measured time, as in
        // the other two parse benchmarks.
        vel::json::Value value;
        vel::json::ParseError error;
        if (!vel::json::parse(text, value, &error)) {
            state.SkipWithError(error.message.c_str());
            // After SkipWithError a range-for loop has to be left explicitly.
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["document_bytes"] = static_cast<double>(text.size());
}

void BM_ParseNlohmann(benchmark::State& state) {
    const std::string& text = macroDocument();
    // Warms up like the benchmark above. The false turns exceptions off: a refused document comes
    // back as a discarded value, which the loop checks for.
    benchmark::DoNotOptimize(nlohmann::json::parse(text, nullptr, false));
    for (auto _ : state) {
        nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_discarded()) {
            state.SkipWithError("nlohmann refused the document");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ParseRapidJson(benchmark::State& state) {
    const std::string& text = macroDocument();
    {
        rapidjson::Document warmUp;
        // Only there to warm up memory, so it runs with the default flags and its result is not
        // looked at.
        warmUp.Parse(text.data(), text.size());
    }
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
        if (doc.HasParseError()) {
            state.SkipWithError("RapidJSON refused the document");
            break;
        }
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Parses once before the loop, so only the writing is timed.
void BM_DumpVelmaron(benchmark::State& state) {
    vel::json::Value value;
    vel::json::parse(macroDocument(), value, nullptr);
    for (auto _ : state) {
        std::string text = vel::json::dump(value, false, 4);
        benchmark::DoNotOptimize(text);
    }
    // The rate counts the bytes of the source document, not of the dumped text, which puts it on
    // the same scale as the parse rates.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(macroDocument().size()));
}

}  // namespace

BENCHMARK(BM_ParseVelmaron)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpVelmaron)->Unit(benchmark::kMillisecond);
