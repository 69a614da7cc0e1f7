/*
 * Plays a slot for the driver's tests: Start writes the reply file and posts the parent's start
 * event, while a listening thread hands each accepted loopback connection to a thread running
 * Serve. Serve checks the opening secret, greets, records one command and the files it names, and
 * sends the scripted answer. FLock guards the records, answers, served secret and thread list,
 * which are shared with the test thread.
 */
#include "FakeSlot.h"

#include "uDescriptors.h"
#include "uFileIO.h"
#include "uFileUtils.h"
#include "uNamedSemaphore.h"
#include "uOSUtils.h"
#include "uSlotHandshake.h"
#include "uSlotProtocol.h"

TFakeSlot::TFakeSlot() : FListenThread([this] { Listen(); }) {}

// FStopping ends the 50 ms polls. The listener is joined before the swap, so no thread is added
// afterwards, and joining outside FLock lets the serving threads still take it.
TFakeSlot::~TFakeSlot() {
  FStopping = true;
  if (FSignalThread.joinable())
    FSignalThread.join();
  FListenThread.join();
  std::vector<std::thread> Threads;
  {
    std::lock_guard Lock(FLock);
    Threads.swap(FThreads);
  }
  for (std::thread& Thread : Threads)
    Thread.join();
}

TSlotDriverSettings TFakeSlot::Settings(uint32_t StartTimeoutMs) {
  TSlotDriverSettings Result;
  Result.StartTimeoutMs = StartTimeoutMs;
  Result.Execute = [this](const std::string&, const std::string& Parameters) { Start(Parameters); };
  return Result;
}

void TFakeSlot::Start(const std::string& Parameters) {
  ++FStartCount;
  // Cleared so that a start after "close" or Quit serves again. The secret is fixed here, so later
  // changes to Secret apply only at the next start.
  FQuit = false;
  {
    std::lock_guard Lock(FLock);
    FServedSecret = AcceptedSecret.value_or(Secret);
  }
  const int ParentPid = std::stoi(Parameters);
  if (Reply) {
    std::string Text = *Reply;
    const size_t At = Text.find("{PORT}");
    if (At != std::string::npos)
      Text.replace(At, 6, std::to_string(Port()));
    if (!Secret.empty())
      Text += "\r\nsecret " + Secret;
    SaveStringToFile(GetReplyFileName(ParentPid), Text);
  }
  if (!Signal)
    return;
  std::unique_ptr<TNamedSemaphore> Event = TNamedSemaphore::Open(GetStartEventName(ParentPid));
  if (!Event)
    return;
  if (SignalDelayMs == 0) {
    Event->Post();
    return;
  }
  // A delayed post runs on its own thread, which owns the semaphore; the previous one is joined
  // before it is replaced.
  if (FSignalThread.joinable())
    FSignalThread.join();
  FSignalThread =
      std::thread([Delay = SignalDelayMs, Shared = std::shared_ptr<TNamedSemaphore>(std::move(Event))] {
        SleepMs(Delay);
        Shared->Post();
      });
}

void TFakeSlot::SetAnswer(const std::string& Command, const std::string& Answer) {
  std::lock_guard Lock(FLock);
  FAnswers[Command] = Answer;
}

std::vector<std::string> TFakeSlot::Lines() const {
  std::lock_guard Lock(FLock);
  return FLines;
}

std::map<std::string, std::string> TFakeSlot::Files() const {
  std::lock_guard Lock(FLock);
  return FFiles;
}

void TFakeSlot::Listen() {
  while (!FStopping) {
    if (WaitForReadable({FListener.Handle()}, 50).empty())
      continue;
    TSocket Connection = FListener.Accept();
    if (!Connection.Valid())
      continue;
    std::lock_guard Lock(FLock);
    FThreads.emplace_back([this, C = std::move(Connection)]() mutable { Serve(std::move(C)); });
  }
}

void TFakeSlot::Serve(TSocket Connection) {
  if (FQuit)
    return;
  std::string Input;
  std::string Expected;
  {
    std::lock_guard Lock(FLock);
    Expected = FServedSecret;
  }
  // With no secret expected the greeting goes out at once; otherwise the first line must equal the
  // secret.
  bool Greeted = Expected.empty();
  if (Greeted)
    Connection.Send(FormatSlotReply(200, "Orvane slot ready"), 1000);
  while (!FStopping && !FQuit) {
    const size_t End = Input.find("\r\n");
    if (End == std::string::npos) {
      if (!Connection.WaitReadable(50))
        continue;
      char Buffer[4096];
      // Zero means the peer closed; a negative count is dropped and the wait resumes.
      const ssize_t Count = Connection.ReceiveSome(Buffer, sizeof Buffer);
      if (Count == 0)
        return;
      if (Count > 0)
        Input.append(Buffer, static_cast<size_t>(Count));
      continue;
    }
    if (!Greeted) {
      if (Input.substr(0, End) != Expected) {
        ++FRefused;
        return;
      }
      Input.erase(0, End + 2);
      Greeted = true;
      Connection.Send(FormatSlotReply(200, "Orvane slot ready"), 1000);
      continue;
    }
    const std::string Line = Input.substr(0, End);
    const TSlotCommand Command = ParseSlotCommand(Line);
    {
      std::lock_guard Lock(FLock);
      FLines.push_back(Line);
      // File contents are read when the command arrives, so Files() keeps them even if the files
      // change or vanish later.
      for (const std::string& Argument : Command.Arguments)
        if (std::string Bytes; IsExistingFile(Argument) && ReadWholeFile(Argument, Bytes))
          FFiles[Argument] = Bytes;
    }
    std::string Answer = Command.Name == "close" ? FormatSlotReply(200, "Bye")
                                                 : FormatSlotReply(200, "OK") + FormatDataBlock("");
    {
      std::lock_guard Lock(FLock);
      auto Found = FAnswers.find(Command.Name);
      if (Found != FAnswers.end())
        Answer = Found->second;
    }
    // A result in a file, where a slot puts it: beside the command's script.
    if (const size_t At = Answer.find("{RESULT_FILE}");
        At != std::string::npos && !Command.Arguments.empty()) {
      const std::string ResultFile = Command.Arguments.back() + ".result";
      SaveStringToFile(ResultFile, ResultFileText);
      // 13 is the length of "{RESULT_FILE}": for the last argument "/t/s.js" the text goes to
      // "/t/s.js.result", and the answer carries the hex of "{FILE_RESPONSE}/t/s.js.result".
      Answer.replace(At, 13, HexEncode("{FILE_RESPONSE}" + ResultFile));
    }
    // Quits before the reply is out, so a start that follows the reply
    // finds the fake ready again.
    if (Command.Name == "close")
      FQuit = true;
    Connection.Send(Answer, 1000);
    // Each connection carries one command after the greeting, then ends.
    return;
  }
}
