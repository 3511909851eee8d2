#include "proxy/proxy_detect.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "prax/prax_ref.h"
#include "proxy/ProxyProbes.h"
#include "publicInc/ResultCode.h"

namespace {

using commonutil::kProxyUnfinished;
using commonutil::ProxyInfo;
using support::ProxyProbes;
using support::ProxyRecorder;
using Servers = std::vector<std::string>;

constexpr char kUrl[] = "https://name:word@server.example/path";
constexpr unsigned int kUnfinished = kProxyUnfinished;

class TestDetect : public commonutil::ProxyDetect {
 public:
  // Never freed: probe threads may outlive the test, as they do the library's user.
  static TestDetect& Make() {
    static auto& all = *new std::vector<TestDetect*>;
    all.push_back(new TestDetect);
    return *all.back();
  }
};

ProxyInfo Proxy(const std::string& server, int port = 3128, const std::string& password = "pa ss") {
  ProxyInfo proxy;
  proxy.setProxyServer(server);
  proxy.setProxyPort(port);
  proxy.setProxyAccount("user");
  proxy.setProxyPassword(password);
  return proxy;
}

// Yields until the line was written `count` times.
void AwaitLog(const std::string& prefix, int count) {
  while (support::CountLogPrefix(prefix) < count) std::this_thread::yield();
}

class ProxyDetectTest : public testing::Test {
 protected:
  ProxyDetectTest() {
    support::ResetPlatformDouble();
    m_probes = ProxyProbes::Install();
    commonutil::CommonUtilManager::GetInstance().SetGlobalCallback(&m_announced);
  }

