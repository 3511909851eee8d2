// The HTTP library against servers and proxies of other projects, and against one that means harm.
#include "zel_platform/http.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "LoopbackServer.h"
#include "config/config_ref.h"
#include "config/settings.h"
#include "http/HttpClient.h"
#include "http/http_ref.h"
#include "logger/logger_ref.h"
#include "support/HttpPeers.h"
#include "support/TempDir.h"
#include "zel_platform/prax.h"

namespace {

using support::Peer;
using support::ProxyAccess;
using zelctl::LoopbackRequest;
using zelctl::LoopbackServer;

constexpr int kAmpleMs = 60000;
constexpr int kShortMs = 300;
constexpr const char* kVariables[] = {"http_proxy", "https_proxy", "no_proxy"};

ORB_HTTP_PROXY Proxy(std::uint16_t port, const char* user = "", const char* password = "",
                     const char* address = "127.0.0.1") {
  ORB_HTTP_PROXY proxy = {};
  std::snprintf(proxy.address, sizeof(proxy.address), "%s", address);
  proxy.port = port;
  std::snprintf(proxy.user, sizeof(proxy.user), "%s", user);
  std::snprintf(proxy.password, sizeof(proxy.password), "%s", password);
  return proxy;
}

struct Outcome {
  int result;
  unsigned int status;
  std::string body, headers, id;
};

Outcome Get(const std::string& url, const ORB_HTTP_PROXY* proxy = nullptr) {
  ORB_HTTP_REQUEST request = {};
  std::snprintf(request.url, sizeof(request.url), "%s", url.c_str());
  request.proxy = proxy;
  const int result = orb_http_syn_send_ex(&request, 0);
  const auto taken = [](void* buffer) {
    const std::string text = buffer == nullptr ? "" : static_cast<const char*>(buffer);
    PRAX_MemFreeSetNullD(&buffer);
    return text;
  };
  return {result, request.status, taken(request.buffer1), taken(request.buffer2),
          request.requestId};
}

std::string Url(std::uint16_t port, const std::string& path, const char* scheme = "http") {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
}

class HttpTest : public testing::Test {
 protected:
  // Nothing listens there: whoever follows the environment fails.
  HttpTest() {
    for (const char* name : kVariables) ::setenv(name, "http://127.0.0.1:1", 1);
    ::setenv("no_proxy", "*", 1);
    Configure(kAmpleMs);
  }
  ~HttpTest() override {
    for (const char* name : kVariables) ::unsetenv(name);
    (void)orb_http_set_proxy("", "", "", 0);
    orb_config_ref_clear();
    logger_ref_reset();
  }

  void Configure(int totalMs, const std::string& caFile = "") {
    support::WriteWholeFile(m_dir.File("platform.json"), R"({"http":{"totalTimeoutMs":)" +
                                                             std::to_string(totalMs) +
                                                             R"(,"caFile":")" + caFile + "\"}}");
    orb_config_set_directory(m_dir.Path());
  }

  support::TempDir m_dir;
};

