// The real server programs that the checker's tests run against, tried with
// libcurl alone: each proxy relays to a loopback site with the right
// credentials and the right protocol only, the https site verifies with its
// own certificate only, and every program is gone with its object. A missing
// program skips these tests, except under CI=true, where it fails them.

#include "RealProxyServers.h"

#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "LoopbackServers.h"
#include "uLocalNetwork.h"
#include "uProcess.h"

namespace {

const TServerCredentials Right{"alice", "s3cret"};
const TServerCredentials Wrong{"alice", "guess"};
const TServerCredentials None{};

struct TFetch {
  CURLcode Code = CURLE_OK;
  long Status = 0;       // of the page
  long ProxyStatus = 0;  // of the answer to CONNECT
  std::string Body;
  std::string Error;
};

size_t Collect(char* Data, size_t Size, size_t Count, void* Body) {
  static_cast<std::string*>(Body)->append(Data, Size * Count);
  return Size * Count;
}

// GETs URL through Proxy ("scheme://127.0.0.1:PORT", an HTTP proxy through a
// CONNECT tunnel as the checker uses it), or directly when Proxy is empty.
// CAFile, when given, is the only certificate authority an https site is
// verified with; Verify false verifies nothing.
TFetch Fetch(const std::string& URL, const std::string& Proxy, const TServerCredentials& Credentials = None,
             const std::string& CAFile = {}, bool Verify = true) {
  TFetch Result;
  CURL* Handle = curl_easy_init();
  char Error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(Handle, CURLOPT_URL, URL.c_str());
  // Set even when empty: a proxy from the environment is never used.
  curl_easy_setopt(Handle, CURLOPT_PROXY, Proxy.c_str());
  curl_easy_setopt(Handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
  if (!Credentials.Empty()) {
    curl_easy_setopt(Handle, CURLOPT_PROXYUSERNAME, Credentials.UserName.c_str());
    curl_easy_setopt(Handle, CURLOPT_PROXYPASSWORD, Credentials.Password.c_str());
  }
  if (!CAFile.empty())
    curl_easy_setopt(Handle, CURLOPT_CAINFO, CAFile.c_str());
  curl_easy_setopt(Handle, CURLOPT_SSL_VERIFYPEER, Verify ? 1L : 0L);
  curl_easy_setopt(Handle, CURLOPT_SSL_VERIFYHOST, Verify ? 2L : 0L);
  curl_easy_setopt(Handle, CURLOPT_CONNECTTIMEOUT_MS, 4000L);
  curl_easy_setopt(Handle, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(Handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, Error);
  curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(Handle, CURLOPT_WRITEDATA, &Result.Body);
  Result.Code = curl_easy_perform(Handle);
  curl_easy_getinfo(Handle, CURLINFO_RESPONSE_CODE, &Result.Status);
  curl_easy_getinfo(Handle, CURLINFO_HTTP_CONNECTCODE, &Result.ProxyStatus);
  curl_easy_cleanup(Handle);
  Result.Error = Error[0] != 0 ? Error : curl_easy_strerror(Result.Code);
  return Result;
}

enum class TServerKind { Tinyproxy, TinyproxyWithAuth, Microsocks, MicrosocksWithAuth, Danted, TLSSite };

std::unique_ptr<TProgramServer> MakeServer(TServerKind Kind) {
  switch (Kind) {
    case TServerKind::Tinyproxy:
      return std::make_unique<TTinyproxy>();
    case TServerKind::TinyproxyWithAuth:
      return std::make_unique<TTinyproxy>(Right);
    case TServerKind::Microsocks:
      return std::make_unique<TMicrosocks>();
    case TServerKind::MicrosocksWithAuth:
      return std::make_unique<TMicrosocks>(Right);
    case TServerKind::Danted:
      return std::make_unique<TDanted>();
    case TServerKind::TLSSite:
      return std::make_unique<TTLSSite>("<html>a page</html>");
  }
  return nullptr;
}

struct TProxyCase {
  const char* Name;
  TServerKind Server;
  const char* Scheme;  // how libcurl speaks to it
  TServerCredentials Sent;
  bool Works;
  long ProxyStatus;  // the answer to CONNECT; 0 where there is none
};

const TProxyCase ProxyCases[] = {
    {"TinyproxyTunnels", TServerKind::Tinyproxy, "http", None, true, 200},
    {"TinyproxyTakesRightCredentials", TServerKind::TinyproxyWithAuth, "http", Right, true, 200},
    // tinyproxy tells wrong credentials (401) from missing ones (407).
    {"TinyproxyRefusesWrongCredentials", TServerKind::TinyproxyWithAuth, "http", Wrong, false, 401},
    {"TinyproxyRefusesNoCredentials", TServerKind::TinyproxyWithAuth, "http", None, false, 407},
    {"TinyproxySpeaksNoSocks5", TServerKind::Tinyproxy, "socks5", None, false, 0},
    {"MicrosocksRelays", TServerKind::Microsocks, "socks5", None, true, 0},
    {"MicrosocksTakesRightCredentials", TServerKind::MicrosocksWithAuth, "socks5", Right, true, 0},
    {"MicrosocksRefusesWrongCredentials", TServerKind::MicrosocksWithAuth, "socks5", Wrong, false, 0},
    {"MicrosocksRefusesNoCredentials", TServerKind::MicrosocksWithAuth, "socks5", None, false, 0},
    {"MicrosocksSpeaksNoSocks4", TServerKind::Microsocks, "socks4", None, false, 0},
    {"MicrosocksSpeaksNoHTTP", TServerKind::Microsocks, "http", None, false, 0},
    {"DantedRelaysSocks4", TServerKind::Danted, "socks4", None, true, 0},
    {"DantedRelaysSocks4WithAUserId", TServerKind::Danted, "socks4", Right, true, 0},
    {"DantedRelaysSocks5", TServerKind::Danted, "socks5", None, true, 0},
    {"DantedSpeaksNoHTTP", TServerKind::Danted, "http", None, false, 0},
};

void PrintTo(const TProxyCase& Case, std::ostream* Stream) { *Stream << Case.Name; }

class RealProxy : public testing::TestWithParam<TProxyCase> {};

TEST_P(RealProxy, RelaysExactlyWhenProtocolAndCredentialsFit) {
  const TProxyCase& Case = GetParam();
  const std::unique_ptr<TProgramServer> Server = MakeServer(Case.Server);
  START_REAL_SERVER(*Server);
  TLoopbackSite Site(MakeReply("200 OK", "<html>the loopback page</html>"));
  const TFetch Result =
      Fetch(Site.URL("/page"), std::string(Case.Scheme) + "://" + Server->Definition(), Case.Sent);
  if (Case.Works) {
    EXPECT_EQ(Result.Code, CURLE_OK) << Result.Error << "\n" << Server->LogText();
    EXPECT_EQ(Result.Status, 200);
    EXPECT_EQ(Result.Body, "<html>the loopback page</html>");
    ASSERT_EQ(Site.Requests().size(), 1u);
    EXPECT_EQ(Site.Requests()[0].Document, "/page");
  } else {
    EXPECT_NE(Result.Code, CURLE_OK) << Server->LogText();
    EXPECT_TRUE(Result.Body.empty()) << Result.Body;
    EXPECT_TRUE(Site.Requests().empty());
  }
  EXPECT_EQ(Result.ProxyStatus, Case.ProxyStatus) << Result.Error;
}

INSTANTIATE_TEST_SUITE_P(, RealProxy, testing::ValuesIn(ProxyCases),
                         [](const testing::TestParamInfo<TProxyCase>& Info) { return Info.param.Name; });

// The process is gone: neither running nor a zombie that nobody collects.
bool ProcessGone(int Pid) { return ::kill(Pid, 0) != 0 && errno == ESRCH; }

// Every program, and whatever it started, has ended and been collected once
// its object is gone, and its port is free again.
class RealServer : public testing::TestWithParam<TServerKind> {};

TEST_P(RealServer, LeavesNothingBehind) {
  std::unique_ptr<TProgramServer> Server = MakeServer(GetParam());
  START_REAL_SERVER(*Server);
  const uint16_t Port = Server->Port();
  const std::vector<int> Started = ListDescendantProcesses(::getpid());
  ASSERT_FALSE(Started.empty());
  ASSERT_TRUE(IsLocalPortInUse(Port));
  Server.reset();
  for (const int Pid : Started)
    EXPECT_TRUE(ProcessGone(Pid)) << "process " << Pid << " of " << Started.size() << " is left";
  EXPECT_FALSE(IsLocalPortInUse(Port));
}

std::string ServerName(const testing::TestParamInfo<TServerKind>& Info) {
  static const char* const Names[] = {
      "Tinyproxy", "TinyproxyWithAuth", "Microsocks", "MicrosocksWithAuth", "Danted", "TLSSite"};
  return Names[static_cast<int>(Info.param)];
}

INSTANTIATE_TEST_SUITE_P(, RealServer,
                         testing::Values(TServerKind::Tinyproxy, TServerKind::Microsocks, TServerKind::Danted,
                                         TServerKind::TLSSite),
                         ServerName);

const char SecurePage[] = "<html>the secure page</html>";

class TLSSite : public testing::Test {
 protected:
  void SetUp() override { START_REAL_SERVER(Site); }
  TTLSSite Site{SecurePage};
};

TEST_F(TLSSite, VerifiesWithItsCertificateAsAuthority) {
  const TFetch Result = Fetch(Site.URL(), "", None, Site.CertificateFile());
  EXPECT_EQ(Result.Code, CURLE_OK) << Result.Error << "\n" << Site.LogText();
  EXPECT_EQ(Result.Status, 200);
  EXPECT_EQ(Result.Body, SecurePage);
}

TEST_F(TLSSite, FailsVerificationWithTheSystemAuthorities) {
  const TFetch Result = Fetch(Site.URL(), "");
  EXPECT_EQ(Result.Code, CURLE_PEER_FAILED_VERIFICATION) << Result.Error;
  EXPECT_TRUE(Result.Body.empty());
}

TEST_F(TLSSite, ServesUnverifiedWhenVerificationIsOff) {
  const TFetch Result = Fetch(Site.URL(), "", None, {}, false);
  EXPECT_EQ(Result.Code, CURLE_OK) << Result.Error;
  EXPECT_EQ(Result.Body, SecurePage);
}

// The way a check reaches it: through a tunnel, connection after connection.
TEST_F(TLSSite, ServesThroughAProxyAgainAndAgain) {
  TTinyproxy Proxy;
  START_REAL_SERVER(Proxy);
  for (int Round = 0; Round < 3; ++Round) {
    const TFetch Result = Fetch(Site.URL(), "http://" + Proxy.Definition(), None, Site.CertificateFile());
    EXPECT_EQ(Result.Code, CURLE_OK) << "round " << Round << ": " << Result.Error << "\n" << Site.LogText();
    EXPECT_EQ(Result.Body, SecurePage) << "round " << Round;
  }
}

}  // namespace
