// The default HTTPS implementation: curl linked into the program.
#include "platform/https/https_api.h"

namespace vel::platform {

const HttpsApi* httpsApi(std::string*) { return &curlHttpsApi(); }

}  // namespace vel::platform
