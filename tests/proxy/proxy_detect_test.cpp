#include "proxy/proxy_detect.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "prax/prax_ref.h"
#include "proxy/ProxyProbes.h"
#include "proxy/ProxyRecorder.h"
#include "publicInc/ResultCode.h"
#include "util/UrlText.h"

namespace {

using commonutil::ProxyInfo;
using support::ProxyProbes;
using support::ProxyRecorder;
using Servers = std::vector<std::string>;

constexpr char kUrl[] = "https://name:word@server.example/path";
constexpr char kServer[] = "user:word@proxy.example";
constexpr unsigned int kUnfinished = commonutil::kProxyUnfinished;

class TestDetect : public commonutil::ProxyDetect {
 public:
  // Never freed: probe threads may outlive the test, as they do the library's user.
  static TestDetect& Make() {
    static auto& all = *new std::vector<TestDetect*>;
    all.push_back(new TestDetect);
    return *all.back();
  }
};

ProxyInfo Proxy(int port = 3128, const std::string& password = "pa ss") {
  ProxyInfo proxy;
  proxy.setProxyServer(kServer);
  proxy.setProxyPort(port);
  proxy.setProxyAccount("user");
  proxy.setProxyPassword(password);
  return proxy;
}

class ProxyDetectTest : public testing::Test {
 protected:
  ProxyDetectTest() {
    support::ResetPlatformDouble();
    m_probes = ProxyProbes::Install();
    commonutil::CommonUtilManager::GetInstance().SetGlobalCallback(&m_announced);
  }
  ~ProxyDetectTest() override {
    for (const std::string& line : support::LogTexts()) {
      EXPECT_EQ(line.find("pa ss"), std::string::npos) << line;
      EXPECT_EQ(line.find("word@"), std::string::npos) << line;
    }
  }

  // Lets both probes fail, and yields until `count` have ended.
  void FailBoth(int count) {
    m_probes->Finish(ProxyProbes::kDirect, 7);
    m_probes->Finish(ProxyProbes::kProxied, 7);
    while (support::CountLogPrefix("detectproxy=") < count) std::this_thread::yield();
  }

