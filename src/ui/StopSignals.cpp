/*
 * Carries SIGINT, SIGTERM and SIGHUP to the Qt event loop through a self-pipe. The handler writes
 * the signal number as one byte, a socket notifier on the read end calls Drain, and Drain emits
 * stopRequested. A second pipe is filled but never drained and backs AbortFd. Both pipes are
 * process-wide and created once, so later instances reuse them.
 */
#include "ui/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace orvane::ui {
namespace {

int pipeFds[2] = {-1, -1};
// Written once per signal and never read: readable for good after the first.
int abortFds[2] = {-1, -1};

void OnSignal(int sig) {
    // errno is saved because write may change it under the interrupted code.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
    if (abortFds[1] >= 0) n = ::write(abortFds[1], &byte, 1);
    errno = saved;
}

constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

TStopSignals::TStopSignals(QObject* parent) : QObject(parent) {
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (abortFds[0] < 0 && ::pipe2(abortFds, O_CLOEXEC | O_NONBLOCK) != 0)
        abortFds[0] = abortFds[1] = -1;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TStopSignals::Drain);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : Signals) ::sigaction(sig, &action, nullptr);
}

TStopSignals::~TStopSignals() {
    for (int sig : Signals) ::signal(sig, SIG_DFL);
}

int TStopSignals::AbortFd() { return abortFds[0]; }

void TStopSignals::Drain() {
    unsigned char byte = 0;
    // A burst of signals yields one stopRequested, carrying the number read last.
    int last = 0;
    while (::read(pipeFds[0], &byte, 1) == 1) last = byte;
    if (last) emit stopRequested(last);
}

}  // namespace orvane::ui
