// How long providers.xml of about 10 MB takes to load and to save.
//
//   build/release/bench/ProvidersXMLBench [megabytes]
//
// Builds a collection of typed proxy lists and URL lists (Cyrillic captions,
// lines that need escaping now and then), saves it, then loads it back
// several times and prints the times.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "uFileIO.h"
#include "uOSUtils.h"
#include "uProxyProvider.h"
#include "uXMLStoringImp.h"

namespace {

// Adds providers until the estimated saved size reaches TargetBytes, with at most 20000 lines
// each. A target of 0 adds no provider at all.
void Fill(TProxyProviders& Providers, size_t TargetBytes) {
  size_t Bytes = 0;
  unsigned Seed = 12345;
  // A linear congruential generator with a fixed seed, so every run builds the same lines. Each
  // call returns bits 8 to 23 of the state, in the range 0..65535.
  const auto Next = [&] { return Seed = Seed * 1103515245u + 12345u, (Seed >> 8) & 0xFFFF; };
  for (int P = 0; Bytes < TargetBytes; ++P) {
    // P = 3, 7, 11 and so on are URL lists, one provider in four; the rest are proxy lists.
    const bool Pages = P % 4 == 3;
    TProxyProvider* Provider = Providers.CreateProvider(Pages ? ptProxyURLList : ptProxyList);
    Provider->SetCaption("\xD0\xA1\xD0\xBF\xD0\xB8\xD1\x81\xD0\xBE\xD0\xBA " + std::to_string(P) + " & more");
    // P = 0, 5, 10 and so on are disabled, so both values of the flag get saved.
    Provider->SetEnabled(P % 5 != 0);
    // The cast matches the type created just above for the same Pages value.
    std::vector<std::string>& Lines = Pages ? static_cast<TProxyURLListProvider*>(Provider)->URLList()
                                            : static_cast<TProxyListProvider*>(Provider)->ProxyList();
    for (int I = 0; I < 20000 && Bytes < TargetBytes; ++I) {
      std::string Line = Pages ? "http://list" + std::to_string(Next()) +
                                     ".example/page?n=" + std::to_string(Next()) + "&sort=speed"
                               : std::to_string(Next() % 224) + "." + std::to_string(Next() % 256) + "." +
                                     std::to_string(Next() % 256) + "." + std::to_string(Next() % 256) + ":" +
                                     std::to_string(Next() % 65536);
      // For I = 0, 7, 14 and so on, a proxy line gains a '"', which the estimate below counts as 5
      // extra bytes. A line of 24 characters with one quote adds 24 + 14 + 5 = 43 bytes.
      if (!Pages && I % 7 == 0)
        Line += ":user:p\"ss";
      // The attribute as written: name, quotes and escapes.
      Bytes += Line.size() + 14 + 5 * std::count(Line.begin(), Line.end(), '"') +
               4 * std::count(Line.begin(), Line.end(), '&');
      Lines.push_back(std::move(Line));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 megabytes, and so an empty collection.
  const double Megabytes = argc > 1 ? std::atof(argv[1]) : 10.0;
  const std::string Folder = MakePrivateTempFolder("proxychecker-bench");
  const std::string FileName = Folder + "/providers.xml";

  TProxyProviders Providers;
  Fill(Providers, static_cast<size_t>(Megabytes * 1024 * 1024));
  size_t Lines = 0;
  // Only the two provider types that Fill creates are counted. Any type other than ptProxyList is
  // read as a URL list.
  for (int I = 0; I < Providers.Count(); ++I) {
    const TProxyProvider* Provider = Providers.Items(I);
    Lines += Provider->ProviderType() == ptProxyList
                 ? static_cast<const TProxyListProvider*>(Provider)->ProxyList().size()
                 : static_cast<const TProxyURLListProvider*>(Provider)->URLList().size();
  }

  std::vector<double> Saves;
  for (int Round = 0; Round < 3; ++Round) {
    const auto Start = std::chrono::steady_clock::now();
    // Each round overwrites the same file. The median of three is the middle time.
    SaveToXMLFile(Providers, FileName, "providers");
    Saves.push_back(MillisecondsSince(Start));
  }
  std::string Bytes;
  // The bytes of the last save, used below for the printed size and for the round-trip comparison.
  ReadWholeFile(FileName, Bytes);

  std::vector<double> Parses, Loads;
  // Each round times a bare parse into a storage tree apart from the full load into a collection.
  for (int Round = 0; Round < 5; ++Round) {
    auto Start = std::chrono::steady_clock::now();
    TXMLRestorer Restorer;
    Restorer.LoadFromFile(FileName);
    Parses.push_back(MillisecondsSince(Start));

    TProxyProviders Loaded;
    Start = std::chrono::steady_clock::now();
    LoadFromXMLFile(Loaded, FileName);
    Loads.push_back(MillisecondsSince(Start));
    if (Loaded.Count() != Providers.Count()) {
      std::fprintf(stderr, "loaded %d providers of %d\n", Loaded.Count(), Providers.Count());
      return 1;
    }
  }
  // Loads the file once more and saves it to a string, to check that a load and save reproduce the
  // file exactly.
  std::string Again;
  {
    TProxyProviders Loaded;
    LoadFromXMLFile(Loaded, FileName);
    Again = SaveToXMLString(Loaded, "providers");
  }

  std::printf("providers.xml: %.2f MB, %d providers, %zu lines\n", Bytes.size() / 1048576.0,
              Providers.Count(), Lines);
  std::printf("save (build text, write, flush, rename): median %.1f ms of %zu\n", Median(Saves),
              Saves.size());
  std::printf("read and scan into a storage tree:       median %.1f ms of %zu\n", Median(Parses),
              Parses.size());
  std::printf("LoadFromXMLFile into the collection:     median %.1f ms (min %.1f, max %.1f) of %zu\n",
              Median(Loads), *std::min_element(Loads.begin(), Loads.end()),
              *std::max_element(Loads.begin(), Loads.end()), Loads.size());
  std::printf("saved again after loading: %s\n", Again == Bytes ? "identical bytes" : "DIFFERENT bytes");

  std::error_code Ignored;
  std::filesystem::remove_all(Folder, Ignored);
  // The exit status also fails when the re-saved text differs from the file.
  return Again == Bytes ? 0 : 1;
}
