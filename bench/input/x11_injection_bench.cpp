// What one injected event costs on a real X server (a private Xvfb): each call waits for the server's
// answer, so refusals are caught at once.
#include <benchmark/benchmark.h>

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

}  // namespace
