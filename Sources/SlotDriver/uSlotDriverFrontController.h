#pragma once

// Keeps a slot running for one worker thread: waits for the network, starts
// the slot and retries every 10 seconds until it runs. It gives up when the
// worker is asked to terminate (EThreadBreakWork), and with the start's own
// error when the helper cannot be started at all (a missing or forbidden
// file, a helper that ends at once or says it cannot run) or has failed
// MaxFailedStarts times in a row. Used on the worker's
// thread only; IsTerminated may read a flag that another thread sets.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "uLocalNetwork.h"
#include "uSlotDriver.h"

// Each failed start: its message (Final false), and from the third attempt on
// "Failed to connect" (Final true) before each attempt.
using TSlotErrorEvent = std::function<void(TObject* Sender, const std::string& Message, bool Final)>;

struct TSlotFrontControllerSettings {
  TOnlineTest OnlineTest = IsConnectedToInternet;
  // The pause after a failed start, and between two online tests.
  uint32_t RetryPauseMs = 10000;
  uint32_t OnlinePollMs = 1000;
  // Failed starts in a row after which the controller gives up (0: never).
  // A start that waiting cannot mend is given up at once.
  int MaxFailedStarts = 3;
  TSlotDriverSettings Driver;
};

class TSlotDriverFrontController : public TObject {
 public:
  // IsTerminated and OnError are required (assertions).
  TSlotDriverFrontController(std::string SlotPath, TLogEvent OnLog, std::function<bool()> IsTerminated,
                             TSlotErrorEvent OnError, TSlotFrontControllerSettings Settings = {});
  // Frees the driver, which closes the slot.
  ~TSlotDriverFrontController() override;
  TSlotDriverFrontController(const TSlotDriverFrontController&) = delete;
  TSlotDriverFrontController& operator=(const TSlotDriverFrontController&) = delete;

  // A connected driver; raises EThreadBreakWork "Task terminated" when the
  // worker is terminating.
  TOrvaneSlotDriver& Driver();

  void EnsureConnected();
  void WaitForNetwork();
  // Up to 100 ms a plain sleep; longer waits end within about 100 ms of a
  // terminate request.
  void WaitInterruptibly(uint32_t Milliseconds);
  // Closes the slot; never raises. The next Driver read starts a new one.
  void CloseSlot();

 private:
  const std::function<bool()> FIsTerminated;
  const TSlotErrorEvent FOnError;
  const TSlotFrontControllerSettings FSettings;
  std::unique_ptr<TOrvaneSlotDriver> FDriver;
};