TEST_F(HttpTest, AnOriginsAnswerIsHandedOverWhateverItsStatus) {
  const auto nginx = support::StartNginx(support::MakeCertificate());
  std::set<std::string> ids;
  for (const auto& [path, status] : std::vector<std::pair<std::string, unsigned int>>{
           {"/moved", 302}, {"/missing", 404}, {"/bad-gateway", 502}, {"/ok", 200}}) {
    const Outcome outcome = Get(Url(nginx->Port(), path));
    EXPECT_EQ(outcome.result, 0) << path;
    EXPECT_EQ(outcome.status, status) << path;
    EXPECT_EQ(outcome.headers.rfind("HTTP/1.1 " + std::to_string(status), 0), 0U) << path;
    EXPECT_EQ(outcome.body == "fine", status == 200) << outcome.body;
    EXPECT_TRUE(outcome.id.size() == 32 && ids.insert(outcome.id).second) << outcome.id;
  }
  EXPECT_EQ(Get(Url(nginx->Port(), "/closed")).result, CURLE_GOT_NOTHING);
  Configure(kShortMs);
  const Outcome slow = Get(Url(nginx->Port(), "/slow"));
  EXPECT_EQ(slow.result, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(slow.body, "") << "of a broken exchange nothing is handed over";
}

TEST_F(HttpTest, OnlyATrustedCertificateIsAccepted) {
  const support::Certificate certificate = support::MakeCertificate();
  const auto nginx = support::StartNginx(certificate);
  const auto squid = support::StartSquid(ProxyAccess::kBasic);
  const ORB_HTTP_PROXY proxy = Proxy(squid->Port(), support::kProxyUser, support::kProxyPassword);
  const std::string url = Url(nginx->TlsPort(), "/ok", "https");
  EXPECT_EQ(Get(url).result, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(Get(url, &proxy).result, CURLE_PEER_FAILED_VERIFICATION);

  support::WriteWholeFile(m_dir.File("ca.pem"), certificate.certificate);
  Configure(kAmpleMs, m_dir.File("ca.pem"));
  EXPECT_EQ(Get(url).status, 200U);
  EXPECT_EQ(Get(url, &proxy).status, 200U);
  EXPECT_EQ(Get(Url(nginx->TlsPort(), "/ok", "https").replace(8, 9, "localhost")).result,
            CURLE_PEER_FAILED_VERIFICATION)
      << "the certificate is for another name";
}

TEST_F(HttpTest, AProxyAnswersOrRefusesAndIsReallyUsed) {
  const auto nginx = support::StartNginx(support::MakeCertificate());
  const char* const good = support::kProxyPassword;
  const struct {
    std::unique_ptr<Peer> peer;
    const char* password;
    const char* path;
    unsigned int status;
    bool tunnels;
  } cases[] = {{support::StartSquid(ProxyAccess::kOpen), "", "/forbidden", 403, true},
               {support::StartSquid(ProxyAccess::kBasic), good, "/ok", 200, true},
               {support::StartSquid(ProxyAccess::kBasic), "", "/ok", 407, false},
               {support::StartSquid(ProxyAccess::kDigest), good, "/ok", 200, true},
               {support::StartSquid(ProxyAccess::kDigest), "wrong", "/ok", 407, false},
               {support::StartTinyproxy(ProxyAccess::kOpen, "127.0.0.9"), "", "/ok", 403, false},
               {support::StartTinyproxy(ProxyAccess::kBasic), "wrong", "/ok", 401, false}};
  for (const auto& each : cases) {
    const std::string name = testing::PrintToString(&each - cases);
    const char* const user = *each.password == '\0' ? "" : support::kProxyUser;
    const ORB_HTTP_PROXY proxy = Proxy(each.peer->Port(), user, each.password);
    const Outcome outcome = Get(Url(nginx->Port(), each.path), &proxy);
    EXPECT_EQ(outcome.result, 0) << name;
    EXPECT_EQ(outcome.status, each.status) << name;
    EXPECT_TRUE(each.status != 200 || outcome.headers.find("Via: ") != std::string::npos) << name;
    ASSERT_EQ(orb_http_set_proxy("127.0.0.1", user, each.password, each.peer->Port()), 0);
    EXPECT_EQ(orb_http_proxy_connect(7, "127.0.0.1", nginx->Port()) == 0, each.tunnels) << name;
  }
  EXPECT_EQ(Get(Url(nginx->Port(), "/ok")).headers.find("Via: "), std::string::npos)
      << "an exchange without a proxy of its own is direct";
}

TEST_F(HttpTest, WhatNamesNoHttpPeerIsRefusedBeforeAnythingIsSent) {
  int asked = 0;  // read while nobody asks
  LoopbackServer peer(SOCK_STREAM, [&asked](int client) {
    ++asked;
    LoopbackRequest request;
    if (zelctl::ReadRequest(client, &request)) zelctl::SendAll(client, "HTTP/1.1 200 OK\r\n\r\n");
  });
  for (const std::string& url :
       {std::string(), std::string("file:///etc/hostname"), Url(peer.Port(), "/", "ftp"),
        Url(peer.Port(), "/", "gopher"), std::string("http://\r\n/"), std::string(2047, 'h')}) {
    EXPECT_NE(Get(url).result, 0) << url;
  }
  std::vector<ORB_HTTP_PROXY> proxies(4, Proxy(peer.Port()));
  proxies[0].port = 0;
  proxies[1].port = 65536 + peer.Port();
  std::memset(proxies[2].address, '1', sizeof(proxies[2].address));  // no end
  std::memset(proxies[3].password, 'p', sizeof(proxies[3].password));
  for (const char* address : {"", "socks5://127.0.0.1", "ftp://127.0.0.1", "127.0.0.1 evil"}) {
    proxies.push_back(Proxy(peer.Port(), "", "", address));
  }
  for (const ORB_HTTP_PROXY& proxy : proxies) {
    EXPECT_NE(Get(Url(peer.Port(), "/"), &proxy).result, 0) << proxy.port;
  }
  ORB_HTTP_REQUEST request = {};
  request.method = 1;
  EXPECT_NE(orb_http_syn_send_ex(&request, 0), 0);
  request.method = 0;
  std::memset(request.url, 'u', sizeof(request.url));
  EXPECT_NE(orb_http_syn_send_ex(&request, 0), 0);
  EXPECT_NE(orb_http_syn_send_ex(nullptr, 0), 0);
  EXPECT_NE(orb_http_proxy_connect(1, "127.0.0.1", peer.Port()), 0) << "there is no proxy";
  ASSERT_EQ(orb_http_set_proxy("127.0.0.1", "", "", peer.Port()), 0);
  for (const char* host : {"", "a b", "user@host", "host/path", "h\r\nX: y"}) {
    EXPECT_NE(orb_http_proxy_connect(1, host, 443), 0) << host;
  }
  EXPECT_NE(orb_http_proxy_connect(1, nullptr, 443), 0);
  EXPECT_NE(orb_http_proxy_connect(1, "host", 0), 0);
  const support::LoopbackPort dead;
  const ORB_HTTP_PROXY ipv6 = Proxy(dead.Number(), "", "", "::1");
  EXPECT_EQ(Get(Url(peer.Port(), "/"), &ipv6).result, CURLE_COULDNT_CONNECT) << "it names a peer";
  EXPECT_EQ(asked, 0);
  const ORB_HTTP_PROXY withScheme = Proxy(peer.Port(), "", "", "http://x:y@127.0.0.1:9/path");
  EXPECT_EQ(Get("http://origin.example/", &withScheme).status, 200U) << "the block's port counts";
}

const char* EndOf(int result) {
  if (result == 0) return "completes";
  return result == CURLE_OPERATION_TIMEDOUT ? "times out" : "fails";
}

TEST_F(HttpTest, AHostilePeerCostsAtMostTheTimeOutAndTheLimit) {
  const std::string ok = "HTTP/1.1 200 OK\r\n", chunked = "Transfer-Encoding: chunked\r\n\r\n";
  const std::string block(16384, 'b'), header = "X: " + block + "\r\n";
  const std::string refusal = "HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=\"x\"\r\n";
  const struct {
    int totalMs;  // short where the peer never comes to an end by itself
    const std::string exchange, tunnel;
    std::string start, rest;  // sent once, and for ever
  } cases[] = {{kAmpleMs, "completes", "completes", ok + "\r\n", block},
               {kAmpleMs, "fails", "fails", ok, header},
               {kAmpleMs, "fails", "fails", "", "HTTP/1.1 100 Go on\r\n\r\n"},
               {kAmpleMs, "fails", "completes", ok + chunked + "0\r\n", header},
               {kShortMs, "times out", "times out", refusal + chunked, "4000\r\n" + block + "\r\n"},
               {kShortMs, "times out", "times out", "", ""}};
  for (const auto& each : cases) {
    Configure(each.totalMs);
    LoopbackServer peer(SOCK_STREAM, [&each](int client) {
      LoopbackRequest request;
      bool isOpen = zelctl::ReadRequest(client, &request) && zelctl::SendAll(client, each.start);
      while (isOpen && !each.rest.empty()) isOpen = zelctl::SendAll(client, each.rest);
      (void)zelctl::ReadRequest(client, &request);  // there is none: until the other side closes
    });
    const ORB_HTTP_PROXY proxy = Proxy(peer.Port(), "user", "secret");
    const Outcome outcome = Get("http://origin.example/", &proxy);
    EXPECT_EQ(EndOf(outcome.result), each.exchange) << each.rest.substr(0, 20);
    EXPECT_EQ(outcome.status, outcome.result == 0 ? 200U : 0U);
    EXPECT_LE(outcome.body.size() + outcome.headers.size(), kHttpKeptBytes);
    EXPECT_EQ(outcome.body.empty(), outcome.result != 0);
    ASSERT_EQ(orb_http_set_proxy("127.0.0.1", "user", "secret", peer.Port()), 0);
    const int tunnel = orb_http_proxy_connect(1, "origin.example", 443);
    EXPECT_EQ(EndOf(tunnel), each.tunnel) << each.rest.substr(0, 20);
  }
}

TEST_F(HttpTest, NoCredentialAndNoQueryReachesTheLog) {
  std::string log;
  logger_ref_set_sink([&log](const LogSinkLine& line) { log += line.text + "\n"; });
  const support::LoopbackPort dead;
  const ORB_HTTP_PROXY proxy = Proxy(dead.Number(), "proxy-user", "proxy-secret");
  EXPECT_NE(Get("http://url-user:url-se@cret@127.0.0.1/path?token=secret", &proxy).result, 0);
  ASSERT_EQ(orb_http_set_proxy("127.0.0.1", "proxy-user", "proxy-secret", dead.Number()), 0);
  EXPECT_NE(orb_http_proxy_connect(1, "127.0.0.1", 443), 0);
  EXPECT_NE(log.find("http: GET http://***@127.0.0.1/path failed"), std::string::npos) << log;
  EXPECT_NE(log.find("http: tunnel failed"), std::string::npos) << log;
  for (const char* text : {"user", "url-se", "cret", "token"}) {
    EXPECT_EQ(log.find(text), std::string::npos) << log;
  }
  const std::pair<const char*, const char*> masked[] = {
      {"http://host/p", "http://host/p"},
      {"http://u:p@host/?q=http://x@y", "http://***@y"},
      {"u:p@host/?q=http://x", "***@host/"},
      {"http://u:p?#/@host#f", "http://***@host"}};
  for (const auto& [url, text] : masked) EXPECT_EQ(HttpMaskedUrl(url), text);
}

TEST_F(HttpTest, APartThatIsNoRegularFileFailsAtOnce) {
  ASSERT_EQ(::mkfifo(m_dir.File("pipe").c_str(), 0600), 0);
  const support::LoopbackPort dead;
  for (const char* name : {"pipe", "missing", ""}) {
    HttpCall upload;
    upload.method = HttpMethod::kPost;
    upload.url = Url(dead.Number(), "/upload");
    upload.parts = {{"file", "", m_dir.File(name), "shown.log"}};
    EXPECT_EQ(HttpSend(upload).curlCode, CURLE_READ_ERROR) << name;
  }
}

}  // namespace
