/*
 * Turns the arguments after the program name into a TCliOptions and supplies the --help text. At
 * the first bad argument it throws ECommandLineError with a one-line message. ParseCommandLine
 * walks the arguments once, accepting both --name value and --name=value, and hands mode,
 * protocol, format and number values to small parsers. It checks address values as they arrive.
 * Rules that tie an option to a mode or format run only after the loop, so option order never
 * matters for them. Repeated single-valued options overwrite earlier ones, while --list and --url
 * accumulate.
 */
#include "uCommandLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

// Accepts only a whole decimal int. from_chars stops at the first non-digit, so '500ms' leaves End
// short of the end and is refused. A leading '+' is refused, and a value beyond int's range
// reports an error instead of wrapping. A negative number parses and then fails the Minimum check:
// --threads -2 gives '--threads must be at least 1'.
int ParseCount(const std::string& Option, const std::string& Value, int Minimum) {
  int Result = 0;
  const auto [End, Error] = std::from_chars(Value.data(), Value.data() + Value.size(), Result);
  if (Value.empty() || Error != std::errc() || End != Value.data() + Value.size())
    throw ECommandLineError(Option + ": '" + Value + "' is not a whole number");
  if (Result < Minimum)
    throw ECommandLineError(Option + " must be at least " + std::to_string(Minimum));
  return Result;
}

// Matching is exact and case-sensitive, so 'Public' is refused; the same holds for protocol and
// format.
TCliMode ParseMode(const std::string& Value) {
  if (Value == "port")
    return TCliMode::PortOnly;
  if (Value == "internal")
    return TCliMode::InternalServer;
  if (Value == "public")
    return TCliMode::PublicSite;
  if (Value == "judge")
    return TCliMode::Judge;
  throw ECommandLineError("--mode: '" + Value + "' is not one of port, internal, public, judge");
}

TCliProtocol ParseProtocol(const std::string& Value) {
  if (Value == "http")
    return TCliProtocol::HTTP;
  if (Value == "socks4")
    return TCliProtocol::SOCKS4;
  if (Value == "socks5")
    return TCliProtocol::SOCKS5;
  if (Value == "auto")
    return TCliProtocol::Auto;
  throw ECommandLineError("--protocol: '" + Value + "' is not one of http, socks4, socks5, auto");
}

TCliFormat ParseFormat(const std::string& Value) {
  if (Value == "plain")
    return TCliFormat::Plain;
  if (Value == "csv")
    return TCliFormat::CSV;
  if (Value == "jsonl")
    return TCliFormat::JSONLines;
  throw ECommandLineError("--format: '" + Value + "' is not one of plain, csv, jsonl");
}

// What stands between an http:// or https:// address's scheme and its path:
// [user[:password]@]host[:port]. Empty for any other address.
std::string_view Authority(std::string_view Address) {
  size_t Start = 0;
  if (Address.starts_with("http://"))
    Start = 7;
  else if (Address.starts_with("https://"))
    Start = 8;
  else
    return {};
  return Address.substr(Start, Address.find_first_of("/?#", Start) - Start);
}

// http:// or https:// with a host before the path.
bool IsCheckSiteURL(const std::string& Value) {
  const std::string_view Host = Authority(Value);
  return !Host.empty() && Host.front() != ':' && Value.find_first_of(" \t\r\n") == std::string::npos;
}

// True when the address names a user ("user@" or "user:password@") before its host.
bool HasUserInfo(std::string_view Address) { return Authority(Address).find('@') != std::string_view::npos; }

}  // namespace

