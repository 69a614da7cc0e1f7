// Reading proxy definitions: host:port[:user:password] and the forms with a
// scheme, and back what FormatProxyDefinition writes.

#include "uProxyDefinition.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ParseProxyDefinition, SplitsTwoOrFourFields) {
  struct {
    const char* Definition;
    const char* Host;
    int32_t Port;
    const char* UserName;
    const char* Password;
  } Cases[] = {
      {"1.2.3.4:8080", "1.2.3.4", 8080, "", ""},
      {"1.2.3.4:8080:u:p", "1.2.3.4", 8080, "u", "p"},
      {":8080", "", 8080, "", ""},
      {" proxy.example :3128", " proxy.example ", 3128, "", ""},  // the host as it stands
      {"h:1::", "h", 1, "", ""},
      {"h:65535:user name:pass word", "h", 65535, "user name", "pass word"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Definition);
    std::string Host = "old", UserName = "old", Password = "old";
    int32_t Port = -1;
    ParseProxyDefinition(Case.Definition, Host, Port, UserName, Password);
    EXPECT_EQ(Host, Case.Host);
    EXPECT_EQ(Port, Case.Port);
    EXPECT_EQ(UserName, Case.UserName);
    EXPECT_EQ(Password, Case.Password);
  }
}

TEST(ParseProxyDefinition, RefusesWrongFieldCountsPortsOutOfRangeAndNonNumbers) {
  // Wrong number of fields, and ports that the sockets would cut to 16 bits.
  for (const char* Definition :
       {"1.2.3.4", "", "1.2.3.4:8080:u", "1.2.3.4:8080:u:p:x", "1.2.3.4:0", "1.2.3.4:70000", "1.2.3.4:-1"}) {
    SCOPED_TRACE(Definition);
    std::string Host, UserName = "old", Password = "old";
    int32_t Port = 0;
    try {
      ParseProxyDefinition(Definition, Host, Port, UserName, Password);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError&) {
      ADD_FAILURE() << "conversion error";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), Format("Wrong proxy definition '%s'", Definition));
    }
    EXPECT_EQ(UserName, "");
    EXPECT_EQ(Password, "");
  }
  for (const char* Definition : {"1.2.3.4:", "1.2.3.4:80x", "1.2.3.4: 80", "1.2.3.4:0x50:u:p"}) {
    SCOPED_TRACE(Definition);
    std::string Host, UserName, Password;
    int32_t Port = 0;
    EXPECT_THROW(ParseProxyDefinition(Definition, Host, Port, UserName, Password), EConvertError);
    EXPECT_EQ(Host, "1.2.3.4");  // set before the port is read
  }
}

