/*
 * Implements the slot test helpers: a loopback HTTP server that counts requests and can stall
 * part-way through a reply, a line-based client for the slot's command connection, and the
 * parent's side of starting the real helper. TSlotProcess creates the start event and clears the
 * reply file before it spawns the helper, then waits for the event and reads the port and secret
 * from the file. TSlotTestClient connects to that endpoint and sends the secret first.
 * TLoopbackPageServer shares FStopping between its listener and its answer threads; its destructor
 * joins the listener before the answer threads.
 */
#include "SlotTestSupport.h"

#include <sys/stat.h>

#include <filesystem>

#include "uFileUtils.h"
#include "uHeadlessBrowser.h"
#include "uOSUtils.h"
#include "uSlotDriver.h"
#include "uSlotHandshake.h"
#include "uSlotProtocol.h"

namespace {

// Generous: sanitizer builds start the browser slowly.
constexpr uint32_t StartWaitMs = 90000;
constexpr int ReadTimeoutMs = 90000;

}  // namespace

TTestFolder::TTestFolder() : FPath(MakePrivateTempFolder("slot-test")) {}

TTestFolder::~TTestFolder() {
  std::error_code Ignored;
  std::filesystem::remove_all(FPath, Ignored);
}

std::string TTestFolder::Write(const std::string& Name, const std::string& Text) const {
  const std::string FileName = FPath + "/" + Name;
  SaveStringToFile(FileName, Text);
  return FileName;
}

TLoopbackPageServer::TLoopbackPageServer(TPages Pages)
    : FPages(std::move(Pages)), FListenThread([this] { Listen(); }) {}

// Setting FStopping first lets the listener loop and every Answer wait loop return, including one
// serving a hanging page, so the joins can finish.
TLoopbackPageServer::~TLoopbackPageServer() {
  FStopping.store(true);
  FListenThread.join();
  // No new answer threads start once the listener has stopped.
  for (std::thread& Thread : FAnswerThreads)
    Thread.join();
}

std::string TLoopbackPageServer::Url(const std::string& Path) const {
  return "http://127.0.0.1:" + std::to_string(FListener.Port()) + Path;
}

int TLoopbackPageServer::RequestCount(const std::string& Path) const {
  std::lock_guard Lock(FLock);
  const auto Found = FRequests.find(Path);
  return Found == FRequests.end() ? 0 : Found->second;
}

std::string TLoopbackPageServer::LastReferrer(const std::string& Path) const {
  std::lock_guard Lock(FLock);
  const auto Found = FReferrers.find(Path);
  return Found == FReferrers.end() ? std::string() : Found->second;
}

void TLoopbackPageServer::Listen() {
  while (!FStopping.load()) {
    if (WaitForReadable({FListener.Handle()}, 50).empty())
      continue;
    // Keeps accepting until Accept yields an invalid socket, so several connections queued behind
    // one readiness wake-up are all taken.
    for (TSocket Connection = FListener.Accept(); Connection.Valid(); Connection = FListener.Accept()) {
      // The thread list is only touched here and after this thread ended.
      FAnswerThreads.emplace_back([this, Served = std::move(Connection)]() mutable {
        try {
          Answer(Served);
        } catch (const std::exception&) {
          // The browser may drop a connection at any time.
        }
      });
    }
  }
}

