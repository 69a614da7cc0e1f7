/*
 * Binds libloc's functions from the shared library at run time, then lets each TGeoDatabase open a
 * file, a libloc context and a database over that file, and answer lookups with a country code, an
 * AS number and an AS name. Each step runs only when the one before succeeded. The first failure
 * is kept as text in FError, so Open turns false and Lookup returns empty fields. TState owns the
 * context, the database and the file.
 */
#include "uGeoLocation.h"

#include <libloc/as.h>
#include <libloc/database.h>
#include <libloc/libloc.h>
#include <libloc/network.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "uSharedLibrary.h"

namespace {

// The functions of libloc that lookups call; their types are the header's.
struct TLocLibrary {
  decltype(&::loc_new) New = nullptr;
  decltype(&::loc_unref) Unref = nullptr;
  decltype(&::loc_database_new) DatabaseNew = nullptr;
  decltype(&::loc_database_unref) DatabaseUnref = nullptr;
  decltype(&::loc_database_lookup_from_string) Lookup = nullptr;
  decltype(&::loc_database_get_as) GetAS = nullptr;
  decltype(&::loc_network_get_country_code) CountryCode = nullptr;
  decltype(&::loc_network_get_asn) ASNumber = nullptr;
  decltype(&::loc_network_unref) NetworkUnref = nullptr;
  decltype(&::loc_as_get_name) ASName = nullptr;
  decltype(&::loc_as_unref) ASUnref = nullptr;
};

// Loaded once per process and kept; Error says why it could not be.
const TLocLibrary* LoadLibrary(std::string& Error) {
  // A function-local static, so it is built by the first call only. A load or bind failure is kept
  // as text and returned by every later call too, so the library is never tried again in this
  // process.
  static const auto Loaded = [] {
    std::pair<TLocLibrary, std::string> Result;
    // The soname the development package's libloc.so points to.
    TSharedLibrary Shared("libloc.so.1");
    TLocLibrary& Library = Result.first;
    Shared.Bind("loc_new", Library.New);
    Shared.Bind("loc_unref", Library.Unref);
    Shared.Bind("loc_database_new", Library.DatabaseNew);
    Shared.Bind("loc_database_unref", Library.DatabaseUnref);
    Shared.Bind("loc_database_lookup_from_string", Library.Lookup);
    Shared.Bind("loc_database_get_as", Library.GetAS);
    Shared.Bind("loc_network_get_country_code", Library.CountryCode);
    Shared.Bind("loc_network_get_asn", Library.ASNumber);
    Shared.Bind("loc_network_unref", Library.NetworkUnref);
    Shared.Bind("loc_as_get_name", Library.ASName);
    Shared.Bind("loc_as_unref", Library.ASUnref);
    Result.second = Shared.Error();
    return Result;
  }();
  if (!Loaded.second.empty()) {
    Error = Loaded.second;
    return nullptr;
  }
  return &Loaded.first;
}

}  // namespace

struct TGeoDatabase::TState {
  const TLocLibrary* Library = nullptr;
  loc_ctx* Context = nullptr;
  loc_database* Database = nullptr;
  // Kept open for the database's life: libloc maps it from there.
  FILE* File = nullptr;

  // Released in reverse order of making: the database before the context it was made in, and the
  // file last, since the database reads from it.
  ~TState() {
    if (Database != nullptr)
      Library->DatabaseUnref(Database);
    if (Context != nullptr)
      Library->Unref(Context);
    if (File != nullptr)
      std::fclose(File);
  }
};

TGeoDatabase::TGeoDatabase(const std::string& Path) : FState(std::make_unique<TState>()) {
  FState->Library = LoadLibrary(FError);
  if (FState->Library == nullptr)
    return;
  // The "e" mode asks glibc to open the file close-on-exec.
  FState->File = std::fopen(Path.c_str(), "re");
  if (FState->File == nullptr) {
    FError = Path + ": " + std::strerror(errno);
    return;
  }
  if (FState->Library->New(&FState->Context) != 0) {
    FError = "libloc failed to start";
    return;
  }
  if (FState->Library->DatabaseNew(FState->Context, &FState->Database, FState->File) != 0 ||
      FState->Database == nullptr) {
    // Reset so that the destructor never unrefs a database that was not made.
    FState->Database = nullptr;
    FError = Path + ": not a location database";
  }
}

TGeoDatabase::~TGeoDatabase() = default;

// The network is released as soon as its country and AS number are read. The AS record is looked
// up only for a nonzero number. An address that no network matches returns all fields empty.
TGeoLocation TGeoDatabase::Lookup(const std::string& Address) const {
  TGeoLocation Location;
  if (!Open())
    return Location;
  const TLocLibrary& Library = *FState->Library;
  loc_network* Network = nullptr;
  if (Library.Lookup(FState->Database, Address.c_str(), &Network) != 0 || Network == nullptr)
    return Location;
  if (const char* Code = Library.CountryCode(Network); Code != nullptr)
    Location.Country = Code;
  // 0 means the network names no autonomous system, and GetAS is then skipped.
  Location.ASNumber = Library.ASNumber(Network);
  Library.NetworkUnref(Network);
  loc_as* AS = nullptr;
  if (Location.ASNumber != 0 && Library.GetAS(FState->Database, &AS, Location.ASNumber) == 0 && AS != nullptr) {
    if (const char* Name = Library.ASName(AS); Name != nullptr)
      Location.ASName = Name;
    Library.ASUnref(AS);
  }
  return Location;
}