TEST(ParseProxyURLDefinition, ReadsSchemesCredentialsAndBareDefinitions) {
  struct {
    const char* Definition;
    TProxyType Type;
    const char* Host;
    int32_t Port;
    const char* UserName;
    const char* Password;
  } Cases[] = {
      {"socks5://1.2.3.4:1080", ptSOCKS5, "1.2.3.4", 1080, "", ""},
      {"SOCKS4://proxy.example:1080/", ptSOCKS4, "proxy.example", 1080, "", ""},
      {"http://1.2.3.4:3128", ptHTTP, "1.2.3.4", 3128, "", ""},
      {"socks5://user:pass@1.2.3.4:1080", ptSOCKS5, "1.2.3.4", 1080, "user", "pass"},
      {"socks4://ident@1.2.3.4:1080", ptSOCKS4, "1.2.3.4", 1080, "ident", ""},
      // The user name ends at the first ':', the host begins after the last '@'.
      {"socks5://u:p:w@d@1.2.3.4:1", ptSOCKS5, "1.2.3.4", 1, "u", "p:w@d"},
      {"socks5://u%3Ax:p%40%25%3a@h:1", ptSOCKS5, "h", 1, "u:x", "p@%:"},
      {"socks5://u:@h:1", ptSOCKS5, "h", 1, "u", ""},
      {"socks5://[::1]:1080", ptSOCKS5, "::1", 1080, "", ""},
      {"http://u:p@[2001:db8::1]:8080/", ptHTTP, "2001:db8::1", 8080, "u", "p"},
      // Bare definitions as ParseProxyDefinition reads them.
      {"1.2.3.4:8080", ptUnknown, "1.2.3.4", 8080, "", ""},
      {"1.2.3.4:8080:u:p", ptUnknown, "1.2.3.4", 8080, "u", "p"},
      {"u:p@h:1", ptUnknown, "u", 0, "", ""},  // three fields without a scheme: refused
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Definition);
    TProxyType Type = ptHTTP;
    std::string Host = "old", UserName = "old", Password = "old";
    int32_t Port = -1;
    if (Case.Port == 0) {
      EXPECT_ANY_THROW(ParseProxyURLDefinition(Case.Definition, Type, Host, Port, UserName, Password));
      continue;
    }
    ParseProxyURLDefinition(Case.Definition, Type, Host, Port, UserName, Password);
    EXPECT_EQ(Type, Case.Type);
    EXPECT_EQ(Host, Case.Host);
    EXPECT_EQ(Port, Case.Port);
    EXPECT_EQ(UserName, Case.UserName);
    EXPECT_EQ(Password, Case.Password);
  }
}

TEST(ParseProxyURLDefinition, RefusesWhatItCannotRead) {
  for (const char* Definition : {
           "ftp://1.2.3.4:21",           // unknown scheme
           "socks://1.2.3.4:1080",       // version missing
           "://1.2.3.4:1080",            // empty scheme
           "socks5://1.2.3.4",           // no port
           "socks5://1.2.3.4:",          // empty port
           "socks5://1.2.3.4:0",         // port out of range
           "socks5://1.2.3.4:65536",     //
           "socks5://1.2.3.4:80x",       // not a number
           "socks5://1.2.3.4:1080:u:p",  // the bare way of credentials
           "socks5://:1080",             // no host
           "socks5://u:p@:1080",         //
           "socks5://@1.2.3.4:1080",     // empty user name
           "socks5://u%4:p@h:1",         // broken escapes
           "socks5://u:p%@h:1",          //
           "socks5://[::1:1080",         // unclosed bracket
           "socks5://[::1]1080",         //
           "socks5://h/x:1",             // a path inside
           "socks5://h:1//",             //
       }) {
    SCOPED_TRACE(Definition);
    TProxyType Type = ptHTTP;
    std::string Host, UserName, Password;
    int32_t Port = 0;
    try {
      ParseProxyURLDefinition(Definition, Type, Host, Port, UserName, Password);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), Format("Wrong proxy definition '%s'", Definition));
    }
  }
}

TEST(ParseProxyURLDefinition, ReadsBackWhatFormatProxyDefinitionWrites) {
  struct {
    TProxyType Type;
    const char* Host;
    const char* UserName;
    const char* Password;
  } Cases[] = {
      {ptSOCKS5, "1.2.3.4", "", ""},
      {ptSOCKS4, "proxy.example", "ident", ""},
      {ptSOCKS5, "::1", "u:ser", "p@ss:w%rd/x y"},
  };
  for (const auto& Case : Cases) {
    const std::string Text = FormatProxyDefinition(Case.Type, Case.Host, 1080, Case.UserName, Case.Password);
    SCOPED_TRACE(Text);
    TProxyType Type = ptUnknown;
    std::string Host, UserName, Password;
    int32_t Port = 0;
    ParseProxyURLDefinition(Text, Type, Host, Port, UserName, Password);
    EXPECT_EQ(Type, Case.Type);
    EXPECT_EQ(Host, Case.Host);
    EXPECT_EQ(Port, 1080);
    EXPECT_EQ(UserName, Case.UserName);
    EXPECT_EQ(Password, Case.UserName[0] != '\0' ? Case.Password : "");
  }
}

}  // namespace
