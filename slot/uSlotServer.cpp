#include "uSlotServer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <utility>

#include "uDevToolsClient.h"
#include "uFileIO.h"
#include "uFileUtils.h"
#include "uOSError.h"
#include "uOSUtils.h"
#include "uSlotHandshake.h"
#include "uSlotProtocol.h"

namespace {

// Longest command line taken; a longer one is refused and its connection
// dropped.
constexpr size_t MaxLineLength = 65536;
constexpr size_t MaxScriptSize = 16u << 20;
constexpr size_t MaxOptionsSize = 64u << 10;
// A client that takes no reply data for this long is dropped.
constexpr int SendTimeoutMs = 30000;
// At most this many greeted connections are kept; more are closed at once.
constexpr size_t MaxClients = 64;
// Connections that have not shown the secret yet. When there are this many,
// the oldest makes room for a new one, so that idle peers cannot keep the
// program's own connections out; each goes at its first-line deadline anyway.
constexpr size_t MaxWaitingClients = 256;
// The secret's line is short; a longer first line is no secret.
constexpr size_t MaxSecretLineLength = 256;
// Connections taken per turn of the door, so that the clients already there
// are read in between.
constexpr int AcceptBatch = 64;
// How long the door stops accepting when the process is out of descriptors
// and no waiting client can make room.
constexpr uint32_t AcceptPauseMs = 100;

const char* const Greeting = "Orvane slot ready";

// The file's bytes, up to Limit; raises EInOutError naming it as Name when
// it cannot be read or is longer. The message never holds the file's content.
std::string ReadWholeFile(const std::string& FileName, size_t Limit, const std::string& Name) {
  std::string Text;
  const int Error = ReadFileBytes(FileName, Text, Limit);
  if (Error == EFBIG)
    throw EInOutError("The file " + Name + " is too large");
  if (Error != 0)
    throw EInOutError("Cannot read the file " + Name);
  return Text;
}

std::string FirstLine(const std::string& Text) { return Text.substr(0, Text.find_first_of("\r\n")); }

// Sends Text; false when the client is gone or takes nothing for too long.
bool SendTo(TSocket& Connection, const std::string& Text) {
  try {
    return Connection.Send(Text, SendTimeoutMs);
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

struct TSlotServer::TClient {
  TSocket Connection;
  std::string Input;
  uint32_t AcceptTick = 0;
};

TSlotServer::TSlotServer(TListeningSocket& Listener, ISlotBrowser& Browser, TSlotAccess Access,
                         std::string WorkFolder, std::vector<int> WakeFds, TStopQuery Stop)
    : FListener(Listener),
      FBrowser(Browser),
      FAccess(std::move(Access)),
      FWorkFolder(std::move(WorkFolder)),
      FWakeFds(std::move(WakeFds)),
      FStop(std::move(Stop)) {}

TSlotServer::~TSlotServer() = default;

TSlotEnd TSlotServer::Run() {
  TPipe Arrived = MakePipe();
  SetNonBlocking(Arrived.ReadEnd.Get());
  SetNonBlocking(Arrived.WriteEnd.Get());
  TPipe Ending = MakePipe();
  std::thread Door([this, &Ending, &Arrived] { RunDoor(Ending.ReadEnd.Get(), Arrived.WriteEnd.Get()); });
  // However serving ends, the door ends first, then every connection is closed.
  struct TEndServing {
    TSlotServer& Server;
    TPipe& Ending;
    std::thread& Door;
    ~TEndServing() {
      Ending.WriteEnd.Close();
      Door.join();
      Server.FClients.clear();
      Server.FArrivals.clear();
    }
  } EndServing{*this, Ending, Door};

  for (;;) {
    if (FStop && FStop())
      return TSlotEnd::Stopped;
    if (!FBrowser.Alive())
      return TSlotEnd::BrowserEnded;
    std::vector<int> Fds{Arrived.ReadEnd.Get(), FBrowser.EventFd()};
    Fds.insert(Fds.end(), FWakeFds.begin(), FWakeFds.end());
    const size_t FirstClient = Fds.size();
    for (const auto& Client : FClients)
      Fds.push_back(Client->Connection.Handle());
    // The limit only matters where an end cannot be waited for on a
    // descriptor.
    const std::vector<size_t> Ready = WaitForReadable(Fds, 500);

    std::vector<bool> Drop(FClients.size(), false);
    for (const size_t Index : Ready) {
      if (Index == 1) {
        FBrowser.Pump();
      } else if (Index >= FirstClient) {
        TClient& Client = *FClients[Index - FirstClient];
        Drop[Index - FirstClient] = !ReadClient(Client, 2 * MaxLineLength) || !AnswerLines(Client);
        if (FClosing)
          return TSlotEnd::Closed;
        if (FBrowserBroken)
          return TSlotEnd::BrowserFailed;
      }
    }
    for (size_t I = Drop.size(); I-- > 0;)
      if (Drop[I])
        FClients.erase(FClients.begin() + static_cast<std::ptrdiff_t>(I));
    // New clients join after the old ones are served, so indexes stay.
    if (!Ready.empty() && Ready.front() == 0) {
      char Signals[64];
      while (ReadSome(Arrived.ReadEnd.Get(), Signals, sizeof Signals) > 0) {
      }
      if (!TakeArrivals())
        return FClosing ? TSlotEnd::Closed : TSlotEnd::BrowserFailed;
    }
  }
}

bool TSlotServer::TakeArrivals() {
  std::vector<std::unique_ptr<TClient>> Arrivals;
  {
    const std::lock_guard<std::mutex> Lock(FArrivalsLock);
    if (FDoorFailure)
      std::rethrow_exception(std::exchange(FDoorFailure, nullptr));
    Arrivals.swap(FArrivals);
  }
  for (auto& Client : Arrivals) {
    if (FClients.size() >= MaxClients || !SendTo(Client->Connection, FormatSlotReply(200, Greeting)))
      continue;
    FClients.push_back(std::move(Client));
    // What came with the secret is answered now: no more may come.
    if (!AnswerLines(*FClients.back()))
      FClients.pop_back();
    if (FClosing || FBrowserBroken)
      return false;
  }
  return true;
}

bool TSlotServer::ReadClient(TClient& Client, size_t Limit) {
  char Buffer[65536];
  for (;;) {
    ssize_t Count;
    try {
      Count = Client.Connection.ReceiveSome(Buffer, sizeof Buffer);
    } catch (const Exception&) {
      return false;
    }
    if (Count == 0)
      return false;
    if (Count < 0)
      return true;
    Client.Input.append(Buffer, static_cast<size_t>(Count));
    if (Client.Input.size() > Limit)
      return true;
  }
}

bool TSlotServer::AnswerLines(TClient& Client) {
  size_t LineEnd;
  while ((LineEnd = Client.Input.find('\n')) != std::string::npos) {
    std::string Line = Client.Input.substr(0, LineEnd);
    Client.Input.erase(0, LineEnd + 1);
    if (!Line.empty() && Line.back() == '\r')
      Line.pop_back();
    if (Line.size() > MaxLineLength) {
      SendTo(Client.Connection, FormatSlotReply(500, "Line too long"));
      return false;
    }
    if (!SendTo(Client.Connection, Execute(Line)))
      return false;
    if (FClosing || FBrowserBroken)
      return false;
  }
  if (Client.Input.size() > MaxLineLength) {
    SendTo(Client.Connection, FormatSlotReply(500, "Line too long"));
    return false;
  }
  return true;
}

void TSlotServer::RunDoor(int Ending, int Arrived) {
  // The door's own: only clients that showed the secret leave it.
  std::vector<std::unique_ptr<TClient>> Waiting;
  uint32_t PausedAt = 0;
  bool Paused = false;
  try {
    for (;;) {
      // Late clients go; the wait lasts until the next one is late.
      const uint32_t Now = GetTickCount();
      const auto Timeout = static_cast<uint32_t>(FAccess.FirstLineTimeoutMs);
      int WaitMs = -1;
      std::erase_if(Waiting, [&](const auto& Client) {
        const uint32_t Waited = Now - Client->AcceptTick;
        if (Waited >= Timeout)
          return true;
        const int Left = static_cast<int>(Timeout - Waited);
        WaitMs = WaitMs < 0 ? Left : std::min(WaitMs, Left);
        return false;
      });
      if (Paused && Now - PausedAt >= AcceptPauseMs)
        Paused = false;
      if (Paused) {
        const int Left = static_cast<int>(AcceptPauseMs - (Now - PausedAt));
        WaitMs = WaitMs < 0 ? Left : std::min(WaitMs, Left);
      }
      std::vector<int> Fds{Paused ? -1 : FListener.Handle(), Ending};
      for (const auto& Client : Waiting)
        Fds.push_back(Client->Connection.Handle());
      const std::vector<size_t> Ready = WaitForReadable(Fds, WaitMs);

      std::vector<bool> Leave(Waiting.size(), false);
      bool Accepting = false;
      for (const size_t Index : Ready) {
        if (Index == 0) {
          Accepting = true;
          continue;
        }
        if (Index == 1)
          return;
        TClient& Client = *Waiting[Index - 2];
        bool Shown = false;
        Leave[Index - 2] = !CheckSecret(Client, Shown) || Shown;
        if (Shown) {
          const std::lock_guard<std::mutex> Lock(FArrivalsLock);
          FArrivals.push_back(std::move(Waiting[Index - 2]));
        }
      }
      bool Handed = false;
      for (size_t I = Leave.size(); I-- > 0;)
        if (Leave[I]) {
          Handed = Handed || !Waiting[I];
          Waiting.erase(Waiting.begin() + static_cast<std::ptrdiff_t>(I));
        }
      if (Handed) {
        const char Signal = 1;
        [[maybe_unused]] const ssize_t Written = ::write(Arrived, &Signal, 1);
      }
      if (Accepting) {
        try {
          AcceptClients(Waiting);
        } catch (const EOSError&) {
          // Out of descriptors with no waiting client to give up: the
          // listener rests a moment instead of waking the door again and
          // again.
          Paused = true;
          PausedAt = GetTickCount();
        }
      }
    }
  } catch (...) {
    {
      const std::lock_guard<std::mutex> Lock(FArrivalsLock);
      FDoorFailure = std::current_exception();
    }
    const char Signal = 1;
    [[maybe_unused]] const ssize_t Written = ::write(Arrived, &Signal, 1);
  }
}

void TSlotServer::AcceptClients(std::vector<std::unique_ptr<TClient>>& Waiting) {
  for (int Taken = 0; Taken < AcceptBatch; ++Taken) {
    TSocket Connection;
    try {
      Connection = FListener.Accept();
    } catch (const EOSError& Error) {
      if ((Error.ErrorCode() != EMFILE && Error.ErrorCode() != ENFILE) || Waiting.empty())
        throw;
      // Out of descriptors: the oldest waiting client makes room.
      Waiting.erase(Waiting.begin());
      continue;
    }
    if (!Connection.Valid())
      return;
    // Clients wait in the order they came: the first is the oldest.
    if (Waiting.size() >= MaxWaitingClients)
      Waiting.erase(Waiting.begin());
    auto Client = std::make_unique<TClient>();
    Client->Connection = std::move(Connection);
    Client->AcceptTick = GetTickCount();
    Waiting.push_back(std::move(Client));
  }
}

bool TSlotServer::CheckSecret(TClient& Client, bool& Shown) {
  if (!ReadClient(Client, MaxSecretLineLength))
    return false;
  const size_t End = Client.Input.find('\n');
  if (End == std::string::npos)
    return Client.Input.size() <= MaxSecretLineLength;
  if (End > MaxSecretLineLength)
    return false;
  std::string Line = Client.Input.substr(0, End);
  Client.Input.erase(0, End + 1);
  if (!Line.empty() && Line.back() == '\r')
    Line.pop_back();
  Shown = SlotSecretsMatch(FAccess.Secret, Line);
  return Shown;
}

std::string TSlotServer::Execute(const std::string& Line) {
  std::string Answer;
  try {
    const TSlotCommand Command = ParseSlotCommand(Line);
    if (Command.Name == "navigate")
      Answer = Navigate(Command.Arguments);
    else if (Command.Name == "get_function_result")
      Answer = GetFunctionResult(Command.Arguments);
    else if (Command.Name == "set_options")
      Answer = SetOptions(Command.Arguments);
    else if (Command.Name == "close" && Command.Arguments.empty()) {
      FClosing = true;
      Answer = FormatSlotReply(200, "Closing");
    } else if (Command.Name == "close")
      Answer = FormatSlotReply(501, "Syntax error in parameters or arguments");
    else
      Answer = FormatSlotReply(500, "Syntax error, command unrecognized");
  } catch (const ESlotCommandError& Error) {
    Answer = FormatSlotReply(500, "Syntax error: " + Error.Message());
  } catch (const EBrowserInterrupted&) {
    throw;
  } catch (const EBrowserError& Error) {
    // The browser cannot go on: the slot ends after this reply, and the
    // program starts a new one.
    FBrowserBroken = true;
    Answer = FormatSlotReply(451, "Browser failure: " + Error.Message());
  } catch (const EDevToolsError& Error) {
    Answer = FormatSlotReply(501, "Refused by the browser: " + Error.Message());
  } catch (const EScriptError& Error) {
    Answer = FormatSlotReply(451, Error.Message());
  } catch (const EInOutError& Error) {
    Answer = FormatSlotReply(550, Error.Message());
  } catch (const ESlotSettingsError& Error) {
    Answer = FormatSlotReply(501, "Bad options: " + Error.Message());
  } catch (const Exception& Error) {
    Answer = FormatSlotReply(451, Error.Message());
  }
  LogCommand(Line, Answer);
  return Answer;
}

std::string TSlotServer::Navigate(const std::vector<std::string>& Arguments) {
  if (Arguments.empty() || Arguments.size() > 2)
    return FormatSlotReply(501, "Syntax error in parameters or arguments");
  const std::string& Address = Arguments[0];
  if (!IsPageAddress(Address))
    return FormatSlotReply(501, "Only http and https addresses are loaded");
  // The second address is sent as the referrer, when it is a page address.
  const std::string Referrer =
      Arguments.size() > 1 && IsPageAddress(Arguments[1]) ? Arguments[1] : std::string();
  const std::string Outcome = FBrowser.Navigate(Address, Referrer, FSettings.CompletelyDownload);
  return FormatSlotReply(200, "Page ready") + FormatDataBlock(Outcome);
}

std::string TSlotServer::GetFunctionResult(const std::vector<std::string>& Arguments) {
  if (Arguments.size() != 2)
    return FormatSlotReply(501, "Syntax error in parameters or arguments");
  const std::string Script = ReadCommandFile(Arguments[1], MaxScriptSize);
  const std::string Result = FBrowser.CallFunction(Script, Arguments[0]);
  // A result that begins with the file marker would read as a file reply:
  // page text must never name a file, so such a result always goes in one.
  if (Result.size() <= InlineResultLimit && !BeginsWithFileResponseMarker(Result))
    return FormatSlotReply(200, "Function result") + FormatDataBlock(HexEncode(Result));
  // Beside the script, in the folder of the program that sent it: the only
  // place it takes a result file from.
  const std::string FileName = Arguments[1] + ".result";
  SaveStringToFile(FileName, Result);
  return FormatSlotReply(200, "Function result in a file") +
         FormatDataBlock(HexEncode(FileResponseMarker + FileName));
}

std::string TSlotServer::SetOptions(const std::vector<std::string>& Arguments) {
  if (Arguments.size() != 1)
    return FormatSlotReply(501, "Syntax error in parameters or arguments");
  TSlotSettings Settings = ReadSlotSettings(ReadCommandFile(Arguments[0], MaxOptionsSize));
  // A log is kept only in the slots folder; a relative name is taken from it.
  if (!Settings.LogFileName.empty()) {
    ForcePrivateFolder(GetSlotsFolder());
    if (Settings.LogFileName.front() != '/')
      Settings.LogFileName = GetSlotsFolder() + Settings.LogFileName;
    if (!IsInsideFolder(Settings.LogFileName, GetSlotsFolder()))
      throw EInOutError("A log file is kept only in the slots folder");
  }
  if (!Settings.LogFileName.empty() && Settings.LogFileName != FSettings.LogFileName)
    // Fails with EInOutError now rather than silently on every command.
    AppendLineToFile(Settings.LogFileName,
                     FormatLogEntry(Format("Slot %d logs its commands here", GetCurrentProcessId())));
  FSettings = Settings;
  return FormatSlotReply(200, "Options set") +
         FormatDataBlock(Format("completely_download=%s\r\nlog_file_name=%s",
                                FSettings.CompletelyDownload ? "true" : "false",
                                FSettings.LogFileName.c_str()));
}

std::string TSlotServer::ReadCommandFile(const std::string& FileName, size_t Limit) const {
  if (FAccess.FilesFolder.empty() || !IsInsideFolder(FileName, FAccess.FilesFolder))
    throw EInOutError("Files are taken only from the program's temporary folder");
  // The name that was checked is the one read.
  return ReadWholeFile(ResolvePath(FileName), Limit, FileName);
}

void TSlotServer::LogCommand(const std::string& Line, const std::string& Answer) {
  if (FSettings.LogFileName.empty())
    return;
  try {
    AppendLineToFile(FSettings.LogFileName, FormatLogEntry(Line + " -> " + FirstLine(Answer)));
  } catch (const Exception& Error) {
    std::fprintf(stderr, "orvane_slot: %s\n", Error.Message().c_str());
  }
}
