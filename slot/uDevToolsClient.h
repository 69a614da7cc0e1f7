#pragma once

// A client of the browser's DevTools protocol over the two pipes of
// --remote-debugging-pipe: JSON messages, each ended by a NUL byte. Commands
// are answered by "id"; everything else is an event. Used on one thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "uDescriptors.h"
#include "uSysUtils.h"

// The browser is gone or does not answer: the slot cannot go on with it.
class EBrowserError : public Exception {
  using Exception::Exception;
};

// The browser answered a command with an error (an invalid address, a
// closed session, ...): that command failed, the browser goes on.
class EDevToolsError : public Exception {
  using Exception::Exception;
};

// A wait was cut short because the slot is asked to end.
class EBrowserInterrupted : public Exception {
  using Exception::Exception;
};

class TDevToolsClient {
 public:
  using TStopQuery = std::function<bool()>;
  using TEventHandler = std::function<void(const nlohmann::json& Event)>;

  // ToBrowser and FromBrowser are this process's ends of the two pipes.
  // Waits end early with EBrowserInterrupted when one of WakeFds becomes
  // readable and Stop then answers true (Stop is also asked every 250 ms).
  TDevToolsClient(TFileDescriptor ToBrowser, TFileDescriptor FromBrowser, std::vector<int> WakeFds,
                  TStopQuery Stop);

  // Called for every event as it is read, before it is queued.
  void SetOnEvent(TEventHandler Handler) { FOnEvent = std::move(Handler); }

  // Sends a command whose answer is collected with WaitForAnswer; returns
  // its id.
  int Send(const std::string& Method, const nlohmann::json& Params, const std::string& SessionId = {});

  // Sends a command whose answer nobody waits for.
  void Post(const std::string& Method, const nlohmann::json& Params, const std::string& SessionId = {});

  // Sends a command and waits up to TimeoutMs for its answer's "result".
  // Raises EDevToolsError for an error answer, EBrowserError when the
  // browser ends or the time runs out.
  nlohmann::json Call(const std::string& Method, const nlohmann::json& Params, const std::string& SessionId,
                      uint32_t TimeoutMs);

  // Waits up to TimeoutMs for the answer to the command Id and stores its
  // "result" in Result. False when the time ran out (a late answer is then
  // dropped). Error answers raise EDevToolsError, the browser's end
  // EBrowserError.
  bool WaitForAnswer(int Id, uint32_t TimeoutMs, nlohmann::json& Result);

  // Waits up to TimeoutMs for a queued or arriving event that Match accepts
  // and removes it from the queue; false when the time ran out.
  bool WaitForEvent(const std::function<bool(const nlohmann::json&)>& Match, uint32_t TimeoutMs,
                    nlohmann::json& Event);

  // Forgets the queued events.
  void ClearEvents() { FEvents.clear(); }

  // Reads and handles what the browser has sent, without waiting.
  void Pump();

  // The descriptor that becomes readable when the browser sends something.
  int EventFd() const { return FFromBrowser.Get(); }

  // False once the browser's pipe has closed.
  bool Connected() const { return !FClosed; }

 private:
  // Reads what has arrived within TimeoutMs and handles whole messages.
  void ReadMessages(int TimeoutMs);
  void HandleMessage(std::string_view Text);

  TFileDescriptor FToBrowser;
  TFileDescriptor FFromBrowser;
  std::vector<int> FWakeFds;
  TStopQuery FStop;
  TEventHandler FOnEvent;
  std::string FInput;
  std::deque<nlohmann::json> FEvents;
  // Answers not yet collected, by id, and the ids whose answers are dropped.
  std::map<int, nlohmann::json> FAnswers;
  std::set<int> FDroppedIds;
  int FNextId = 1;
  bool FClosed = false;
};
