#include "RealProxyServers.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "LoopbackServers.h"
#include "uFileIO.h"
#include "uLocalNetwork.h"
#include "uOSUtils.h"
#include "uProcess.h"

namespace {

// Tries before a start is given up: another process may take the free port
// between our look and the program's bind.
constexpr int StartAttempts = 5;
// How long a started program may take to listen.
constexpr uint32_t ListenWaitMs = 15000;

// Name in PATH, or in the operating system's folders that a normal user's PATH may lack.
std::string FindInstalled(const std::string& Name) {
  const std::string Found = FindExecutable(Name);
  if (!Found.empty())
    return Found;
  for (const char* Folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
    if (::access((Folder + Name).c_str(), X_OK) == 0)
      return Folder + Name;
  return {};
}

std::string ReadText(const std::string& FileName) {
  std::string Text;
  ReadWholeFile(FileName, Text);
  return Text;
}

// Runs a program to its end; false with its output in Error when it fails.
bool RunToEnd(const std::vector<std::string>& CommandLine, const std::string& OutputFile,
              std::string& Error) {
  try {
    TSpawnOptions Options;
    Options.Arguments.assign(CommandLine.begin() + 1, CommandLine.end());
    Options.OutputFile = OutputFile;
    TChildProcess Process(CommandLine[0], Options);
    if (!Process.WaitForExit(60000)) {
      Error = CommandLine[0] + " did not end";
      return false;
    }
    if (Process.ExitCode() != 0) {
      Error = CommandLine[0] + " failed: " + ReadText(OutputFile);
      return false;
    }
    return true;
  } catch (const std::exception& Failure) {
    Error = Failure.what();
    return false;
  }
}

}  // namespace

bool RealProgramsRequired() {
  const char* Value = std::getenv("CI");
  return Value != nullptr && std::string(Value) == "true";
}

TProgramServer::TProgramServer() = default;

TProgramServer::~TProgramServer() {
  if (FProcess) {
    // The program is asked first, so that one with children of its own
    // (danted) can end them; then whatever is left of its group is killed,
    // and the program collected.
    const int Group = FProcess->Pid();
    ::kill(Group, SIGTERM);
    FProcess->WaitForExit(5000);
    FProcess.reset();
    // Children that outlived the program came to this process (Start made
    // it their adopter): collected here, not left to init as zombies.
    for (int Attempt = 0; Attempt < 250; ++Attempt) {
      int Status = 0;
      const pid_t Ended = ::waitpid(-Group, &Status, WNOHANG);
      if (Ended < 0)
        break;
      if (Ended == 0)
        SleepMs(20);
    }
  }
  if (!FFolder.empty()) {
    std::error_code Ignored;
    std::filesystem::remove_all(FFolder, Ignored);
  }
}

std::string TProgramServer::Definition() const { return "127.0.0.1:" + std::to_string(FPort); }

bool TProgramServer::Start(std::string& Error) {
  const std::string Program = FindProgram();
  if (Program.empty()) {
    Error = PackageName() + " is not installed";
    return false;
  }
  if (FFolder.empty())
    FFolder = MakePrivateTempFolder("proxychecker-server");
  // What the program forks is handed to this process, not to init, when the
  // program ends first.
  AdoptOrphanedDescendants();
  for (int Attempt = 1; Attempt <= StartAttempts; ++Attempt) {
    {
      // A port the operating system hands out, given up just before the program takes it.
      const TClosedPort Free;
      FPort = Free.Port();
    }
    const std::vector<std::string> CommandLine = Prepare(FPort, Error);
    if (CommandLine.empty())
      return false;
    TSpawnOptions Options;
    Options.Arguments.assign(CommandLine.begin() + 1, CommandLine.end());
    Options.OutputFile = FFolder + "/output.log";
    // The group takes along whatever the program forks (danted's children).
    Options.NewProcessGroup = true;
    try {
      FProcess = std::make_unique<TChildProcess>(CommandLine[0], Options);
    } catch (const std::exception& Failure) {
      Error = Failure.what();
      return false;
    }
    const uint32_t Begin = GetTickCount();
    while (FProcess->Running() && GetTickCount() - Begin < ListenWaitMs) {
      if (IsLocalPortInUse(FPort) && FProcess->Running())
        return true;
      SleepMs(20);
    }
    if (FProcess->Running()) {
      Error = CommandLine[0] + " does not listen on port " + std::to_string(FPort) + ":\n" + LogText();
      FProcess.reset();
      return false;
    }
    Error = CommandLine[0] + " ended at once (attempt " + std::to_string(Attempt) + "):\n" + LogText();
    FProcess.reset();
  }
  return false;
}

std::string TProgramServer::LogText() const {
  std::vector<std::string> Names;
  std::error_code Failure;
  for (const auto& Entry : std::filesystem::directory_iterator(FFolder, Failure))
    if (Entry.path().extension() == ".log")
      Names.push_back(Entry.path().string());
  std::sort(Names.begin(), Names.end());
  std::string Text;
  for (const std::string& Name : Names)
    Text += "== " + std::filesystem::path(Name).filename().string() + "\n" + ReadText(Name);
  return Text;
}

std::string TTinyproxy::FindProgram() const { return FindInstalled("tinyproxy"); }

std::vector<std::string> TTinyproxy::Prepare(uint16_t Port, std::string&) {
  // No ConnectPort lines: every port may be tunnelled. As root it runs as
  // the current user after a warning; no User or Group is needed.
  const std::string Config = Folder() + "/tinyproxy.conf";
  std::ofstream File(Config);
  File << "Port " << Port << "\n"
       << "Listen 127.0.0.1\n"
       << "Timeout 30\n"
       << "MaxClients 200\n"
       << "Allow 127.0.0.1\n"
       << "LogLevel Info\n";
  if (!FCredentials.Empty())
    File << "BasicAuth " << FCredentials.UserName << " " << FCredentials.Password << "\n";
  for (const std::string& Line : FLines)
    File << Line << "\n";
  File.close();
  return {FindProgram(), "-d", "-c", Config};
}

std::string TMicrosocks::FindProgram() const { return FindInstalled("microsocks"); }

std::vector<std::string> TMicrosocks::Prepare(uint16_t Port, std::string&) {
  std::vector<std::string> CommandLine = {FindProgram(), "-i", "127.0.0.1", "-p", std::to_string(Port)};
  if (!FCredentials.Empty())
    CommandLine.insert(CommandLine.end(), {"-u", FCredentials.UserName, "-P", FCredentials.Password});
  return CommandLine;
}

std::string TDanted::FindProgram() const { return FindInstalled("danted"); }

std::vector<std::string> TDanted::Prepare(uint16_t Port, std::string& Error) {
  const std::string Config = Folder() + "/danted.conf";
  std::ofstream File(Config);
  File << "logoutput: " << Folder() << "/danted.log\n"
       << "internal: 127.0.0.1 port = " << Port << "\n"
       << "external: 127.0.0.1\n"
       << "clientmethod: none\n"
       << "socksmethod: none\n";
  if (IsRunningAsRoot()) {
    // As root it must be told whom to serve as; it opens its log before it
    // becomes that user, who then needs to pass through the private folder.
    const passwd* Nobody = ::getpwnam("nobody");
    if (Nobody == nullptr) {
      Error = "danted needs the user nobody to run as";
      return {};
    }
    File << "user.privileged: root\n"
         << "user.unprivileged: nobody\n";
    ::chmod(Folder().c_str(), 0711);
  }
  File << "client pass {\n"
       << "  from: 127.0.0.0/8 to: 0.0.0.0/0\n"
       << "}\n"
       << "socks pass {\n"
       << "  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
       << "  protocol: tcp\n"
       << "}\n";
  File.close();
  // In the foreground (no -D), with its pid file in the folder, so that a
  // system-wide danted and its /run/danted.pid stay untouched.
  return {FindProgram(), "-f", Config, "-p", Folder() + "/danted.pid", "-N", "1"};
}

std::string TSquid::FindProgram() const { return FindInstalled("squid"); }

std::vector<std::string> TSquid::Prepare(uint16_t Port, std::string& Error) {
  const std::string Config = Folder() + "/squid.conf";
  const std::string Log = Folder() + "/cache.log";
  std::ofstream File(Config);
  File << "http_port 127.0.0.1:" << Port << "\n"
       << "pid_filename " << Folder() << "/squid.pid\n"
       << "cache_log " << Log << "\n"
       << "access_log none\n"
       << "cache deny all\n"
       << "cache_mem 8 MB\n"
       << "coredump_dir " << Folder() << "\n"
       << "visible_hostname localhost\n"
       << "http_access allow localhost\n"
       << "http_access deny all\n"
       << "forwarded_for " << FForwardedFor << "\n"
       << "via " << (FVia ? "on" : "off") << "\n"
       << "shutdown_lifetime 0 seconds\n";
  if (IsRunningAsRoot()) {
    // Squid will not serve as root; the user it serves as writes its log
    // and passes through the private folder.
    const passwd* Nobody = ::getpwnam("nobody");
    if (Nobody == nullptr) {
      Error = "squid needs the user nobody to run as";
      return {};
    }
    File << "cache_effective_user nobody\n";
    std::ofstream{Log};
    if (::chown(Log.c_str(), Nobody->pw_uid, Nobody->pw_gid) != 0) {
      Error = "cannot hand squid's log to nobody";
      return {};
    }
    ::chmod(Folder().c_str(), 0711);
  }
  File.close();
  // In the foreground, with its own pid file, beside any system squid.
  return {FindProgram(), "-N", "-f", Config};
}

std::string TTLSSite::FindProgram() const { return FindInstalled("openssl"); }

std::string TTLSSite::URL() const { return "https://127.0.0.1:" + std::to_string(Port()) + "/page.html"; }

std::string TTLSSite::CertificateFile() const { return Folder() + "/certificate.pem"; }

std::vector<std::string> TTLSSite::Prepare(uint16_t Port, std::string& Error) {
  const std::string Key = Folder() + "/key.pem";
  const std::string Pages = Folder() + "/pages";
  if (!std::filesystem::exists(CertificateFile())) {
    if (!RunToEnd({FindProgram(), "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", Key, "-out",
                   CertificateFile()},
                  Folder() + "/certificate.log", Error))
      return {};
    std::filesystem::create_directory(Pages);
    std::ofstream(Pages + "/page.html", std::ios::binary) << FBody;
  }
  // -WWW serves files from the working folder; without -naccept it serves
  // until it is ended.
  const auto Quoted = [](const std::string& Text) { return "'" + Text + "'"; };
  return {"/bin/sh", "-c",
          "cd " + Quoted(Pages) + " && exec " + Quoted(FindProgram()) +
              " s_server -accept 127.0.0.1:" + std::to_string(Port) + " -cert " + Quoted(CertificateFile()) +
              " -key " + Quoted(Key) + " -WWW"};
}
