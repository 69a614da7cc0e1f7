#pragma once

// Where an address is, from an offline database: its country and its
// autonomous system. The database is libloc's (Debian's libloc-database keeps
// it at /var/lib/location/database.db and refreshes it with its updates); the
// library is loaded on the first lookup, so a run that locates nothing never
// pays for it. No lookup leaves this machine.

#include <cstdint>
#include <memory>
#include <string>

inline constexpr const char* DefaultGeoDatabasePath = "/var/lib/location/database.db";

struct TGeoLocation {
  std::string Country;  // ISO 3166 code ("DE"), empty when the database has none
  uint32_t ASNumber = 0;  // 0: none
  std::string ASName;
};

// One open database. Lookups from one thread at a time.
class TGeoDatabase {
 public:
  // Opens the database at Path; when that fails, Error says why (the
  // library or the file missing, or a file that is no such database) and
  // every lookup finds nothing.
  explicit TGeoDatabase(const std::string& Path = DefaultGeoDatabasePath);
  ~TGeoDatabase();
  TGeoDatabase(const TGeoDatabase&) = delete;
  TGeoDatabase& operator=(const TGeoDatabase&) = delete;

  bool Open() const { return FError.empty(); }
  const std::string& Error() const { return FError; }

  // Address: IPv4 dotted or IPv6 text. Empty fields for an address the
  // database does not know (private and loopback ones among them).
  TGeoLocation Lookup(const std::string& Address) const;

 private:
  struct TState;
  std::unique_ptr<TState> FState;
  std::string FError;
};
