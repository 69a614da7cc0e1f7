// Page downloads for the proxy sources, and the libcurl limits under them.
// All traffic stays on 127.0.0.1.

#include "uPageDownload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LoopbackServers.h"
#include "ScopedEnvironment.h"
#include "uFileUtils.h"
#include "uOSUtils.h"
#include "uUrlDownload.h"

namespace {

class Downloads : public testing::Test {
 protected:
  // Proxy variables in both cases are removed through FEnvironment so that loopback requests are
  // not sent to a proxy set on the machine.
  void SetUp() override {
    // Loopback pages are fetched directly, whatever proxy the machine names.
    for (const char* Name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
      FEnvironment.Unset(Name);
  }

  // Lists the names in the temporary folder; an empty list after a download shows it left no
  // temporary file behind.
  static std::vector<std::string> TempFolderEntries() {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(GetTempFolder()))
      Names.push_back(Entry.path().filename());
    return Names;
  }

  TScopedEnvironment FEnvironment;
};

TEST_F(Downloads, TextHasCRLFLinesAndTheExecutableNameAsUserAgent) {
  TLoopbackSite Site(MakeReply("200 OK", "one\ntwo\r\nthree\rfour"));
  // Bare LF, CRLF and bare CR all become CRLF, and a CRLF is added after the last line.
  EXPECT_EQ(DownloadURLText(Site.URL("/page")), "one\r\ntwo\r\nthree\r\nfour\r\n");
  const auto Requests = Site.Requests();
  ASSERT_EQ(Requests.size(), 1u);
  const std::string* Agent = FindHeader(Requests[0].Headers, "User-Agent");
  ASSERT_NE(Agent, nullptr);
  // The User-Agent is the test executable's own name.
  EXPECT_EQ(*Agent, "uPageDownloadTest");
  EXPECT_TRUE(TempFolderEntries().empty());
}

TEST_F(Downloads, FollowsRedirectsAndKeepsTheBodyOfAnErrorPage) {
  TLoopbackSite Site([](const THTTPRequest& Request) {
    if (Request.Document == "/old")
      return MakeReply("301 Moved Permanently", "moved", "Location: /new\r\n");
    if (Request.Document == "/new")
      return MakeReply("200 OK", "new page");
    return MakeReply("404 Not Found", "not here");
  });
  // The 301 is followed to /new, and a 404 still returns its body text rather than nothing.
  EXPECT_EQ(DownloadURLText(Site.URL("/old")), "new page\r\n");
  EXPECT_EQ(DownloadURLText(Site.URL("/missing")), "not here\r\n");
}

TEST_F(Downloads, OnlyHttpAndHttpsAreFetched) {
  TLoopbackSite Site([](const THTTPRequest& Request) {
    if (Request.Document == "/to-file")
      return MakeReply("302 Found", "", "Location: file:///etc/passwd\r\n");
    return MakeReply("200 OK", "served");
  });
  const std::string Port = std::to_string(Site.Port());
  for (const std::string& URL : {std::string("file:///etc/passwd"), "ftp://127.0.0.1:" + Port + "/",
                                 "gopher://127.0.0.1:" + Port, "dict://127.0.0.1:" + Port + "/x"}) {
    SCOPED_TRACE(URL);
    EXPECT_EQ(DownloadURLText(URL), "");
  }
  EXPECT_EQ(DownloadURLText(Site.URL("/to-file")), "");
  // Only the one redirecting request reached the site.
  EXPECT_EQ(Site.Requests().size(), 1u);
}

TEST_F(Downloads, UnreachableAddressGivesAnEmptyTextAndLeavesNoFile) {
  TClosedPort Closed;
  // A refused connection gives an empty text, yet DownloadURLToFile still reports true and leaves
  // an existing empty file.
  EXPECT_EQ(DownloadURLText("http://127.0.0.1:" + std::to_string(Closed.Port()) + "/"), "");
  EXPECT_TRUE(TempFolderEntries().empty());
  const std::string FileName = MakeTempFileName();
  EXPECT_TRUE(DownloadURLToFile("http://127.0.0.1:" + std::to_string(Closed.Port()) + "/", FileName));
  EXPECT_TRUE(IsExistingFile(FileName));
  EXPECT_EQ(LoadStringFromFile(FileName), "");
  RemoveFile(FileName);
}

TEST_F(Downloads, FileThatCannotBeWrittenRaises) {
  TLoopbackSite Site(MakeReply("200 OK", "x"));
  // /proc/self/status is a file, so a path below it cannot be created and the write raises
  // EInOutError.
  EXPECT_THROW(DownloadURLToFile(Site.URL(), "/proc/self/status/cannot/be"), EInOutError);
}

TEST_F(Downloads, HonoursTheProxyEnvironmentVariable) {
  TLoopbackSite Proxy(MakeReply("200 OK", "via the proxy"));
  TClosedPort Nowhere;
  // The target port is closed, so an answer can only come through the proxy, which receives the
  // full URL as its request target.
  FEnvironment.Set("http_proxy", "http://127.0.0.1:" + std::to_string(Proxy.Port()));
  const std::string URL = "http://127.0.0.1:" + std::to_string(Nowhere.Port()) + "/page";
  EXPECT_EQ(DownloadURLText(URL), "via the proxy\r\n");
  ASSERT_EQ(Proxy.Requests().size(), 1u);
  EXPECT_EQ(Proxy.Requests()[0].Document, URL);
}

TEST_F(Downloads, LargerPagesAreCutOffAtTheLimit) {
  const std::string Body(5000, 'x');
  TLoopbackSite Site([&Body](const THTTPRequest& Request) {
    if (Request.Document == "/chunked")
      return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + Body + "\r\n0\r\n\r\n";
    return MakeReply("200 OK", Body);
  });
  TUrlDownloadLimits Limits;
  Limits.MaxBytes = 1000;
  for (const std::string Path : {"/declared", "/chunked"}) {
    SCOPED_TRACE(Path);
    size_t Received = 0;
    std::string Error;
    // With MaxBytes 1000, both the declared and the chunked 5000 bytes fail, the callback sees at
    // most 1000 bytes, and an error text is set. The callback returns true for each non-empty
    // piece, so only the limit stops the transfer.
    EXPECT_FALSE(DownloadUrl(
        Site.URL(Path), "test",
        [&Received](std::string_view Piece) { return (Received += Piece.size()) > 0; }, Limits, &Error));
    EXPECT_LE(Received, 1000u);
    EXPECT_FALSE(Error.empty());
  }
  // A limit equal to the body size lets all 5000 bytes through.
  Limits.MaxBytes = 5000;
  std::string Whole;
  EXPECT_TRUE(DownloadUrl(
      Site.URL("/chunked"), "test",
      [&Whole](std::string_view Piece) {
        Whole.append(Piece);
        return true;
      },
      Limits));
  EXPECT_EQ(Whole, Body);
}

TEST_F(Downloads, StalledTransferEnds) {
  // Headers promise a body that never comes; the server holds the line.
  TLoopbackSite Site([](const THTTPRequest&) {
    SleepMs(2500);
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
  });
  TUrlDownloadLimits Limits;
  // The 2.5 s wait exceeds the 1 s stall limit, so the transfer ends with an error instead of
  // waiting for the 97 missing bytes.
  Limits.StallTimeoutS = 1;
  std::string Error;
  EXPECT_FALSE(DownloadUrl(
      Site.URL(), "test", [](std::string_view) { return true; }, Limits, &Error));
  EXPECT_FALSE(Error.empty());
}

}  // namespace
