#pragma once

// Real server programs of the test machine, each started for one test on a
// free loopback port with a configuration written to a private folder:
// tinyproxy (HTTP, optionally with Basic authentication), microsocks (SOCKS5,
// optionally with a user name and password), danted (SOCKS4 and SOCKS5
// without authentication) and an https site served by openssl s_server with a
// certificate made for 127.0.0.1. The program and everything it started end
// with the object, and its folder is removed.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TChildProcess;

// A user name and password a server demands; both empty: none.
struct TServerCredentials {
  std::string UserName;
  std::string Password;
  bool Empty() const { return UserName.empty() && Password.empty(); }
};

// True under CI=true, where a missing program fails the tests that need it
// instead of skipping them.
bool RealProgramsRequired();

// One started server program: the main thread makes, starts and ends it.
class TProgramServer {
 public:
  TProgramServer();
  virtual ~TProgramServer();
  TProgramServer(const TProgramServer&) = delete;
  TProgramServer& operator=(const TProgramServer&) = delete;

  // The installed program, or the empty text.
  virtual std::string FindProgram() const = 0;
  // The Debian package that brings it.
  virtual std::string PackageName() const = 0;

  // Starts the program and waits until its port accepts connections; a start
  // that fails (its port taken meanwhile) is tried again on another port.
  // False with the reason, the program's own output included, in Error.
  bool Start(std::string& Error);

  uint16_t Port() const { return FPort; }
  // 127.0.0.1:PORT
  std::string Definition() const;
  // What the program wrote to its log files and its output so far.
  std::string LogText() const;

 protected:
  // The private folder that holds the configuration and the logs.
  const std::string& Folder() const { return FFolder; }
  // Writes what the program needs to listen at 127.0.0.1:Port into Folder()
  // and returns the program's command line, the program first.
  virtual std::vector<std::string> Prepare(uint16_t Port, std::string& Error) = 0;

 private:
  std::string FFolder;
  uint16_t FPort = 0;
  std::unique_ptr<TChildProcess> FProcess;
};

// tinyproxy: an HTTP proxy that tunnels to every port; with credentials it
// answers 407 to requests without the right Proxy-Authorization.
class TTinyproxy : public TProgramServer {
 public:
  // Lines: more of its configuration ("DisableViaHeader Yes").
  explicit TTinyproxy(TServerCredentials Credentials = {}, std::vector<std::string> Lines = {})
      : FCredentials(std::move(Credentials)), FLines(std::move(Lines)) {}
  std::string FindProgram() const override;
  std::string PackageName() const override { return "tinyproxy"; }

 protected:
  std::vector<std::string> Prepare(uint16_t Port, std::string& Error) override;

 private:
  const TServerCredentials FCredentials;
  const std::vector<std::string> FLines;
};

// microsocks: a SOCKS5 proxy; with credentials it offers only the user name
// and password method.
class TMicrosocks : public TProgramServer {
 public:
  explicit TMicrosocks(TServerCredentials Credentials = {}) : FCredentials(std::move(Credentials)) {}
  std::string FindProgram() const override;
  std::string PackageName() const override { return "microsocks"; }

 protected:
  std::vector<std::string> Prepare(uint16_t Port, std::string& Error) override;

 private:
  const TServerCredentials FCredentials;
};

// danted (Dante): SOCKS4 and SOCKS5 without authentication, for clients and
// targets on 127.0.0.0/8. As root it serves as the user nobody.
class TDanted : public TProgramServer {
 public:
  std::string FindProgram() const override;
  std::string PackageName() const override { return "dante-server"; }

 protected:
  std::vector<std::string> Prepare(uint16_t Port, std::string& Error) override;
};

// squid: a forwarding and tunnelling HTTP proxy for clients on loopback, with
// no cache, configured by its forwarded_for (on, off, delete, transparent)
// and via (on, off) directives. As root it serves as the user nobody.
class TSquid : public TProgramServer {
 public:
  TSquid(std::string ForwardedFor, bool Via) : FForwardedFor(std::move(ForwardedFor)), FVia(Via) {}
  std::string FindProgram() const override;
  std::string PackageName() const override { return "squid"; }

 protected:
  std::vector<std::string> Prepare(uint16_t Port, std::string& Error) override;

 private:
  const std::string FForwardedFor;
  const bool FVia;
};

// An https site: openssl s_server serving the file page.html with Body, under
// a self-signed certificate for the IP address 127.0.0.1 made at the start.
// It serves one connection at a time and closes each after its reply.
class TTLSSite : public TProgramServer {
 public:
  explicit TTLSSite(std::string Body) : FBody(std::move(Body)) {}
  std::string FindProgram() const override;
  std::string PackageName() const override { return "openssl"; }

  // https://127.0.0.1:PORT/page.html
  std::string URL() const;
  // The certificate in PEM, to verify the site with as its own CA.
  std::string CertificateFile() const;

 protected:
  std::vector<std::string> Prepare(uint16_t Port, std::string& Error) override;

 private:
  const std::string FBody;
};

// Starts Server inside a test (its body or SetUp): a missing program skips
// the test, naming the package, or fails it under CI=true; a program that is
// there and does not start fails the test.
#define START_REAL_SERVER(Server)                                                                           \
  do {                                                                                                      \
    if ((Server).FindProgram().empty()) {                                                                   \
      if (RealProgramsRequired())                                                                           \
        FAIL() << (Server).PackageName() << " is not installed (scripts/install-deps test installs it)";    \
      GTEST_SKIP() << (Server).PackageName() << " is not installed; scripts/install-deps test installs it"; \
    }                                                                                                       \
    std::string StartError;                                                                                 \
    ASSERT_TRUE((Server).Start(StartError)) << StartError;                                                  \
  } while (false)
