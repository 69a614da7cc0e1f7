#pragma once

// Reading a proxy's definition as the user and the proxy sources write it:
// host:port[:user:password], or with a scheme, user information and an IPv6
// host in brackets. Writing one is FormatProxyDefinition (uProxy.h). No state;
// any thread.

#include <cstdint>
#include <string>

#include "uProxy.h"

// Splits host:port or host:port:user:password. Raises Exception "Wrong proxy
// definition '%s'" for another number of fields or a port outside 1 to 65535,
// and EConvertError for a port that is not a decimal integer (Host is set by
// then). The host is taken as it stands; an empty one is accepted.
void ParseProxyDefinition(const std::string& Definition, std::string& Host, int32_t& Port,
                          std::string& UserName, std::string& Password);

// Splits a definition that may carry a scheme: scheme://[user[:password]@]host:port
// with the scheme http, socks4 or socks5 (any case) giving Type, an IPv6 host in
// brackets and an optional "/" at the end. The user name ends at the first ':'
// of the part before the last '@', so a password may hold ':' and '@' as they
// are; %XX in the user name and password is decoded (%25 for '%', %3A for a
// ':' in a user name). Text without "://" is parsed by ParseProxyDefinition,
// with Type ptUnknown. Raises Exception "Wrong proxy definition '%s'" for an
// unknown scheme, a missing host or port, a port outside 1 to 65535 or a
// broken %XX; and what ParseProxyDefinition raises.
void ParseProxyURLDefinition(const std::string& Definition, TProxyType& Type, std::string& Host,
                             int32_t& Port, std::string& UserName, std::string& Password);
