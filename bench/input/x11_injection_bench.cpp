// What one injected event costs on a real X server (a private Xvfb): each call waits for the server's
// answer, so refusals are caught at once.
#include <benchmark/benchmark.h>

#include "foundation/text.h"
#include "input/send_input_backend.h"
#include "support/xvfb_server.h"

namespace {

using namespace vel;

// Runs `body` with an open backend on a private X server of 640x480, or skips with the reason.
template <typename Body>
void withBackendOnPrivateServer(benchmark::State& state, Body body) {
    test::XvfbServer server(640, 480);
    if (!server.ok()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    input::SendInputBackend backend(platform::makeX11InputInjector(server.display()));
    if (!backend.open().ok()) {
        state.SkipWithError("cannot open the backend");
        return;
    }
    body(backend);
    backend.close();
}

void BM_X11KeyPressAndRelease(benchmark::State& state) {
    withBackendOnPrivateServer(state, [&](input::SendInputBackend& backend) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(backend.key(0x68, true));  // f13: no client reacts to it
            benchmark::DoNotOptimize(backend.key(0x68, false));
        }
    });
}
BENCHMARK(BM_X11KeyPressAndRelease)->UseRealTime();

void BM_X11AbsoluteMove(benchmark::State& state) {
    withBackendOnPrivateServer(state, [&](input::SendInputBackend& backend) {
        int32_t x = 0;
        for (auto _ : state) {
            benchmark::DoNotOptimize(backend.moveAbsolute({x, 100}));
            x = (x + 7) % 640;
        }
    });
}
BENCHMARK(BM_X11AbsoluteMove)->UseRealTime();

// Characters a second of an ASCII text of `length` characters, every character on the keymap.
void typeAsciiText(benchmark::State& state, size_t length) {
    withBackendOnPrivateServer(state, [&](input::SendInputBackend& backend) {
        const std::string pattern = "The quick brown fox jumps over the lazy dog; PACK MY BOX (42 + 7) = 49!\n";
        std::string text;
        for (size_t i = 0; i < length; ++i) text += pattern[i % pattern.size()];
        for (auto _ : state) benchmark::DoNotOptimize(backend.typeText(text));
        state.counters["chars_per_s"] = benchmark::Counter(
            static_cast<double>(length) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    });
}

void BM_X11TypeAsciiText(benchmark::State& state) { typeAsciiText(state, 1000); }
BENCHMARK(BM_X11TypeAsciiText)->UseRealTime()->Unit(benchmark::kMillisecond);

// Long enough that typing waits for the X server between stretches of it.
void BM_X11TypeLongAsciiText(benchmark::State& state) { typeAsciiText(state, 20000); }
BENCHMARK(BM_X11TypeLongAsciiText)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 1,000-character text of ASCII mixed with characters the US keymap lacks (German, Greek, Cyrillic, the euro
// sign), so that keycodes are borrowed and rebound while it is typed.
std::string mixedText() {
    const std::u32string pattern = U"Gr\u00FC\u00DFe aus K\u00F6ln, \u03B1\u03B2\u03B3\u03B4 = 42; \u041F\u0440\u0438\u0432\u0435\u0442! Price: 10\u20AC (ok?)\n";
    std::string text;
    for (size_t i = 0; i < 1000; ++i) text += codePointToUtf8(pattern[i % pattern.size()]);
    return text;
}

// Types `text` once an iteration, each time on the keymap as the desktop has it: the backend is reconnected
// between iterations, outside the timing, which gives the borrowed keycodes back. Counts the 1,000 characters
// of each iteration.
void typeOnFreshKeymaps(benchmark::State& state, input::SendInputBackend& backend, const std::string& text) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(backend.typeText(text));
            state.PauseTiming();
            backend.close();
            if (!backend.open().ok()) state.SkipWithError("cannot open the backend again");
            state.ResumeTiming();
        }
        state.counters["chars_per_s"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}

// Characters a second of a mixed text.
void BM_X11TypeMixedText(benchmark::State& state) {
    withBackendOnPrivateServer(state, [&](input::SendInputBackend& backend) {
        const std::string text = mixedText();
        typeOnFreshKeymaps(state, backend, text);
    });
}
BENCHMARK(BM_X11TypeMixedText)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(12);

// A 1,000-character text, 30 % of it 48 distinct characters off the keymap: more than there are spare keycodes,
// so typing waits for borrowed ones to settle (about one pool of new characters a second).
void BM_X11TypeTextBeyondTheSparePool(benchmark::State& state) {
    withBackendOnPrivateServer(state, [&](input::SendInputBackend& backend) {
        std::string text;
        for (size_t i = 0; i < 1000; ++i) {
            // Greek small letters and Cyrillic capitals, 24 of each.
            const auto offAlphabet = static_cast<char32_t>(0x3B1 + (i / 10 * 7) % 24 + (i % 3 == 0 ? 0x60 : 0));
            text += i % 10 < 3 ? codePointToUtf8(offAlphabet) : std::string(1, static_cast<char>('a' + i % 26));
        }
        typeOnFreshKeymaps(state, backend, text);
    });
}
BENCHMARK(BM_X11TypeTextBeyondTheSparePool)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// One character a call, as a text step with a per-character delay types: each call sets the keyboard state
// aside and reads the layout again.
void BM_X11TypeOneCharacter(benchmark::State& state) {
    withBackendOnPrivateServer(state, [&](input::SendInputBackend& backend) {
        const char* const characters[] = {"a", "\xC3\xA4"};
        size_t i = 0;
        for (auto _ : state) benchmark::DoNotOptimize(backend.typeText(characters[i++ % 2]));
    });
}
BENCHMARK(BM_X11TypeOneCharacter)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
