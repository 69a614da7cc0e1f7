// The offline location database on known addresses, as text only: no
// traffic goes to any of them.

#include "uGeoLocation.h"

#include <gtest/gtest.h>

#include "ScratchFolder.h"
#include "uFileUtils.h"

namespace {

TEST(GeoLocation, KnownAddressesHaveTheirCountryAndNetwork) {
  const TGeoDatabase Database;
  ASSERT_TRUE(Database.Open()) << Database.Error();
  // As Debian 12's libloc-database (2022-10-29) has them.
  struct {
    const char* Address;
    const char* Country;
    uint32_t ASNumber;
  } Cases[] = {
      {"8.8.8.8", "US", 15169},
      {"2001:4860:4860::8888", "US", 15169},
      {"193.0.6.139", "NL", 3333},
      {"81.169.145.105", "DE", 6724},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Address);
    const TGeoLocation Location = Database.Lookup(Case.Address);
    EXPECT_EQ(Location.Country, Case.Country);
    EXPECT_EQ(Location.ASNumber, Case.ASNumber);
    EXPECT_FALSE(Location.ASName.empty());
  }
  // Private, loopback and malformed addresses are nowhere.
  for (const char* Nowhere : {"127.0.0.1", "10.1.2.3", "::1", "not an address", ""}) {
    const TGeoLocation Location = Database.Lookup(Nowhere);
    EXPECT_EQ(Location.Country, "") << Nowhere;
    EXPECT_EQ(Location.ASNumber, 0u) << Nowhere;
  }
}

TEST(GeoLocation, AMissingOrForeignDatabaseSaysWhyAndFindsNothing) {
  TScratchFolder Folder;
  SaveStringToFile(Folder / "junk.db", std::string(4096, 'x'));
  struct {
    std::string Path;
    std::string Error;
  } Cases[] = {
      {Folder / "missing.db", Folder / "missing.db: No such file or directory"},
      {Folder / "junk.db", Folder / "junk.db: not a location database"},
  };
  for (const auto& Case : Cases) {
    const TGeoDatabase Database(Case.Path);
    EXPECT_FALSE(Database.Open());
    EXPECT_EQ(Database.Error(), Case.Error);
    EXPECT_EQ(Database.Lookup("8.8.8.8").Country, "");
  }
}

}  // namespace
