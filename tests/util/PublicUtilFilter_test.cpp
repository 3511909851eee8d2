#include <sstream>

#include <gtest/gtest.h>

#include "support/PlatformDouble.h"
#include "support/TempDir.h"
#include "util/PublicUtil.h"

namespace commonutil {
namespace {

constexpr char kNoIntranet[] =
    "the sdkCommonConfig sdk config file not font key the zel_intranet .";
constexpr char kIdentifier[] = "0123456789abcdef0123456789abcdef";

std::string Stars(std::size_t count) { return std::string(count, '*'); }

// `pairs` are texts, each followed by what the rule makes of it. Returns how many.
int ExpectMasked(std::string (*rule)(const std::string&), const std::string& pairs) {
  std::istringstream words(pairs);
  int count = 0;
  for (std::string text, masked; words >> text >> masked; ++count) {
    EXPECT_EQ(rule(text), masked) << text;
  }
  return count;
}

class PublicUtilFilterTest : public ::testing::Test {
 protected:
  PublicUtilFilterTest() {
    support::ResetPlatformDouble();
    PublicUtil::SetConfigFilePath(m_dir.Path());
  }

  const support::TempDir m_dir;
};

TEST_F(PublicUtilFilterTest, GeneralRuleKeepsTheEdgesOfTheBytes) {
  ExpectMasked(PublicUtil::filterWordGeneral,
               "abc ***  abcd a***  abcde a****  abcdef a****f  0123456789abc 0***********c "
               "0123456789abcd 01*********bcd  \xC3\xA4\xC3\xB6\xC3\xBC \xC3****\xBC");
  EXPECT_EQ(PublicUtil::filterWordGeneral(std::string("a\0b\0cd", 6)), "a****d");
}

// What is not UTF-8 must never come back readable.
TEST_F(PublicUtilFilterTest, NameRuleKeepsTheFirstCharacterWholeAndNothingThatIsNotUtf8) {
  ExpectMasked(PublicUtil::filterWordUsername,
               "a a  John J***  \xF0\x9F\x98\x80 \xF0\x9F\x98\x80 "
               "\xE5\xBC\xA0\xE4\xB8\x89\xE4\xB8\xB0 \xE5\xBC\xA0**");
  for (const char* text :
       {"name\xFF", "\x80name", "name\xE5\xBC", "\xC0\xAFname", "\xED\xA0\x80x"}) {
    EXPECT_EQ(PublicUtil::filterWordUsername(text), "") << text;
    EXPECT_EQ(PublicUtil::filterWordUuid(text), "") << text;
  }
  const std::string bare[] = {kIdentifier, std::string(31, 'x') + "\xFF"};
  for (const std::string& text : bare) EXPECT_EQ(PublicUtil::filterWordUuid(text), text);
  EXPECT_EQ(PublicUtil::filterWordUuid(bare[0] + "0"), "0" + Stars(32));
  EXPECT_EQ(PublicUtil::filterWordUuid("a@" + std::string(30, 'b')), "a" + Stars(31));
}

TEST_F(PublicUtilFilterTest, IpListMasksTheLastOctetAndEverythingElseWhole) {
  EXPECT_EQ(PublicUtil::filterWordIp(""), "");
  ExpectMasked(PublicUtil::filterWordIp,
               "10.1.2.34;fe80::1 10.1.2.**;f*****1  ;x *  1.2.3.0004 1.2.3.0*** "
               "256.1.1.1 2*******1  \xFF\xFE\xFD\xFC;1.2.3.4 \xFF***;1.2.3.* "
               "1.2.3.4;;host.example.org; 1.2.3.*;;ho***********org");
}

TEST_F(PublicUtilFilterTest, RequestUrlKeepsSchemeAndHostAndDropsLeadingSlashes) {
  ExpectMasked(PublicUtil::filterWordReqUrl,
               "https://host:8443/abcdef/xy https://host:8443/a****f/** "
               "https://host//abcd/ https://host//a***  //a/secret a/s****t  noslash noslash "
               "https://host/login?token=secret https://host/lo*************ret");
}

TEST_F(PublicUtilFilterTest, ProxyUrlKeepsSchemePortAndShapeAndAnIntranetHost) {
  const int count =
      ExpectMasked(PublicUtil::filterWordProxyUrl,
                   "http://proxy.example.org:8080 http://pr************org:8080 "
                   "http://john:secret@10.1.2.34:3128/ http://j***:***@1*******4:3128/ "
                   "john@proxy.org j***@p*******g  fe80::1234 f********4 "
                   "socks5://[fe80::1]:1080 socks5://[*******]:1080 "
                   "http://host/path/file?user=john http://h***/p***/fi*********ohn "
                   "http://john:p@ss/w:rd@host:1 http://j***:***@h***:1 "
                   "http://host:port http://h*******t  secret@x://host s****t@**//h*** "
                   "http://\xFF\xFE\xFD\xFC:1/\x80 http://\xFF***:1/*");
  EXPECT_EQ(support::CountLog(kNoIntranet, 0), count);
  support::ClearLog();
  support::WriteWholeFile(m_dir.File("sdkCommonConfig.json"),
                          R"({"zel_intranet":"https://intra.example.org:443/pac"})");
  ExpectMasked(PublicUtil::filterWordProxyUrl,
               "http://john:pw@intra.example.org:8080/abcd "
               "http://j***:***@intra.example.org:8080/a*** "
               "http://other.example.org http://ot************org  /abcd /a***");
  // The second mode leaves nothing but the shape and reads no file.
  ExpectMasked(PublicUtil::filterWordProxyUrlMode2,
               "http://john:secret@intra.example.org:8080/path/x "
               "http://****:***@*****************:8080/****/*  fe80::1234 **********");
  EXPECT_EQ(support::CountLog(kNoIntranet), 0);
}

TEST_F(PublicUtilFilterTest, TheTypeSelectsTheRuleButForThreeBytesAndFewer) {
  const std::string url = "http://user:pw@10.1.2.34:80/abcdef";
  const std::string general = "ht" + Stars(29) + "def";
  for (int number = -1; number <= 10; ++number) {
    const auto type = static_cast<FILTER_WORD_TYPE>(number);
    const std::string expected = number == 1 || number == 2 ? "h" + Stars(33)
                                 : number == 7              ? "http://user:pw@10.1.2.34:80/a****f"
                                 : number == 8              ? "http://u***:***@1*******4:80/a****f"
                                 : number == 9              ? "http://****:***@*********:80/******"
                                                            : general;
    EXPECT_EQ(PublicUtil::filterWord(url, type), expected) << number;
    for (const char* text : {"", ";;", "a/b", "\xFF\xFE\xFD"}) {
      EXPECT_EQ(PublicUtil::filterWord(text, type), Stars(std::string(text).size())) << number;
    }
  }
  EXPECT_EQ(PublicUtil::filterWord(kIdentifier, FILTER_WORD_UUID), kIdentifier);
  EXPECT_EQ(PublicUtil::filterWord("10.1.2.34;fe80::1", FILTER_WORD_IP), "10.1.2.**;f*****1");
}

}  // namespace
}  // namespace commonutil
