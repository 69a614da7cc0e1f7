#include "uCommandLine.h"

#include <charconv>

namespace {

int ParseCount(const std::string& Option, const std::string& Value, int Minimum) {
  int Result = 0;
  const auto [End, Error] = std::from_chars(Value.data(), Value.data() + Value.size(), Result);
  if (Value.empty() || Error != std::errc() || End != Value.data() + Value.size())
    throw ECommandLineError(Option + ": '" + Value + "' is not a whole number");
  if (Result < Minimum)
    throw ECommandLineError(Option + " must be at least " + std::to_string(Minimum));
  return Result;
}

TCliMode ParseMode(const std::string& Value) {
  if (Value == "port")
    return TCliMode::PortOnly;
  if (Value == "internal")
    return TCliMode::InternalServer;
  if (Value == "public")
    return TCliMode::PublicSite;
  throw ECommandLineError("--mode: '" + Value + "' is not one of port, internal, public");
}

}  // namespace

TCliOptions ParseCommandLine(const std::vector<std::string>& Arguments, const std::string& DefaultSlotPath) {
  TCliOptions Options;
  Options.SlotPath = DefaultSlotPath;
  bool ProvidersGiven = false;

  for (size_t I = 0; I < Arguments.size(); ++I) {
    std::string Option = Arguments[I];
    std::string Value;
    bool HasValue = false;
    // --name=value is the same as --name value.
    if (const size_t Equals = Option.find('='); Option.rfind("--", 0) == 0 && Equals != std::string::npos) {
      Value = Option.substr(Equals + 1);
      Option.resize(Equals);
      HasValue = true;
    }
    auto TakeValue = [&]() -> const std::string& {
      if (!HasValue) {
        if (I + 1 >= Arguments.size())
          throw ECommandLineError(Option + " needs a value");
        Value = Arguments[++I];
        HasValue = true;
      }
      return Value;
    };
    auto NoValue = [&] {
      if (HasValue)
        throw ECommandLineError(Option + " takes no value");
    };

    if (Option == "-h" || Option == "--help") {
      NoValue();
      Options.Help = true;
    } else if (Option == "--providers") {
      Options.ProvidersFile = TakeValue();
      ProvidersGiven = true;
    } else if (Option == "--list") {
      Options.ListFiles.push_back(TakeValue());
    } else if (Option == "--url") {
      Options.Urls.push_back(TakeValue());
    } else if (Option == "--mode") {
      Options.Mode = ParseMode(TakeValue());
    } else if (Option == "--port-timeout") {
      Options.PortTimeout = ParseCount(Option, TakeValue(), 0);
    } else if (Option == "--read-timeout") {
      Options.ReadTimeout = ParseCount(Option, TakeValue(), 0);
    } else if (Option == "--threads") {
      Options.Threads = ParseCount(Option, TakeValue(), 1);
    } else if (Option == "--server-address") {
      Options.ServerAddress = TakeValue();
      if (Options.ServerAddress.empty() ||
          Options.ServerAddress.find_first_of(" \t\r\n:/@") != std::string::npos)
        throw ECommandLineError("--server-address: '" + Options.ServerAddress +
                                "' is not a host name or IPv4 address");
    } else if (Option == "--check-site") {
      Options.CheckSite = TakeValue();
      if (Options.CheckSite.rfind("http://", 0) != 0)
        throw ECommandLineError("--check-site: '" + Options.CheckSite + "' is not an http:// address");
    } else if (Option == "--slot") {
      Options.SlotPath = TakeValue();
      if (Options.SlotPath.empty())
        throw ECommandLineError("--slot needs a path (use --no-slot to run without the slot)");
    } else if (Option == "--no-slot") {
      NoValue();
      Options.SlotPath.clear();
    } else {
      throw ECommandLineError("unknown option '" + Arguments[I] + "' (see --help)");
    }
  }

  if (ProvidersGiven && !Options.UsesProvidersFile())
    throw ECommandLineError("--providers cannot be combined with --list or --url");
  return Options;
}

std::string UsageText(const std::string& Program) {
  return "Usage: " + Program + R"( [options]

Checks proxies on many threads and prints the working ones, fastest first,
one a line (host:port or host:port:user:password) on standard output.
Progress and the summary go to standard error.

Where the candidates come from (default: --providers providers.xml):
  --providers FILE     the enabled providers of a provider file, in order
  --list FILE          proxy definitions, one a line; - reads standard input
  --url URL            a page on which proxies are published
                       (--list and --url can be repeated and mixed; they
                       cannot be combined with --providers)

How they are checked:
  --mode MODE          port      open the proxy's port only (default)
                       internal  fetch this program's own "OK" page through
                                 a CONNECT tunnel
                       public    fetch the check site's root page through a
                                 CONNECT tunnel
  --port-timeout MS    connect time-out in milliseconds (default 500; 0: the
                       system's own limit)
  --read-timeout MS    time-out of every read in milliseconds (default 1000;
                       0: none)
  --threads N          worker threads, at least 1 (default 10)
  --check-site URL     the site of --mode public (default http://example.com/)
  --server-address HOST
                       the address proxies are asked to reach this program's
                       check server at in --mode internal (default: this
                       machine's own; the port stays the server's)
  --slot PATH          the page-loading helper for pages whose raw text shows
                       no proxy (default: orvane_slot beside this program)
  --no-slot            do not load pages in the helper
  -h, --help           show this text

Ctrl-C stops the run: checks under way finish, what was found is printed,
then the summary. A second Ctrl-C ends the program at once.

Exit status: 0 after a completed or stopped run; 2 for bad options or an
input file that cannot be read.
)";
}
