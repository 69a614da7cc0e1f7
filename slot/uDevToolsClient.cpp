#include "uDevToolsClient.h"

#include <cstdio>

#include "uOSUtils.h"

namespace {

// Events kept for WaitForEvent; older ones are dropped beyond this.
constexpr size_t MaxQueuedEvents = 10000;
// A message longer than this means the browser is broken.
constexpr size_t MaxMessageSize = 256u << 20;
// Waits look at the stop query at least this often.
constexpr int StopCheckMs = 250;

uint32_t Elapsed(uint32_t Start) { return GetTickCount() - Start; }

}  // namespace

TDevToolsClient::TDevToolsClient(TFileDescriptor ToBrowser, TFileDescriptor FromBrowser,
                                 std::vector<int> WakeFds, TStopQuery Stop)
    : FToBrowser(std::move(ToBrowser)),
      FFromBrowser(std::move(FromBrowser)),
      FWakeFds(std::move(WakeFds)),
      FStop(std::move(Stop)) {
  SetNonBlocking(FToBrowser.Get());
  SetNonBlocking(FFromBrowser.Get());
}

int TDevToolsClient::Send(const std::string& Method, const nlohmann::json& Params,
                          const std::string& SessionId) {
  if (FClosed)
    throw EBrowserError("The browser has ended");
  const int Id = FNextId++;
  nlohmann::json Message = {{"id", Id}, {"method", Method}, {"params", Params}};
  if (!SessionId.empty())
    Message["sessionId"] = SessionId;
  // Texts from outside (addresses, scripts) may hold bytes that are not
  // UTF-8; they are replaced rather than failing the command.
  std::string Text = Message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  Text += '\0';
  bool Sent;
  try {
    Sent = WriteAll(FToBrowser.Get(), Text, 30000);
  } catch (const Exception& Error) {
    FClosed = true;
    throw EBrowserError("The browser has ended (" + Error.Message() + ")");
  }
  if (!Sent)
    throw EBrowserError("The browser takes no commands");
  return Id;
}

void TDevToolsClient::Post(const std::string& Method, const nlohmann::json& Params,
                           const std::string& SessionId) {
  FDroppedIds.insert(Send(Method, Params, SessionId));
}

nlohmann::json TDevToolsClient::Call(const std::string& Method, const nlohmann::json& Params,
                                     const std::string& SessionId, uint32_t TimeoutMs) {
  nlohmann::json Result;
  if (!WaitForAnswer(Send(Method, Params, SessionId), TimeoutMs, Result))
    throw EBrowserError(
        Format("The browser did not answer %s within %u seconds", Method.c_str(), TimeoutMs / 1000));
  return Result;
}

bool TDevToolsClient::WaitForAnswer(int Id, uint32_t TimeoutMs, nlohmann::json& Result) {
  const uint32_t Start = GetTickCount();
  for (;;) {
    if (const auto Found = FAnswers.find(Id); Found != FAnswers.end()) {
      const nlohmann::json Answer = std::move(Found->second);
      FAnswers.erase(Found);
      if (const auto Error = Answer.find("error"); Error != Answer.end()) {
        std::string Message = "The browser refused the command";
        if (Error->is_object() && Error->contains("message") && (*Error)["message"].is_string())
          Message = (*Error)["message"].get<std::string>();
        throw EDevToolsError(Message);
      }
      const auto Value = Answer.find("result");
      Result = Value != Answer.end() ? *Value : nlohmann::json::object();
      return true;
    }
    if (FClosed)
      throw EBrowserError("The browser has ended");
    if (Elapsed(Start) >= TimeoutMs) {
      FDroppedIds.insert(Id);
      return false;
    }
    ReadMessages(static_cast<int>(TimeoutMs - Elapsed(Start)));
  }
}

bool TDevToolsClient::WaitForEvent(const std::function<bool(const nlohmann::json&)>& Match,
                                   uint32_t TimeoutMs, nlohmann::json& Event) {
  const uint32_t Start = GetTickCount();
  size_t Checked = 0;
  for (;;) {
    // Events before Checked were looked at already; the queue only grows at
    // its end, or loses its oldest entries when it is full.
    if (Checked > FEvents.size())
      Checked = 0;
    for (; Checked < FEvents.size(); ++Checked) {
      if (Match(FEvents[Checked])) {
        Event = std::move(FEvents[Checked]);
        FEvents.erase(FEvents.begin() + static_cast<std::ptrdiff_t>(Checked));
        return true;
      }
    }
    if (FClosed)
      throw EBrowserError("The browser has ended");
    if (Elapsed(Start) >= TimeoutMs)
      return false;
    const size_t Before = FEvents.size();
    ReadMessages(static_cast<int>(TimeoutMs - Elapsed(Start)));
    if (FEvents.size() < Before)
      Checked = 0;
  }
}

void TDevToolsClient::Pump() {
  if (!FClosed)
    ReadMessages(0);
}

void TDevToolsClient::ReadMessages(int TimeoutMs) {
  std::vector<int> Fds{FFromBrowser.Get()};
  Fds.insert(Fds.end(), FWakeFds.begin(), FWakeFds.end());
  const std::vector<size_t> Ready = WaitForReadable(Fds, std::min(TimeoutMs, StopCheckMs));
  if (FStop && (Ready.empty() || Ready.back() > 0) && FStop())
    throw EBrowserInterrupted("The slot is ending");
  if (Ready.empty() || Ready.front() != 0)
    return;

  char Buffer[65536];
  for (;;) {
    ssize_t Count;
    try {
      Count = ReadSome(FFromBrowser.Get(), Buffer, sizeof Buffer);
    } catch (const Exception&) {
      Count = 0;
    }
    if (Count < 0)
      break;
    if (Count == 0) {
      FClosed = true;
      break;
    }
    FInput.append(Buffer, static_cast<size_t>(Count));
    if (FInput.size() > MaxMessageSize && FInput.find('\0') == std::string::npos) {
      FClosed = true;
      throw EBrowserError("The browser sent a message that is too long");
    }
  }
  size_t Start = 0;
  for (size_t End; (End = FInput.find('\0', Start)) != std::string::npos; Start = End + 1)
    HandleMessage(std::string_view(FInput).substr(Start, End - Start));
  FInput.erase(0, Start);
}

void TDevToolsClient::HandleMessage(std::string_view Text) {
  nlohmann::json Message = nlohmann::json::parse(Text, nullptr, false);
  if (Message.is_discarded() || !Message.is_object()) {
    std::fprintf(stderr, "orvane_slot: the browser sent a message that is not JSON\n");
    return;
  }
  if (const auto Id = Message.find("id"); Id != Message.end()) {
    if (!Id->is_number_integer())
      return;
    const int Number = Id->get<int>();
    if (FDroppedIds.erase(Number) == 0)
      FAnswers[Number] = std::move(Message);
    return;
  }
  if (FOnEvent)
    FOnEvent(Message);
  FEvents.push_back(std::move(Message));
  if (FEvents.size() > MaxQueuedEvents)
    FEvents.pop_front();
}
