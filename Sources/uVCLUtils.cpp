/*
 * Waiting helpers that keep the main thread's messages flowing, and a process launcher that
 * replaces the wording of common start errors while keeping their codes.
 */
#include "uVCLUtils.h"

#include <cerrno>

#include "uMainThread.h"
#include "uOSError.h"
#include "uOSUtils.h"
#include "uProcess.h"

void Delay(uint32_t Milliseconds) {
  const uint32_t Start = GetTickCount();
  // The elapsed time is checked before each sleep, so even Delay(0) sleeps once and processes
  // messages once. Delay(250) loops until more than 250 ms have passed, about three steps.
  while (GetTickCount() - Start <= Milliseconds) {
    SleepMs(100);
    ProcessMessages();
  }
}

void WaitUntil(const std::function<bool()>& Condition) {
  Assert(static_cast<bool>(Condition), "Sources/uVCLUtils");
  while (!Condition())
    Delay(100);
}

std::unique_ptr<TChildProcess> ExecuteFile(const std::string& FileName, const std::string& Parameters,
                                           std::vector<std::string> Environment) {
  TSpawnOptions Options;
  // Parameters is passed as one argument and is not split at spaces.
  Options.Arguments = {Parameters};
  Options.Environment = std::move(Environment);
  Options.NewProcessGroup = true;
  // A program that ends by itself leaves no zombie behind.
  Options.ReapWhenEnded = true;
  try {
    return std::make_unique<TChildProcess>(FileName, Options);
  } catch (const EOSError& Error) {
    // Only these codes get new text. Any other EOSError is rethrown unchanged by the bare throw.
    switch (Error.ErrorCode()) {
      case ENOENT:
        throw EOSError(ENOENT, "The specified file was not found.");
      case ENOTDIR:
        throw EOSError(ENOTDIR, "The specified path was not found.");
      case EACCES:
      case EPERM:
        // This keeps whichever of EACCES or EPERM was raised.
        throw EOSError(Error.ErrorCode(), "The operating system denied access to the specified file.");
      case ENOEXEC:
        throw EOSError(ENOEXEC, "The .exe file is invalid (non-Win32 .exe or error in .exe image).");
      case ENOMEM:
        throw EOSError(ENOMEM, "There was not enough memory to complete the operation.");
      default:
        throw;
    }
  }
}