void TLoopbackPageServer::Answer(TSocket& Connection) {
  std::string Request;
  char Buffer[4096];
  const uint32_t Start = GetTickCount();
  // Reads until the blank line that ends the headers, or until 64 KiB have arrived; any body is
  // not read. It gives up without replying after 10 seconds or when the server stops.
  while (Request.find("\r\n\r\n") == std::string::npos && Request.size() < 65536) {
    if (FStopping.load() || GetTickCount() - Start > 10000)
      return;
    if (!Connection.WaitReadable(50))
      continue;
    const ssize_t Count = Connection.ReceiveSome(Buffer, sizeof Buffer);
    if (Count == 0)
      return;
    if (Count > 0)
      Request.append(Buffer, static_cast<size_t>(Count));
  }
  // Takes the request target between the first two spaces, e.g. "GET /list.html HTTP/1.1" gives
  // "/list.html"; a request without two spaces is neither counted nor answered.
  const size_t PathStart = Request.find(' ');
  const size_t PathEnd = Request.find(' ', PathStart + 1);
  if (PathStart == std::string::npos || PathEnd == std::string::npos)
    return;
  const std::string Path = Request.substr(PathStart + 1, PathEnd - PathStart - 1);
  std::string Referrer;
  // 11 is the length of "\r\nReferer: ". A request without that header records an empty referrer,
  // overwriting the previous one for that path.
  if (const size_t Header = Request.find("\r\nReferer: "); Header != std::string::npos)
    Referrer = Request.substr(Header + 11, Request.find("\r\n", Header + 11) - Header - 11);
  {
    std::lock_guard Lock(FLock);
    ++FRequests[Path];
    FReferrers[Path] = Referrer;
  }

  const auto Found = FPages.find(Path);
  std::string Response;
  if (Found == FPages.end()) {
    Response =
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: "
        "close\r\n\r\nNot found";
  } else {
    const TPage& Page = Found->second;
    Response = "HTTP/1.1 200 OK\r\nContent-Type: " + Page.ContentType +
               "\r\nContent-Length: " + std::to_string(Page.Body.size()) + "\r\nConnection: close\r\n\r\n" +
               Page.Body;
    if (Page.HangAfter >= 0) {
      // Cuts the response at HangAfter bytes into Body. For example, a 100-byte Body with
      // HangAfter 10 keeps the headers and the first 10 body bytes while Content-Length still says
      // 100.
      Response =
          Page.HangAfter == 0
              ? std::string()
              : Response.substr(0, Response.size() - Page.Body.size() + static_cast<size_t>(Page.HangAfter));
      Connection.Send(Response, 10000);
      while (!FStopping.load())
        SleepMs(20);
      return;
    }
  }
  Connection.Send(Response, 10000);
  // Shutting down the send side marks the end of the reply; the loop below then waits up to 5
  // seconds for the browser to send something or close.
  Connection.ShutdownSend();
  // Let the browser read everything before the socket closes.
  const uint32_t Linger = GetTickCount();
  while (!FStopping.load() && GetTickCount() - Linger < 5000 && !Connection.WaitReadable(50)) {
  }
}

TSlotTestClient::TSlotTestClient(const TSlotEndpoint& Slot)
    : FConnection(TSocket::Connect("127.0.0.1", Slot.Port, 10000)) {
  SendRaw(Slot.Secret + "\r\n");
  FGreeting = ReadReply();
}

TSlotReply TSlotTestClient::Command(const std::string& Line) {
  SendRaw(Line + "\r\n");
  return ReadReply();
}

void TSlotTestClient::SendRaw(const std::string& Text) {
  if (!FConnection.Send(Text, 10000))
    throw Exception("The slot takes nothing");
}

std::string TSlotTestClient::ReadLine() {
  const uint32_t Start = GetTickCount();
  for (;;) {
    // FInput keeps any bytes received past the returned line, so a second line that arrived in the
    // same read is returned next without waiting.
    if (const size_t End = FInput.find("\r\n"); End != std::string::npos) {
      std::string Line = FInput.substr(0, End);
      FInput.erase(0, End + 2);
      return Line;
    }
    if (GetTickCount() - Start > static_cast<uint32_t>(ReadTimeoutMs))
      throw Exception("The slot sent no line in time");
    if (!FConnection.WaitReadable(100))
      continue;
    char Buffer[65536];
    const ssize_t Count = FConnection.ReceiveSome(Buffer, sizeof Buffer);
    if (Count == 0)
      throw Exception("The slot closed the connection");
    if (Count > 0)
      FInput.append(Buffer, static_cast<size_t>(Count));
  }
}