  TestDetect& m_detect = TestDetect::Make();
  std::shared_ptr<ProxyProbes> m_probes;
  ProxyRecorder m_announced;
};

TEST_F(ProxyDetectTest, AnswersAtOnceWithoutAProxyToTry) {
  ProxyRecorder asked;
  for (auto* const receiver : {&asked, &asked, static_cast<ProxyRecorder*>(nullptr)}) {
    EXPECT_EQ(m_detect.GetProxy(receiver), 0U);
    EXPECT_FALSE(m_detect.IsInUse(&asked));
  }
  EXPECT_EQ(asked.Await(2), (Servers{"", ""}));
  EXPECT_EQ(support::CountLog("GetProxy return: No need proxy"), 3);
  EXPECT_EQ(support::CountNet("orb_http_syn_send_ex"), 0);
}

// The race, by who wins. The loser's finding replaces the winner's and reaches nobody but the
// facade's user.
TEST_F(ProxyDetectTest, TheFirstProbeAnswersAndEachDifferenceIsAnnounced) {
  struct Case {
    ProxyProbes::Kind winner, loser;
    std::string answer, later;
    Servers announced;
  };
  int ended = 0;
  for (const Case& c :
       {Case{ProxyProbes::kDirect, ProxyProbes::kProxied, "", kServer, {kServer}},
        Case{ProxyProbes::kProxied, ProxyProbes::kDirect, kServer, "", {kServer, ""}}}) {
    TestDetect& detect = TestDetect::Make();
    ProxyRecorder announced;
    commonutil::CommonUtilManager::GetInstance().SetGlobalCallback(&announced);
    detect.SetUserInfo(Proxy(), kUrl);
    ProxyRecorder superseded;
    ProxyRecorder asked;
    EXPECT_EQ(detect.GetProxy(&superseded), kUnfinished);
    EXPECT_EQ(detect.GetProxy(&asked), kUnfinished);
    EXPECT_TRUE(detect.IsInUse(&asked));
    EXPECT_FALSE(detect.IsInUse(&superseded));

    m_probes->Finish(c.winner, 0, 500);  // any status is an answer
    EXPECT_EQ(asked.Await(1), Servers{c.answer});
    ASSERT_EQ(detect.GetProxy(&asked), 0U);
    m_probes->Finish(c.loser, 0);
    EXPECT_EQ(announced.Await(c.announced.size()), c.announced);
    ASSERT_EQ(detect.GetProxy(&asked), 0U);
    detect.SetUserInfo(Proxy(), kUrl);  // the same: still decided, and now names these settings
    ASSERT_EQ(detect.GetProxy(&asked), 0U);
    EXPECT_EQ(asked.Await(4), (Servers{c.answer, c.answer, c.later, kServer}));
    EXPECT_EQ(superseded.Count(), 0U);
    for (const char* found : {"NoProxy", "UserProxy", "***@proxy.example"}) {
      EXPECT_GE(support::CountLog(std::string("GetProxy return: SUCCESS: ") + found, 2), 1);
    }
    detect.SetUserInfo(Proxy(8080), kUrl);
    EXPECT_EQ(detect.GetProxy(nullptr), kUnfinished);
    FailBoth(ended += 4);
  }
}

TEST_F(ProxyDetectTest, TwoFailuresLeaveTheQuestionOpenUntilSomethingChanges) {
  ProxyRecorder asked;
  for (int round = 0; round < 2; ++round) {  // the same settings again: still open
    m_detect.SetUserInfo(Proxy(), kUrl);
    EXPECT_EQ(m_detect.GetProxy(&asked), kUnfinished);
    if (round == 0) FailBoth(2);
  }
  EXPECT_EQ(support::CountNet("orb_http_syn_send_ex"), 2);
  m_detect.SetUserInfo(Proxy(3128, "other"), kUrl);
  EXPECT_EQ(m_detect.GetProxy(&asked), kUnfinished);
  FailBoth(4);
  m_detect.NetworkChange("192.0.2.1", &asked);  // asks anew with the same settings
  EXPECT_EQ(support::CountLog("new localIP=192.0.2.1"), 1);
  ASSERT_EQ(support::CountLog("GetProxy return: SDK_COMMON_E_ERR_PROXY_UNFINISH"), 1);
  EXPECT_EQ(asked.Count(), 0U);
  m_probes->Finish(ProxyProbes::kProxied, 0);
  EXPECT_EQ(asked.Await(1), Servers{kServer});
  EXPECT_EQ(m_announced.Await(1), Servers{kServer});
  m_probes->Finish(ProxyProbes::kDirect, 7);
}

TEST_F(ProxyDetectTest, SendsTheSettingsWhereTheyFit) {
  ORB_HTTP_REQUEST seen = {};
  ORB_HTTP_PROXY proxy = {};
  support::SetHttpExchange([&](ORB_HTTP_REQUEST& request) {
    if (request.proxy == nullptr) return 7;  // a late probe of another test
    seen = request;
    proxy = *request.proxy;
    request.status = 407;
    return 0;
  });
  m_detect.SetUserInfo(Proxy(70000), kUrl);
  EXPECT_EQ(m_detect.detectURL(Proxy(70000)), 0);
  EXPECT_STREQ(seen.url, kUrl);
  EXPECT_STREQ(proxy.address, kServer);
  EXPECT_EQ(proxy.port, 70000);  // the HTTP library refuses it
  EXPECT_STREQ(proxy.user, "user");
  EXPECT_STREQ(proxy.password, "pa ss");
  EXPECT_EQ(support::CountLog("<in> proxy=***@proxy.example 70000 user psdnum=5 "
                              "serverURL=https://***@server.example/path"),
            1);
  EXPECT_EQ(support::CountLog("detectproxy=***@proxy.example, port=70000, "
                              "url=https://***@server.example/path, orb_http_syn_send; ret=0, "
                              "statusCode=407"),
            1);
  const std::string analysed =
      "[reqid:" + std::string(32, '0') + "][resp:https://***@server.example/path] status = 407.";
  const auto calls = support::TrackCalls();  // maybe also of a late probe of another test
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const support::TrackCall& call) {
    return call.numbers == std::vector<long long>{2} &&
           call.texts == std::vector<std::string>{"native_sdk", "HTTP", "detectURL", analysed};
  }));
  ProxyInfo tooLong = Proxy();
  tooLong.setProxyAccount(std::string(256, 'u'));
  m_detect.SetUserInfo(tooLong, std::string(2048, 'x'));
  EXPECT_EQ(m_detect.detectURL(tooLong), 0);
  EXPECT_STREQ(seen.url, "");
  EXPECT_STREQ(proxy.user, "");
  EXPECT_EQ(support::CountLogPrefix("secure function return err: ", 0), 1);
}

TEST(UrlTextTest, NothingPastedBeforeAHostIsShown) {
  const std::pair<const char*, const char*> cases[] = {
      {"word@h", "***@h"},
      {"user:word@h:1/?next=http://x", "***@h:1/?next=http://x"},
      {"http://a@word@h", "http://***@h"},
      {"http:/user:word@h", "http:/***@h"},
      {"https:///user:word@h/p", "https:///***@h/p"},
      {"http://user:word@h?q@", "http://***@h?q@"}};
  for (const auto& [url, shown] : cases) EXPECT_EQ(commonutil::WithoutCredentials(url), shown);
}

TEST_F(ProxyDetectTest, ThreadsThatCannotStartAreReportedEach) {
  m_detect.SetUserInfo(Proxy(), kUrl);
  PRAX_Ref_FailNext(PRAX_REF_THREAD_CREATE, 3, EAGAIN);
  EXPECT_EQ(m_detect.GetProxy(nullptr), kUnfinished);
  EXPECT_EQ(support::CountLog("Create thread to ProxyDetect failed", 0), 2);
  EXPECT_EQ(support::CountLog("Create thread to ProxyDetect failed:DetectTimeoutThread", 0), 1);
}

}  // namespace
