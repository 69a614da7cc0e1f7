// Address extraction throughput: ExtractProxies over a generated corpus of
// proxy-list pages, beside the same scan with std::regex (ECMAScript).
//
//   extract_throughput [MEGABYTES=50] [REGEX_MEGABYTES=MEGABYTES]
//
// REGEX_MEGABYTES lets std::regex scan a prefix of the corpus only.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "uProxyProviderListRetriever.h"

namespace {

// Pages as proxy lists publish them: HTML tables with the port in the next
// cell, plain "address:port" lists, and prose with scripts and markup between.
std::string MakeCorpus(size_t Bytes) {
  std::mt19937 Random(12345);
  auto Number = [&Random](int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(Random); };
  auto Address = [&] {
    return std::to_string(Number(1, 223)) + "." + std::to_string(Number(0, 255)) + "." +
           std::to_string(Number(0, 255)) + "." + std::to_string(Number(1, 254));
  };
  const char* const Filler =
      "<div class=\"row\"><span>Anonymous proxy list, updated every 10 minutes. Country: US, DE, "
      "RU, BR. Uptime 98%, checked 3 min ago.</span><script>var t=Date.now();</script></div>\n";
  std::string Corpus;
  Corpus.reserve(Bytes + 4096);
  while (Corpus.size() < Bytes) {
    switch (Number(0, 2)) {
      case 0:
        Corpus += "<table>\n";
        for (int I = 0; I < 40; ++I)
          Corpus += "<tr><td>" + Address() + "</td><td>" + std::to_string(Number(80, 65535)) +
                    "</td><td>HTTP</td><td>elite</td></tr>\n";
        Corpus += "</table>\n";
        break;
      case 1:
        for (int I = 0; I < 60; ++I)
          Corpus += Address() + ":" + std::to_string(Number(80, 65535)) + "\r\n";
        break;
      default:
        for (int I = 0; I < 10; ++I)
          Corpus += Filler;
        break;
    }
  }
  return Corpus;
}

template <class F>
double Seconds(F&& Work) {
  const auto Start = std::chrono::steady_clock::now();
  Work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t Megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const size_t RegexMegabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : Megabytes;
  const std::string Corpus = MakeCorpus(Megabytes << 20);
  const double Size = static_cast<double>(Corpus.size()) / (1 << 20);

  std::vector<std::string> Found;
  Found.reserve(Corpus.size() / 20);
  ExtractProxies("1.2.3.4:80", &Found);  // compiles the pattern outside the timing
  Found.clear();
  const double Pcre = Seconds([&] { ExtractProxies(Corpus, &Found); });
  std::printf("corpus                 %8.1f MB\n", Size);
  std::printf("ExtractProxies (PCRE2) %8.1f MB/s  %zu entries in %.3f s\n", Size / Pcre, Found.size(), Pcre);

  // The same pattern in ECMAScript terms: [\s] there also takes \v and
  // Unicode spaces, which this corpus does not hold.
  const std::regex Regex(ProxyPattern, std::regex::ECMAScript | std::regex::optimize);
  const std::string Prefix = Corpus.substr(0, std::min(Corpus.size(), RegexMegabytes << 20));
  size_t RegexFound = 0;
  const double Std = Seconds([&] {
    for (auto It = std::sregex_iterator(Prefix.begin(), Prefix.end(), Regex); It != std::sregex_iterator(); ++It)
      ++RegexFound;
  });
  size_t PcrePrefixFound = 0;
  {
    std::vector<std::string> PrefixFound;
    ExtractProxies(Prefix, &PrefixFound);
    PcrePrefixFound = PrefixFound.size();
  }
  const double PrefixSize = static_cast<double>(Prefix.size()) / (1 << 20);
  std::printf("std::regex (ECMAScript) %7.1f MB/s  %zu entries in %.3f s over the first %.1f MB (PCRE2: %zu there)\n",
              PrefixSize / Std, RegexFound, Std, PrefixSize, PcrePrefixFound);
  std::printf("speed-up               %8.1fx\n", (PrefixSize / Std) > 0 ? (Size / Pcre) / (PrefixSize / Std) : 0.0);
  return RegexFound == PcrePrefixFound ? 0 : 1;
}