  TestDetect& m_detect = TestDetect::Make();
  std::shared_ptr<ProxyProbes> m_probes;
  ProxyRecorder m_announced;
};

TEST_F(ProxyDetectTest, AnswersAtOnceWithoutAProxyToTry) {
  ProxyRecorder first;
  EXPECT_EQ(m_detect.GetProxy(&first), 0U);
  EXPECT_EQ(first.Await(1), Servers{""});
  EXPECT_FALSE(m_detect.IsInUse(&first));
  EXPECT_EQ(m_detect.GetProxy(&first), 0U);
  EXPECT_EQ(m_detect.GetProxy(nullptr), 0U);
  EXPECT_EQ(first.Count(), 2U);
  EXPECT_EQ(support::CountLog("GetProxy return: No need proxy"), 3);
  EXPECT_EQ(support::CountNet("orb_http_syn_send_ex"), 0);
}

// The race, by who wins. The loser's finding replaces the winner's and reaches nobody but the
// facade's user.
TEST_F(ProxyDetectTest, TheFirstProbeAnswersAndEachDifferenceIsAnnounced) {
  struct Case {
    ProxyProbes::Kind winner;
    std::string answer, later;
    Servers announced;
  };
  int ended = 0;
  for (const Case& c : {Case{ProxyProbes::kDirect, "", "proxy.a", {"proxy.a"}},
                        Case{ProxyProbes::kProxied, "proxy.b", "", {"proxy.b", ""}}}) {
    TestDetect& detect = TestDetect::Make();
    ProxyRecorder announced;
    commonutil::CommonUtilManager::GetInstance().SetGlobalCallback(&announced);
    detect.SetUserInfo(Proxy(c.answer + c.later), kUrl);
    ProxyRecorder superseded;
    ProxyRecorder asked;
    EXPECT_EQ(detect.GetProxy(&superseded), kUnfinished);
    EXPECT_EQ(detect.GetProxy(&asked), kUnfinished);
    EXPECT_TRUE(detect.IsInUse(&asked));
    EXPECT_FALSE(detect.IsInUse(&superseded));

    m_probes->Finish(c.winner, 0, 500);  // any status is an answer
    EXPECT_EQ(asked.Await(1), Servers{c.answer});
    ProxyRecorder decided;
    EXPECT_EQ(detect.GetProxy(&decided), 0U);
    EXPECT_EQ(decided.Await(1), Servers{c.answer});

    m_probes->Finish(
        c.winner == ProxyProbes::kDirect ? ProxyProbes::kProxied : ProxyProbes::kDirect, 0);
    EXPECT_EQ(announced.Await(c.announced.size()), c.announced);
    EXPECT_EQ(detect.GetProxy(&decided), 0U);
    EXPECT_EQ(decided.Await(2).back(), c.later);
    EXPECT_EQ(asked.Count(), 1U);
    EXPECT_EQ(superseded.Count(), 0U);
    detect.SetUserInfo(Proxy(c.answer + c.later), kUrl);  // the same: still decided
    EXPECT_EQ(detect.GetProxy(&decided), 0U);
    detect.SetUserInfo(Proxy(c.answer + c.later, 8080), kUrl);
    EXPECT_EQ(detect.GetProxy(&decided), kUnfinished);
    m_probes->Finish(ProxyProbes::kDirect, 7);
    m_probes->Finish(ProxyProbes::kProxied, 7);
    AwaitLog("detectproxy=", ended += 4);
  }
}

TEST_F(ProxyDetectTest, TwoFailuresLeaveTheQuestionOpenUntilSomethingChanges) {
  m_detect.SetUserInfo(Proxy("proxy.example"), kUrl);
  ProxyRecorder asked;
  EXPECT_EQ(m_detect.GetProxy(&asked), kUnfinished);
  m_probes->Finish(ProxyProbes::kDirect, 7);
  m_probes->Finish(ProxyProbes::kProxied, 7);
  AwaitLog("detectproxy=", 2);
  m_detect.SetUserInfo(Proxy("proxy.example"), kUrl);  // the same: still open
  EXPECT_EQ(m_detect.GetProxy(&asked), kUnfinished);
  EXPECT_EQ(support::CountNet("orb_http_syn_send_ex"), 2);

  m_detect.SetUserInfo(Proxy("proxy.example", 3128, "other"), kUrl);
  EXPECT_EQ(m_detect.GetProxy(&asked), kUnfinished);
  m_probes->AwaitBegun(4);
  m_detect.NetworkChange("192.0.2.1", &asked);  // asks anew with the same settings
  m_probes->AwaitBegun(6);
  EXPECT_EQ(support::CountLog("new localIP=192.0.2.1"), 1);
  EXPECT_EQ(asked.Count(), 0U);
  m_probes->Finish(ProxyProbes::kProxied, 0);
  EXPECT_EQ(asked.Await(1), Servers{"proxy.example"});
  EXPECT_EQ(m_announced.Await(1), Servers{"proxy.example"});
  m_probes->Finish(ProxyProbes::kProxied, 7);
  m_probes->Finish(ProxyProbes::kDirect, 7);
  m_probes->Finish(ProxyProbes::kDirect, 7);
}

TEST_F(ProxyDetectTest, SendsTheSettingsWhereTheyFitAndKeepsSecretsOutOfTheLog) {
  ORB_HTTP_REQUEST seen = {};
  ORB_HTTP_PROXY proxy = {};
  support::SetHttpExchange([&](ORB_HTTP_REQUEST& request) {
    if (request.proxy == nullptr) return 7;  // a late probe of another test
    seen = request;
    proxy = *request.proxy;
    request.status = 407;
    return 0;
  });
  m_detect.SetUserInfo(Proxy("proxy.example", 70000), kUrl);
  EXPECT_EQ(m_detect.detectURL(Proxy("proxy.example", 70000)), 0);
  EXPECT_STREQ(seen.url, kUrl);
  EXPECT_EQ(seen.method, 0);
  EXPECT_STREQ(proxy.address, "proxy.example");
  EXPECT_EQ(proxy.port, 70000);  // the HTTP library refuses it
  EXPECT_STREQ(proxy.user, "user");
  EXPECT_STREQ(proxy.password, "pa ss");
  EXPECT_EQ(support::CountLog("<in> proxy=proxy.example 70000 user psdnum=5 "
                              "serverURL=https://***@server.example/path"),
            1);
  EXPECT_EQ(support::CountLog("detectproxy=proxy.example, port=70000, "
                              "url=https://***@server.example/path, orb_http_syn_send; ret=0, "
                              "statusCode=407"),
            1);
  for (const std::string& line : support::LogTexts()) {
    EXPECT_EQ(line.find("pa ss"), std::string::npos) << line;
    EXPECT_EQ(line.find("name:word"), std::string::npos) << line;
  }
  ProxyInfo tooLong = Proxy("proxy.example");
  tooLong.setProxyAccount(std::string(256, 'u'));
  m_detect.SetUserInfo(tooLong, std::string(2048, 'x'));
  EXPECT_EQ(m_detect.detectURL(tooLong), 0);
  EXPECT_STREQ(seen.url, "");
  EXPECT_STREQ(proxy.user, "");
  EXPECT_EQ(support::CountLogPrefix("secure function return err: ", 0), 1);
}

TEST_F(ProxyDetectTest, NoLineShowsWhatWasPastedIntoAnAddress) {
  int probes = 0;
  for (const std::string address :
       {"word@h", "user:word@h:1/?next=http://x", "http://a@word@h", "http:/user:word@h",
        "https:///user:word@h/p", "http://user:word@h?q"}) {
    ProxyRecorder asked;
    TestDetect& detect = TestDetect::Make();
    detect.SetUserInfo(Proxy(address), address);
    EXPECT_EQ(detect.GetProxy(&asked), kUnfinished);
    m_probes->Finish(ProxyProbes::kProxied, 0);
    EXPECT_EQ(asked.Await(1), Servers{address});
    EXPECT_EQ(detect.GetProxy(&asked), 0U);
    m_probes->Finish(ProxyProbes::kDirect, 7);
    probes += 2;
    AwaitLog("detectproxy=", probes);
  }
  for (const std::string& line : support::LogTexts()) {
    EXPECT_EQ(line.find("word@"), std::string::npos) << line;
  }
  EXPECT_EQ(support::CountLog("GetProxy return: SUCCESS: https:///***@h/p"), 1);
}

TEST_F(ProxyDetectTest, ThreadsThatCannotStartAreReportedEach) {
  m_detect.SetUserInfo(Proxy("proxy.example"), kUrl);
  PRAX_Ref_FailNext(PRAX_REF_THREAD_CREATE, 3, EAGAIN);
  EXPECT_EQ(m_detect.GetProxy(nullptr), kUnfinished);
  EXPECT_EQ(support::CountLog("Create thread to ProxyDetect failed", 0), 2);
  EXPECT_EQ(support::CountLog("Create thread to ProxyDetect failed:DetectTimeoutThread", 0), 1);
  EXPECT_EQ(m_detect.GetProxy(nullptr), kUnfinished);
}

}  // namespace
