#include "uSlotDriver.h"

#include <cctype>
#include <mutex>

#include "uFileUtils.h"
#include "uNamedSemaphore.h"
#include "uOSUtils.h"
#include "uProcess.h"
#include "uSlotHandshake.h"
#include "uSlotLanguage.h"
#include "uSockets.h"
#include "uVCLUtils.h"
#include "uXMLStoringImp.h"

namespace {

const char* const UnitName = "Sources/SlotDriver/uSlotDriver";

// Slot starts of every driver of the process, one after another.
std::recursive_mutex SlotStartLock;
// Guarded by SlotStartLock; catches a nested start on the same thread.
bool SlotStarting = false;

std::string LowerCase(std::string Text) {
  for (char& C : Text)
    C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Text;
}

// Removes every occurrence of Pattern, letter case ignored.
std::string RemoveAllText(const std::string& Text, const std::string& Pattern) {
  const std::string Lower = LowerCase(Text);
  const std::string LowerPattern = LowerCase(Pattern);
  std::string Result;
  size_t At = 0;
  for (size_t Found; (Found = Lower.find(LowerPattern, At)) != std::string::npos; At = Found + Pattern.size())
    Result.append(Text, At, Found - At);
  Result.append(Text, At, std::string::npos);
  return Result;
}

int StrToIntDef(const std::string& Text, int Default) {
  try {
    return StrToInt(Text);
  } catch (const EConvertError&) {
    return Default;
  }
}

}  // namespace

// One connection to the slot: lines, replies in the numeric form of RFC 959
// and data blocks ended by a line holding one ".". No time limits: a read
// waits until the data arrives or the slot closes the connection. Announces
// its destruction like a model object, so a link to it empties itself; used
// on the driver's thread only.
class TSlotConnection : public TCoreObject {
 public:
  // Opens with Secret, when there is one: the slot greets nobody else.
  TSlotConnection(uint16_t Port, const std::string& Secret)
      : FConnection(TSocket::Connect("127.0.0.1", Port, -1)) {
    if (!Secret.empty())
      SendLine(Secret);
  }

  void SendLine(const std::string& Line) {
    if (!FConnection.Send(Line + "\r\n", -1))
      throw ESlotConnectionClosed("Connection closed gracefully.");
  }

  // The reply's code and the text of its last line ("200 text": "text").
  // Lines with a hyphen after the code come before the last one.
  std::pair<int, std::string> ReadReply() {
    int Code = 0;
    std::string Text;
    while (!ParseSlotReplyLine(ReadLine(), Code, Text)) {
    }
    return {Code, Text};
  }

  void ExpectReply(int Code) {
    const auto [Received, Text] = ReadReply();
    if (Received != Code)
      throw ESlotReplyError(Received, Text);
  }

  std::string ReadDataBlock() {
    return ReadSlotDataBlock([this] { return ReadLine(); });
  }

  // Without waiting: false once the slot has closed the connection.
  bool Connected() {
    char Buffer[256];
    for (;;) {
      const ssize_t Count = FConnection.ReceiveSome(Buffer, sizeof Buffer);
      if (Count < 0)
        return true;
      if (Count == 0)
        return false;
      FInput.append(Buffer, static_cast<size_t>(Count));
    }
  }

 private:
  std::string ReadLine() {
    for (;;) {
      const size_t End = FInput.find('\n');
      if (End != std::string::npos) {
        std::string Line = FInput.substr(0, End);
        FInput.erase(0, End + 1);
        if (!Line.empty() && Line.back() == '\r')
          Line.pop_back();
        return Line;
      }
      char Buffer[4096];
      const ssize_t Count = FConnection.ReceiveSome(Buffer, sizeof Buffer);
      if (Count == 0)
        throw ESlotConnectionClosed("Connection closed gracefully.");
      if (Count < 0)
        FConnection.WaitReadable(-1);
      else
        FInput.append(Buffer, static_cast<size_t>(Count));
    }
  }

  TSocket FConnection;
  std::string FInput;
};

namespace {

std::string ReadReplyData(TSlotConnection* Connection, bool Hex) {
  Assert(Connection != nullptr, UnitName, 142);
  std::string Text = Trim(Connection->ReadDataBlock());
  if (Hex)
    Text = Trim(HexToBytes(Text));
  return Text;
}

// The file in which the slot hands back a large result of the command whose
// script is ScriptFile: beside it, in this program's private folder.
std::string ResultFileFor(const std::string& ScriptFile) { return ScriptFile + ".result"; }

// A result, inline or in a file. A file is taken only where this command's
// result belongs (ExpectedFile); any other path is an error and nothing is
// read or deleted. The slot never sends a result text that begins with the
// marker inline, so page text cannot pass for a file reply.
std::string ReadReplyText(TSlotConnection* Connection, const std::string& ExpectedFile) {
  const std::string Text = ReadReplyData(Connection, true);
  if (!StartsText("{FILE_RESPONSE}", Text))
    return Text;
  const std::string FileName = RemoveAllText(Text, "{FILE_RESPONSE}");
  if (FileName != ExpectedFile)
    throw EOrvaneSlotException("Slot error: a result in a file that is not this command's");
  const TFileRemover Remover(FileName);
  return Trim(LoadStringFromFile(FileName));
}

void SkipReplyData(TSlotConnection* Connection) {
  Assert(Connection != nullptr, UnitName, 247);
  Connection->ReadDataBlock();
}

}  // namespace

