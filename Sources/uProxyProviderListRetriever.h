#pragma once

// Turns providers into candidate lists: typed lists at once, pages of URL
// lists downloaded on worker threads and scanned for address:port pairs.

#include <set>
#include <string>
#include <string_view>
#include <vector>

// The pattern of an IPv4 address followed by a port, as stored.
extern const char* const ProxyPattern;

// Address:port lines kept sorted case-insensitively; adding a line already
// present does nothing.
struct TCaseInsensitiveLess {
  bool operator()(const std::string& A, const std::string& B) const;
};
using TFoundProxies = std::set<std::string, TCaseInsensitiveLess>;

// Adds every address:port pair found in Text to List, left to right, with
// white space (codes up to 32, and 0xA0) removed. Any thread. List must be
// given (assertion).
void ExtractProxies(std::string_view Text, std::vector<std::string>* List);
void ExtractProxies(std::string_view Text, TFoundProxies* List);