TSlotReply TSlotTestClient::ReadReply() {
  // RFC 959: "ddd-text" lines continue the reply, "ddd text" ends it.
  for (;;) {
    const std::string Line = ReadLine();
    if (Line.size() < 3)
      throw Exception("Malformed reply: " + Line);
    // Continuation lines are dropped and only the final line's code and text are returned: "200
    // ok" gives 200 and "ok", while "200" alone gives 200 and empty text.
    if (Line.size() > 3 && Line[3] == '-')
      continue;
    TSlotReply Reply;
    Reply.Code = StrToInt(Line.substr(0, 3));
    Reply.Text = Line.size() > 4 ? Line.substr(4) : std::string();
    return Reply;
  }
}

std::string TSlotTestClient::ReadDataBlock() {
  return ReadSlotDataBlock([this] { return ReadLine(); });
}

bool TSlotTestClient::ClosedByPeer(int TimeoutMs) {
  const uint32_t Start = GetTickCount();
  char Buffer[4096];
  while (GetTickCount() - Start < static_cast<uint32_t>(TimeoutMs)) {
    if (!FConnection.WaitReadable(100))
      continue;
    // Only an orderly close (zero bytes received) counts; any data received is discarded and the
    // wait goes on.
    if (FConnection.ReceiveSome(Buffer, sizeof Buffer) == 0)
      return true;
  }
  return false;
}

TSlotReply NavigateSlot(const TSlotEndpoint& Slot, const std::string& Address, std::string* Outcome,
                        const std::string& Referrer) {
  TSlotTestClient Client(Slot);
  std::string Line = "navigate " + QuoteSlotArgument(Address);
  if (!Referrer.empty())
    Line += " " + QuoteSlotArgument(Referrer);
  const TSlotReply Reply = Client.Command(Line);
  // Only a 200 reply is followed by a data block here; for other codes the function returns
  // without reading one.
  if (Reply.Code == 200) {
    const std::string Block = Client.ReadDataBlock();
    if (Outcome)
      *Outcome = Block;
  }
  return Reply;
}

std::string HexDecode(const std::string& Hex) {
  std::string Bytes;
  // Decodes two hex digits per byte, e.g. "4142" gives "AB"; a trailing odd digit is ignored.
  for (size_t I = 0; I + 1 < Hex.size(); I += 2)
    Bytes += static_cast<char>(std::stoi(Hex.substr(I, 2), nullptr, 16));
  return Bytes;
}

TFunctionResult CallSlotFunction(const TSlotEndpoint& Slot, const TTestFolder& Folder,
                                 const std::string& Call, const std::string& Script) {
  // The static counter gives each call in this process its own script file name: script1.inj,
  // script2.inj and so on.
  static int Counter = 0;
  const std::string ScriptFile = Folder.Write("files/script" + std::to_string(++Counter) + ".inj", Script);
  TSlotTestClient Client(Slot);
  TFunctionResult Result;
  Result.Reply =
      Client.Command("get_function_result " + QuoteSlotArgument(Call) + " " + QuoteSlotArgument(ScriptFile));
  // The script file is removed as soon as the reply arrives, before any data block is read.
  RemoveFile(ScriptFile);
  if (Result.Reply.Code != 200)
    return Result;
  Result.Text = HexDecode(Trim(Client.ReadDataBlock()));
  const std::string Marker = "{FILE_RESPONSE}";
  // rfind at position 0 tests for the prefix: a result that starts with the marker names a file,
  // and that file's contents become the result.
  if (Result.Text.rfind(Marker, 0) == 0) {
    Result.ResultFile = Result.Text.substr(Marker.size());
    Result.Text = LoadStringFromFile(Result.ResultFile);
    // LoadStringFromFile ends every line with CR LF; the texts compared in
    // the tests are single lines.
    Result.Text = Trim(Result.Text);
    RemoveFile(Result.ResultFile);
  }
  return Result;
}

std::string LoopbackOnlyBrowserArguments() {
  return "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1\n"
         "--proxy-server=http://127.0.0.1:9\n";
}

std::string SlotExecutable() { return ORVANE_SLOT_EXECUTABLE; }

std::string SlotParentStub() { return SLOT_PARENT_STUB; }

