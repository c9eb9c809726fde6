#include "platform/processes/interruption_note.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace vel::platform {
namespace {

volatile std::sig_atomic_t noted = 0;

void note(int signal) {
    if (noted == 0) noted = signal;
}

}  // namespace

void noteInterruptions() {
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a wait for a helper goes on until the helper ends, and the note is read then.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void failWritesPastTheFileSizeLimit() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
}

int notedInterruption() { return noted; }

}  // namespace vel::platform
