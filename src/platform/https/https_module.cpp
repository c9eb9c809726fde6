// The curl implementation as a module: the player stores it inside its own program file and loads it when a
// macro first sends a message.
#include "platform/https/https_api.h"

extern "C" __attribute__((visibility("default"))) const vel::platform::HttpsApi* velmaron_https_api() {
    return &vel::platform::curlHttpsApi();
}