std::string RunAsAnotherUser(const std::vector<std::string>& Arguments, const std::string& OutputFile) {
  TSpawnOptions Options;
  // setpriv switches to uid and gid 65534 and drops supplementary groups before running the probe,
  // so the probe's reads and its connection are checked as that user.
  Options.Arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", SLOT_PEER_PROBE};
  Options.Arguments.insert(Options.Arguments.end(), Arguments.begin(), Arguments.end());
  Options.OutputFile = OutputFile;
  TChildProcess Probe("setpriv", Options);
  if (!Probe.WaitForExit(60000))
    throw Exception("slot_peer_probe did not end");
  return IsExistingFile(OutputFile) ? LoadStringFromFile(OutputFile) : std::string();
}

TPrivateFolders::TPrivateFolders(const TTestFolder& Folder) {
  // This process makes its own temporary folder once, at its first use: made
  // now, it stays under the real TMPDIR and outlives the test's folder.
  GetTempFolder();
  std::filesystem::create_directories(Folder.Path() + "/data");
  std::filesystem::create_directories(Folder.Path() + "/tmp");
  std::filesystem::create_directories(Folder.Path() + "/files");
  FEnvironment.Set("XDG_DATA_HOME", Folder.Path() + "/data")
      .Set("TMPDIR", Folder.Path() + "/tmp")
      .Set(SlotFilesFolderVariable, Folder.Path() + "/files");
}

TSlotProcess::TSlotProcess(std::vector<std::string> Environment) {
  const int Pid = GetCurrentProcessId();
  // Creates the event and removes any old reply file before spawning, so a file left by an earlier
  // start is not read as this helper's reply.
  const std::unique_ptr<TNamedSemaphore> Event = TNamedSemaphore::Create(GetStartEventName(Pid));
  const std::string ReplyFile = GetReplyFileName(Pid);
  RemoveFile(ReplyFile);
  TSpawnOptions Options;
  Options.Arguments = {std::to_string(Pid)};
  Options.Environment = {"ORVANE_SLOT_BROWSER_ARGS=" + LoopbackOnlyBrowserArguments()};
  Options.Environment.insert(Options.Environment.end(), Environment.begin(), Environment.end());
  FProcess = std::make_unique<TChildProcess>(SlotExecutable(), Options);
  if (!Event->Wait(StartWaitMs))
    throw Exception("The slot did not signal its start");
  // Keeps only the permission bits of the reply file (07777, which includes setuid, setgid and
  // sticky), and only if the file exists.
  if (struct stat Info{}; ::stat(ReplyFile.c_str(), &Info) == 0)
    FReplyFileMode = Info.st_mode & 07777;
  if (IsExistingFile(ReplyFile))
    FReply = SplitSlotReplyFile(LoadStringFromFile(ReplyFile), FSecret);
  RemoveFile(ReplyFile);
}

TSlotProcess::~TSlotProcess() {
  FProcess->Terminate();
  // A helper still running after 30 seconds adds a test failure instead of throwing from the
  // destructor.
  if (!FProcess->WaitForExit(30000))
    ADD_FAILURE() << "The slot did not end after SIGTERM";
}

TSlotEndpoint TSlotProcess::Endpoint() const {
  int Port = 0;
  try {
    // A reply that is not a number leaves Port at 0; the expectation below then fails, but an
    // endpoint is still returned.
    Port = StrToInt(FReply);
  } catch (const EConvertError&) {
  }
  EXPECT_GT(Port, 0) << "reply file: " << FReply;
  return {static_cast<uint16_t>(Port), FSecret};
}

std::vector<int> WaitUntilEnded(const std::vector<int>& Pids, uint32_t TimeoutMs) {
  const uint32_t Start = GetTickCount();
  for (;;) {
    std::vector<int> Running;
    for (const int Pid : Pids)
      if (IsProcessRunning(Pid))
        Running.push_back(Pid);
    if (Running.empty() || GetTickCount() - Start > TimeoutMs)
      return Running;
    SleepMs(100);
  }
}
