/*
 * Hands out a connected slot driver, starting the slot when needed. The caller's IsTerminated is
 * checked before and after every wait and start, and BreakWork ends the work when it reports true.
 * Each failed start is passed to OnError first. Errors that waiting cannot mend are rethrown at
 * once; others are retried after a pause until MaxFailedStarts is reached.
 */
#include "uSlotDriverFrontController.h"

#include "uCoreThread.h"
#include "uOSError.h"
#include "uOSUtils.h"

namespace {
const char* const UnitName = "Sources/SlotDriver/uSlotDriverFrontController";
}

TSlotDriverFrontController::TSlotDriverFrontController(std::string SlotPath, TLogEvent OnLog,
                                                       std::function<bool()> IsTerminated,
                                                       TSlotErrorEvent OnError,
                                                       TSlotFrontControllerSettings Settings)
    : FIsTerminated(std::move(IsTerminated)), FOnError(std::move(OnError)), FSettings(std::move(Settings)) {
  Assert(static_cast<bool>(FIsTerminated), UnitName, 53);
  Assert(static_cast<bool>(FOnError), UnitName, 54);
  FDriver = std::make_unique<TOrvaneSlotDriver>(std::move(SlotPath), OnLog, FSettings.Driver);
  // With this hook set, Open returns quietly, without connecting, when a stop is requested during
  // its start wait.
  FDriver->SetOnQueryStop(FIsTerminated);
}

TSlotDriverFrontController::~TSlotDriverFrontController() = default;

TOrvaneSlotDriver& TSlotDriverFrontController::Driver() {
  EnsureConnected();
  // Open may have returned unconnected because of a stop, so termination is checked again before
  // the driver is handed out.
  if (FIsTerminated())
    BreakWork();
  return *FDriver;
}

void TSlotDriverFrontController::EnsureConnected() {
  WaitForNetwork();
  if (FDriver->Connected())
    return;
  int Attempt = 0;
  while (!FIsTerminated()) {
    // Attempt counts earlier failures, so "Failed to connect" is reported before the third and
    // every later attempt.
    if (Attempt > 1) {
      FOnError(this, "Failed to connect", true);
      if (FIsTerminated())
        BreakWork();
    }
    try {
      FDriver->Open();
      return;
    } catch (const EOrvaneSlotCannotStart& Error) {
      FOnError(this, Error.Message(), false);
      throw;
    } catch (const EOSError& Error) {
      // The file is missing, not executable or not a program.
      FOnError(this, Error.Message(), false);
      throw;
    } catch (const Exception& Error) {
      FOnError(this, Error.Message(), false);
      // With MaxFailedStarts 3, the failures at Attempt 0 and 1 are retried, and the one at
      // Attempt 2 gives up because 2 + 1 >= 3.
      if (FSettings.MaxFailedStarts > 0 && Attempt + 1 >= FSettings.MaxFailedStarts)
        throw EOrvaneSlotException(Error.Message());
    }
    WaitInterruptibly(FSettings.RetryPauseMs);
    ++Attempt;
  }
}

void TSlotDriverFrontController::WaitForNetwork() {
  while (!FSettings.OnlineTest()) {
    if (FIsTerminated())
      break;
    WaitInterruptibly(FSettings.OnlinePollMs);
    if (FIsTerminated())
      break;
  }
  if (FIsTerminated())
    BreakWork();
}

void TSlotDriverFrontController::WaitInterruptibly(uint32_t Milliseconds) {
  if (Milliseconds <= 100) {
    SleepMs(Milliseconds);
    return;
  }
  const uint32_t Start = GetTickCount();
  // A terminate request is seen within one 100 ms sleep. The wait can run up to about 100 ms past
  // Milliseconds.
  while (!FIsTerminated() && GetTickCount() - Start <= Milliseconds)
    SleepMs(100);
}

void TSlotDriverFrontController::CloseSlot() {
  try {
    FDriver->Close();
  } catch (const std::exception&) {
  }
}