TCliOptions ParseCommandLine(const std::vector<std::string>& Arguments, const std::string& DefaultSlotPath) {
  TCliOptions Options;
  // The slot path starts at the caller's default so that --slot replaces it and --no-slot empties
  // it, the later of the two winning.
  Options.SlotPath = DefaultSlotPath;
  // Records an explicit --providers, which the default file name in TCliOptions cannot show, for
  // the combination check after the loop.
  bool ProvidersGiven = false;

  for (size_t I = 0; I < Arguments.size(); ++I) {
    std::string Option = Arguments[I];
    std::string Value;
    bool HasValue = false;
    // --name=value is the same as --name value.
    if (const size_t Equals = Option.find('='); Option.rfind("--", 0) == 0 && Equals != std::string::npos) {
      // Splits at the first '=', so --list=a=b.txt names the file 'a=b.txt'. Only arguments
      // starting with -- are split, so '-h=x' stays whole and ends as an unknown option. '--slot='
      // gives an empty value that the checks below refuse.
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
    // Flags take no value: --help=yes is refused rather than ignored.
    auto NoValue = [&] {
      if (HasValue)
        throw ECommandLineError(Option + " takes no value");
    };

    if (Option == "-h" || Option == "--help") {
      NoValue();
      // Help is only recorded and the loop goes on, so a bad option after -h still throws.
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
      // 0 is allowed for both time-outs; the help text gives it the meaning of the system limit or
      // none.
      Options.PortTimeout = ParseCount(Option, TakeValue(), 0);
    } else if (Option == "--read-timeout") {
      Options.ReadTimeout = ParseCount(Option, TakeValue(), 0);
    } else if (Option == "--threads") {
      Options.Threads = ParseCount(Option, TakeValue(), 1);
    } else if (Option == "--server-address") {
      Options.ServerAddress = TakeValue();
      // Refusing ':', '/' and '@' means host:8080, a path or user@host cannot be given; only a
      // bare host name or IPv4 address passes.
      if (Options.ServerAddress.empty() ||
          Options.ServerAddress.find_first_of(" \t\r\n:/@") != std::string::npos)
        throw ECommandLineError("--server-address: '" + Options.ServerAddress +
                                "' is not a host name or IPv4 address");
    } else if (Option == "--check-site") {
      Options.CheckSite = TakeValue();
      if (!IsCheckSiteURL(Options.CheckSite))
        throw ECommandLineError("--check-site: '" + Options.CheckSite + "' is not an http:// or https:// address");
      // Every proxy would see the site's password, in clear text over http.
      if (HasUserInfo(Options.CheckSite))
        throw ECommandLineError("--check-site: the address must not hold a user name or password");
    } else if (Option == "--protocol") {
      Options.Protocol = ParseProtocol(TakeValue());
    } else if (Option == "--check-credentials") {
      NoValue();
      Options.CheckCredentials = true;
    } else if (Option == "--insecure") {
      NoValue();
      Options.Insecure = true;
    } else if (Option == "--serve-judge") {
      const std::string Where = TakeValue();
      const size_t Colon = Where.rfind(':');
      const std::string Address = Colon == std::string::npos ? "127.0.0.1" : Where.substr(0, Colon);
      if (Address != "127.0.0.1" && Address != "0.0.0.0")
        throw ECommandLineError("--serve-judge: the address is 127.0.0.1 (the default) or 0.0.0.0, not '" +
                                Address + "'");
      Options.ServeJudge = true;
      Options.JudgeForEveryone = Address == "0.0.0.0";
      // ParseCount enforces at least 1 and refuses non-numbers; the check below adds the upper
      // bound, so 70000 is refused before the narrowing cast.
      const int Port = ParseCount(Option, Colon == std::string::npos ? Where : Where.substr(Colon + 1), 1);
      if (Port > 65535)
        throw ECommandLineError("--serve-judge: the port is 1 to 65535");
      Options.JudgePort = static_cast<uint16_t>(Port);
    } else if (Option == "--country") {
      const std::string Codes = TakeValue();
      // Clearing first makes the last --country replace earlier lists instead of merging with
      // them.
      Options.Countries.clear();
      // Start runs up to and including the size so an empty final piece is still examined. 'DE,NL'
      // yields DE, then NL, and stops at Start 6. 'DE,' or an empty value produce an empty code
      // and are refused. Duplicate codes are kept.
      for (size_t Start = 0; Start <= Codes.size();) {
        const size_t End = std::min(Codes.find(',', Start), Codes.size());
        std::string Code = Codes.substr(Start, End - Start);
        // Upper-casing comes before the letter test, so 'de' is stored as 'DE'.
        for (char& C : Code)
          C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
        if (Code.size() != 2 || !std::isalpha(static_cast<unsigned char>(Code[0])) ||
            !std::isalpha(static_cast<unsigned char>(Code[1])))
          throw ECommandLineError("--country: '" + Codes + "' is not a list of two-letter country codes (DE,NL)");
        Options.Countries.push_back(Code);
        Start = End + 1;
      }
    } else if (Option == "--judge") {
      // Stricter than --check-site: https is refused, as is a user part.
      Options.JudgeURL = TakeValue();
      // The forwarded request names the judge by an http address.
      if (Options.JudgeURL.rfind("http://", 0) != 0 || !IsCheckSiteURL(Options.JudgeURL) ||
          HasUserInfo(Options.JudgeURL))
        throw ECommandLineError("--judge: '" + Options.JudgeURL + "' is not an http://host[:port] address");
    } else if (Option == "--no-direct-check") {
      NoValue();
      Options.DirectCheck = false;
    } else if (Option == "--ca-file") {
      Options.CAFile = TakeValue();
      if (Options.CAFile.empty())
        throw ECommandLineError("--ca-file needs a file name");
    } else if (Option == "--expect") {
      Options.ExpectText = TakeValue();
      if (Options.ExpectText.empty())
        throw ECommandLineError("--expect needs a text to look for");
    } else if (Option == "--format") {
      Options.Format = ParseFormat(TakeValue());
    } else if (Option == "--all") {
      NoValue();
      Options.AllResults = true;
    } else if (Option == "--output") {
      Options.OutputFile = TakeValue();
      if (Options.OutputFile.empty())
        throw ECommandLineError("--output needs a file name");
    } else if (Option == "--slot") {
      Options.SlotPath = TakeValue();
      if (Options.SlotPath.empty())
        throw ECommandLineError("--slot needs a path (use --no-slot to run without the slot)");
    } else if (Option == "--no-slot") {
      NoValue();
      Options.SlotPath.clear();
    } else {
      // Reports the argument as typed, =value included, rather than the split option name.
      throw ECommandLineError("unknown option '" + Arguments[I] + "' (see --help)");
    }
  }

  // The default providers file alone never trips this; only an explicit --providers together with
  // any --list or --url does.
  if (ProvidersGiven && !Options.UsesProvidersFile())
    throw ECommandLineError("--providers cannot be combined with --list or --url");
  // These checks run after every argument is read, so --expect x --mode public is accepted in
  // either order.
  if (Options.Mode != TCliMode::PublicSite) {
    if (!Options.ExpectText.empty())
      throw ECommandLineError("--expect needs --mode public");
    // When both are given, only --insecure is named in the message.
    if (Options.Insecure || !Options.CAFile.empty())
      throw ECommandLineError(std::string(Options.Insecure ? "--insecure" : "--ca-file") + " needs --mode public");
    if (!Options.DirectCheck)
      throw ECommandLineError("--no-direct-check needs --mode public");
  }
  if (!Options.JudgeURL.empty() && Options.Mode != TCliMode::Judge)
    throw ECommandLineError("--judge needs --mode judge");
  if (!Options.Countries.empty() && Options.Mode != TCliMode::Judge)
    throw ECommandLineError("--country needs --mode judge");
  // --all with the default plain format is refused; it needs csv or jsonl.
  if (Options.AllResults && Options.Format == TCliFormat::Plain)
    throw ECommandLineError("--all needs --format csv or jsonl");
  return Options;
}

std::string UsageText(const std::string& Program) {
  // The raw string is closed and reopened around each example line so that Program, the name
  // passed in, appears there.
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

A definition is host:port or host:port:user:password, or one written with
its protocol: http://, socks4:// or socks5:// before [user:password@]host:port.

How they are checked:
  --mode MODE          port      open the proxy's port only (default)
                       internal  fetch this program's own "OK" page through
                                 the proxy
                       public    fetch the check site's page through the
                                 proxy
                       judge     ask this program's own judge page through
                                 the proxy, which echoes what reached it:
                                 the proxy's anonymity (transparent,
                                 anonymous, elite) and exit address
  --protocol PROTOCOL  the protocol of definitions written without one:
                       http (default; a CONNECT tunnel), socks4, socks5, or
                       auto (HTTP, then SOCKS5, then SOCKS4: the first that
                       works is the proxy's)
  --check-credentials  host:port:user:password proxies present their
                       credentials and fail when they are refused (without
                       it the open port judges them; SOCKS proxies and
                       definitions written with a protocol always present
                       theirs)
  --port-timeout MS    connect time-out in milliseconds (default 500; 0: the
                       system's own limit)
  --read-timeout MS    time-out of every read in milliseconds (default 1000;
                       0: none)
  --threads N          worker threads, at least 1 (default 10)
  --check-site URL     the page of --mode public, http:// or https:// with
                       any host, port and path (default http://example.com/)
  --expect TEXT        --mode public: the page must contain TEXT
  --insecure           --mode public: do not verify the https site's
                       certificate
  --ca-file FILE       --mode public: also trust the CA certificates in FILE
  --judge URL          --mode judge: the judge at URL (http://host[:port],
                       see --serve-judge) instead of this program's own
  --country CC[,CC...] --mode judge: keep only the proxies whose exit address
                       is in one of these countries (ISO codes, such as
                       DE,NL; from the offline location database)
  --serve-judge [ADDRESS:]PORT
                       run only the judge, at PORT of 127.0.0.1, or of every
                       address with 0.0.0.0, until Ctrl-C (it answers its
                       path only, and never proxies or serves files)
  --no-direct-check    --mode public: when every proxy failed, do not fetch
                       the check site once without a proxy (which tells
                       whether the site itself fails; no other request of
                       ours ever reaches the site)
  --server-address HOST
                       the address proxies are asked to reach this program's
                       check server at in --mode internal (default: this
                       machine's own; the port stays the server's)
  --slot PATH          the page-loading helper for pages whose raw text shows
                       no proxy (default: orvane_slot beside this program)
  --no-slot            do not load pages in the helper

How the results are written:
  --format FORMAT      plain  one working definition a line (default)
                       csv    a header, then definition,protocol,
                              response_ms,mode,result,reason,judged_by
                              a line (--mode judge adds anonymity,
                              anonymity_reason,exit_address,country,
                              as_number,as_name)
                       jsonl  one JSON object a line
  --all                csv and jsonl: the failed definitions follow the
                       working ones, each with its reason (every definition
                       in the form working ones are printed in)
  --output FILE        write the results to FILE (replaced whole, also
                       after Ctrl-C) instead of standard output
  -h, --help           show this text

Ctrl-C stops the run: checks under way finish, what was found is printed,
then the summary. A second Ctrl-C ends the program at once.

Examples:
  )" + Program + R"( --list proxies.txt --mode public --protocol auto
  )" + Program + R"( --list paid.txt --mode public --check-credentials
  )" + Program + R"( --list - --mode public --check-site https://example.org/ip \
      --expect '"origin"' --format jsonl --all --output results.jsonl

Exit status: 0 after a completed or stopped run; 1 when not one source could
be read; 2 for bad options or an input file that cannot be read; 3 when the
results could not be written; 4 when the system gave no thread; 5 when the
judge did not answer a request without a proxy; 130 after a second Ctrl-C.
)";
}
