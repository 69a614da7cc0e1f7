/*
 * Turns termination signals into a flag plus a byte written to a non-blocking pipe, whose read end
 * is handed out for an event loop to wait on.
 */
#include "uSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "uOSError.h"

namespace {

std::atomic<bool> Requested{false};
int NotifyWriteEnd = -1;
int NotifyReadEnd = -1;

void OnTerminationSignal(int) {
  // The write can change errno under the code the signal interrupted, so it is put back.
  const int SavedError = errno;
  Requested.store(true);
  const char Byte = 1;
  [[maybe_unused]] const ssize_t Ignored = ::write(NotifyWriteEnd, &Byte, 1);
  errno = SavedError;
}

}  // namespace

int InstallTerminationHandlers() {
  // Later calls return the same descriptor without installing the handlers again.
  if (NotifyReadEnd >= 0)
    return NotifyReadEnd;
  int Fds[2];
  if (::pipe2(Fds, O_CLOEXEC | O_NONBLOCK) != 0)
    RaiseLastOSError("Cannot create a pipe");
  NotifyReadEnd = Fds[0];
  NotifyWriteEnd = Fds[1];

  struct sigaction Action {};
  Action.sa_handler = OnTerminationSignal;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = SA_RESTART;
  for (const int Number : {SIGTERM, SIGINT, SIGHUP})
    ::sigaction(Number, &Action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return NotifyReadEnd;
}

bool TerminationRequested() { return Requested.load(); }
