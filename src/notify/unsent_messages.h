#pragma once

#include <string>

namespace vel::notify {

// A chat message that could not be sent (no HTTPS, a failed connection or TLS handshake, a refusal from the
// service): its line is logged at WARN and handed to the program's handler, if any. The notifier itself
// never prints; the player writes these lines to standard error, where a run from a terminal is watched.
// Any thread (the senders').
void tellUnsent(const std::string& line);

// Receives every line of tellUnsent after it is logged; null for none. Set it before the first message is
// sent; any thread.
using UnsentMessageHandler = void (*)(const std::string& line);
void setUnsentMessageHandler(UnsentMessageHandler handler);

}  // namespace vel::notify