std::string ReadSlotDataBlock(const std::function<std::string()>& ReadLine) {
  std::string Text;
  for (bool First = true;; First = false) {
    std::string Line = ReadLine();
    if (Line == ".")
      return Text;
    if (Line.rfind("..", 0) == 0)
      Line.erase(0, 1);
    if (!First)
      Text += "\r\n";
    Text += Line;
  }
}

bool ParseSlotReplyLine(std::string_view Line, int& Code, std::string& Text) {
  const bool Numeric = Line.size() >= 3 && std::isdigit(static_cast<unsigned char>(Line[0])) &&
                       std::isdigit(static_cast<unsigned char>(Line[1])) &&
                       std::isdigit(static_cast<unsigned char>(Line[2]));
  if (Numeric && Line.size() > 3 && Line[3] == '-')
    return false;
  if (!Numeric || (Line.size() > 3 && Line[3] != ' '))
    throw ESlotReplyError(0, "Invalid reply: " + std::string(Line.substr(0, 80)));
  Code = (Line[0] - '0') * 100 + (Line[1] - '0') * 10 + (Line[2] - '0');
  Text = Line.size() > 4 ? std::string(Line.substr(4)) : std::string();
  return true;
}

std::string QuoteSlotValue(const std::string& Value) {
  std::string Result = "\"";
  for (const char C : Value) {
    Result += C;
    if (C == '"')
      Result += C;
  }
  return Result + "\"";
}

std::string HexToBytes(const std::string& Hex) {
  auto Digit = [&](char C, size_t At) {
    if (const int Value = HexDigitValue(C); Value >= 0)
      return Value;
    throw EConvertError(Format("'$%s' is not a valid integer value", Hex.substr(At & ~size_t{1}, 2).c_str()));
  };
  std::string Bytes;
  Bytes.reserve(Hex.size() / 2);
  for (size_t I = 0; I + 1 < Hex.size(); I += 2)
    Bytes += static_cast<char>(Digit(Hex[I], I) * 16 + Digit(Hex[I + 1], I + 1));
  return Bytes;
}

TOrvaneSlotDriver::TOrvaneSlotDriver(std::string SlotPath, TLogEvent OnLog, TSlotDriverSettings Settings)
    : FSlotPath(std::move(SlotPath)),
      FOnLog(OnLog),
      FSettings(std::move(Settings)),
      FOptions(std::make_unique<TSlotOptions>()) {
  FOptions->Notifier().Subscribe(OptionsChangedHandler());
}

TOrvaneSlotDriver::~TOrvaneSlotDriver() {
  // The options, the connections and the process go with the members in any
  // case; an error of the slot's "close" has nobody left to tell.
  try {
    Close();
  } catch (const std::exception&) {
  }
}

void TOrvaneSlotDriver::Open() {
  std::lock_guard Lock(SlotStartLock);
  Assert(!SlotStarting, UnitName, 407);
  SlotStarting = true;
  struct TStartingGuard {
    ~TStartingGuard() { SlotStarting = false; }
  } StartingGuard;

  if (FOnQueryStop && FOnQueryStop())
    return;
  const int Pid = GetCurrentProcessId();
  // Closed, and its name removed, when Open ends in whatever way.
  std::unique_ptr<TNamedSemaphore> StartEvent = TNamedSemaphore::Create(GetStartEventName(Pid));
  const std::string ReplyFileName = GetReplyFileName(Pid);
  RemoveFile(ReplyFileName);
  FSecret.clear();

  StartSlot(std::to_string(Pid));

  uint32_t Elapsed = 0;
  bool TimedOut = false;
  while (!StartEvent->Wait(FSettings.StartStepMs)) {
    // A caller that is stopping waits no longer for a slot: it stays closed.
    if (FOnQueryStop && FOnQueryStop())
      return;
    // A helper that ended before it signalled will never signal.
    if (FProcess && !FProcess->Running() && !StartEvent->Wait(0))
      throw EOrvaneSlotCannotStart(Format(
          "Connection error: Cannot run slot (it ended at once with exit code %d)", FProcess->ExitCode()));
    Elapsed += FSettings.StartStepMs;
    if (Elapsed > FSettings.StartTimeoutMs) {
      TimedOut = true;
      break;
    }
  }
  if (TimedOut || !IsExistingFile(ReplyFileName))
    throw EOrvaneSlotException(std::string("Connection error: Cannot run slot") +
                               (TimedOut ? " (timed out)" : ""));

  std::string Text;
  try {
    Text = SplitSlotReplyFile(LoadStringFromFile(ReplyFileName), FSecret);
  } catch (...) {
    RemoveFile(ReplyFileName);
    throw;
  }
  RemoveFile(ReplyFileName);

  if (StartsText("ERROR", Text)) {
    std::string Reason = Text;
    const size_t At = Reason.find("ERROR");
    if (At != std::string::npos)
      Reason.erase(At, 5);
    throw EOrvaneSlotCannotStart("Connection error: Slot is closed - " + Reason);
  }
  FPort = StrToIntDef(Text, -1);
  if (FPort == -1)
    throw EOrvaneSlotException("Connection error: Error port number");

  DropPingConnection();
  FPingConnectionOwner = CreateConnection();
  FPingConnection.SetComponent(FPingConnectionOwner.get());
  SendOptions();
}

