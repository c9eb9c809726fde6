// The player's HTTPS implementation comes from the module stored in its own file, loaded on first use: libcurl
// and the libraries behind it then cost nothing to a macro that sends no message. Linked into the player as an
// object file, this definition keeps the linked-in curl implementation out.
#include <string>

#include "platform/https/https_api.h"
#include "platform/files/program_module.h"

namespace vel::platform {

const HttpsApi* httpsApi(std::string* whyNot) {
    std::string error;
    void* entry = loadProgramModuleFunction("HTTPSMODULE", 1, "velmaron_https_api", error);
    if (entry == nullptr) {
        if (whyNot != nullptr) *whyNot = error;
        return nullptr;
    }
    return reinterpret_cast<const HttpsApi* (*)()>(entry)();
}

}  // namespace vel::platform
