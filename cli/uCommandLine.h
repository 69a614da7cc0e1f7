#pragma once

// The command-line front end's options.

#include <string>
#include <vector>

enum class TCliMode { PortOnly, InternalServer, PublicSite, Judge };
// The protocol of definitions written without a scheme.
enum class TCliProtocol { HTTP, SOCKS4, SOCKS5, Auto };
// How the results are written: plain is one definition a line.
enum class TCliFormat { Plain, CSV, JSONLines };

struct TCliOptions {
  // Either a provider file, or lists and URLs given directly.
  std::string ProvidersFile = "providers.xml";
  std::vector<std::string> ListFiles;  // "-" is standard input
  std::vector<std::string> Urls;
  TCliMode Mode = TCliMode::PortOnly;
  int PortTimeout = 500;
  int ReadTimeout = 1000;
  int Threads = 10;
  std::string CheckSite = "http://example.com/";
  // The address put into the CONNECT line of --mode internal; empty: this
  // machine's own (for a machine behind address translation that forwards
  // the check server's port).
  std::string ServerAddress;
  std::string SlotPath;  // empty: no slot
  bool Help = false;

  TCliProtocol Protocol = TCliProtocol::HTTP;
  // Bare host:port:user:password definitions of the HTTP protocol present
  // their credentials; without it the open port judges them. Definitions
  // written with a scheme, and SOCKS proxies, always present theirs.
  bool CheckCredentials = false;
  // The check site's certificate is not verified; CAFile adds a CA bundle.
  bool Insecure = false;
  std::string CAFile;
  // Non-empty: the check page must contain it.
  std::string ExpectText;
  // --mode judge: http://host[:port] of a judge elsewhere; empty: our own.
  std::string JudgeURL;
  // --mode judge: the countries (ISO codes, upper case) whose exits are
  // kept; empty: all.
  std::vector<std::string> Countries;
  // --serve-judge: run the judge alone at JudgePort, on 127.0.0.1 or (with
  // the address 0.0.0.0) on every address.
  bool ServeJudge = false;
  uint16_t JudgePort = 0;
  bool JudgeForEveryone = false;
  // --mode public: when every proxy failed, the site is fetched once without
  // a proxy to tell whether it is the site that fails.
  bool DirectCheck = true;
  TCliFormat Format = TCliFormat::Plain;
  bool AllResults = false;  // the failed definitions follow, with their reasons
  std::string OutputFile;   // empty: standard output

  bool UsesProvidersFile() const { return ListFiles.empty() && Urls.empty(); }
};

// A bad option, with a one-line message for the user.
class ECommandLineError : public std::exception {
 public:
  explicit ECommandLineError(std::string Message) : FMessage(std::move(Message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Reads the arguments after the program name. DefaultSlotPath is the slot
// helper beside the program; --no-slot clears it. Raises ECommandLineError.
TCliOptions ParseCommandLine(const std::vector<std::string>& Arguments, const std::string& DefaultSlotPath);

// The text --help prints.
std::string UsageText(const std::string& Program);