void TOrvaneSlotDriver::StartSlot(const std::string& Parameters) {
  if (FSettings.Execute) {
    FSettings.Execute(FSlotPath, Parameters);
    return;
  }
  // A slot of an earlier start that is still there ends here.
  FProcess.reset();
  // The helper takes script and options files only from this folder.
  std::string FilesFolder = GetTempFolder();
  if (FilesFolder.size() > 1 && FilesFolder.back() == '/')
    FilesFolder.pop_back();
  FProcess = ExecuteFile(FSlotPath, Parameters, {std::string(SlotFilesFolderVariable) + "=" + FilesFolder});
}

void TOrvaneSlotDriver::Close() {
  struct TDropGuard {
    TOrvaneSlotDriver& Driver;
    ~TDropGuard() { Driver.DropPingConnection(); }
  } DropGuard{*this};
  if (!Connected())
    return;
  std::unique_ptr<TSlotConnection> Connection = CreateConnection();
  Connection->SendLine("close");
  Connection->ExpectReply(200);
  DropPingConnection();
  // The slot ends by itself after its reply; give it a moment before the
  // process is collected (or ended, when it lingers).
  if (FProcess) {
    FProcess->WaitForExit(5000);
    FProcess.reset();
  }
}

bool TOrvaneSlotDriver::Connected() {
  TSlotConnection* Ping = PingConnectionObject();
  if (!Ping)
    return false;
  try {
    return Ping->Connected();
  } catch (const std::exception&) {
    return false;
  }
}

void TOrvaneSlotDriver::CheckConnected() {
  if (!Connected())
    throw EOrvaneSlotException("Not connected");
}

void TOrvaneSlotDriver::Navigate(const std::string& Address, const std::string& SecondAddress) {
  CheckConnected();
  Log("Navigate: " + Address);
  std::unique_ptr<TSlotConnection> Connection = CreateConnection();
  std::string Line = "navigate " + QuoteSlotValue(Address);
  if (!SecondAddress.empty())
    Line += " " + QuoteSlotValue(SecondAddress);
  Connection->SendLine(Line);
  Connection->ExpectReply(200);
  SkipReplyData(Connection.get());
}

std::string TOrvaneSlotDriver::GetFunctionResult(const std::string& FunctionName, const std::string& Script,
                                                 const std::string& Arguments) {
  CheckConnected();
  std::unique_ptr<TSlotConnection> Connection = CreateConnection();
  const TFileRemover ScriptFile(MakeTempFileName("inj"));
  const std::string Call = Arguments.empty() ? FunctionName : FunctionName + "(" + Arguments + ")";
  SaveStringToFile(ScriptFile.FileName(), Script);
  Connection->SendLine("get_function_result " + QuoteSlotValue(Call) + " " +
                       QuoteSlotValue(ScriptFile.FileName()));
  // A result file the slot wrote for this command goes, also on an error.
  const TFileRemover ResultFile(ResultFileFor(ScriptFile.FileName()));
  Connection->ExpectReply(200);
  return ReadReplyText(Connection.get(), ResultFile.FileName());
}

void TOrvaneSlotDriver::SendOptions() {
  CheckConnected();
  std::unique_ptr<TSlotConnection> Connection = CreateConnection();
  const TFileRemover OptionsFile(MakeTempFileName("cfg"));
  SaveStringToFile(OptionsFile.FileName(), SaveToXMLString(*FOptions, "slot_options"));
  Connection->SendLine("set_options " + QuoteSlotValue(OptionsFile.FileName()));
  Connection->ExpectReply(200);
  SkipReplyData(Connection.get());
}

void TOrvaneSlotDriver::OptionsChanged(const std::shared_ptr<IEvent>&) {
  if (Connected())
    SendOptions();
}

void TOrvaneSlotDriver::Log(const std::string& Text) {
  if (FOnLog)
    FOnLog(Text);
}

std::unique_ptr<TSlotConnection> TOrvaneSlotDriver::CreateConnection() {
  auto Connection = std::make_unique<TSlotConnection>(static_cast<uint16_t>(FPort & 0xFFFF), FSecret);
  Connection->ExpectReply(200);
  return Connection;
}

TSlotConnection* TOrvaneSlotDriver::PingConnectionObject() const {
  // Only ping connections are ever linked.
  return static_cast<TSlotConnection*>(FPingConnection.Component());
}

// The link empties itself as the connection goes.
void TOrvaneSlotDriver::DropPingConnection() { FPingConnectionOwner.reset(); }
