// Small self-contained helpers: texts, URLs, files, JSON, and the settings read from
// "sdkCommonConfig.json". All functions are static and may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "publicInc/ZelExport.h"
#include "util/EncryptUtils.h"
#include "util/Mutex.h"

namespace commonutil {

// What kind of value a text is that is to be masked. The numbers are part of the interface; every
// other number selects the general rule.
enum FILTER_WORD_TYPE : int {
  FILTER_WORD_GENERAL = 0,          // filterWordGeneral
  FILTER_WORD_UUID = 1,             // filterWordUuid
  FILTER_WORD_USERNAME = 2,         // filterWordUsername
  FILTER_WORD_IP = 3,               // filterWordIp
  FILTER_WORD_REQ_URL = 7,          // filterWordReqUrl
  FILTER_WORD_PROXY_URL = 8,        // filterWordProxyUrl
  FILTER_WORD_PROXY_URL_MODE2 = 9,  // filterWordProxyUrlMode2
};

// Static functions only.
class ZEL_API PublicUtil {
 public:
  // --- Texts -----------------------------------------------------------------

  // The pieces between occurrences of `delimiter`, empty ones included, but none after a
  // trailing delimiter and none for an empty text. An empty delimiter gives the whole text.
  static std::vector<std::string> split(const std::string& text, const std::string& delimiter);
  // The text with the first `from` in it replaced; unchanged when there is none.
  static std::string replaceFirst(std::string text, const std::string& from, const std::string& to);
  // True for four decimal numbers of 0 to 255 joined by dots, 15 characters at most and nothing
  // behind them. Signs, leading zeros and blanks before a number are accepted.
  static bool isIPv4(const std::string& text);
  // Percent-encoding (RFC 3986 section 2.1), with "-_.!~*'()/" and the C library's letters and
  // digits copied, and every white-space character as "%20".
  static std::string urlEncode(const std::string& text);
  // The empty result for text that cannot be converted.
  static std::wstring UTF8ToWstring(const std::string& text);
  // The reverse; empty for what has no UTF-8.
  static std::string WstringToUTF8(const std::wstring& text);
  // The text unchanged: this platform has no other narrow encoding.
  static std::string UTF8ToAnsi(const std::string& text);

  // 0 for every thread, deliberately: all threads share one database connection, and that
  // connection is kept under this number.
  static std::uint64_t GetCurrentThreadId();

  // --- JSON ------------------------------------------------------------------

  // One line, without indentation.
  static std::string Json2String(const Json::Value& value);
  // True when `text` is a JSON object or array (comments and text behind it are tolerated).
  // Never throws: text nested too deeply is a failure as any other.
  static bool SafeParseJson(const std::string& text, Json::Value& out);
  // The same for a request: its text is not copied, and `out` has none of its comments.
  ZEL_LOCAL static bool SafeParseJson(const char* text, std::size_t length, Json::Value& out);

  // --- Files -----------------------------------------------------------------

  // Reads a whole file, however large, into a NUL-terminated buffer that the caller releases with
  // PRAX_MemFreeD. Returns 0, or 1 with `*buffer` null; an empty file is a failure.
  static unsigned int UtilReadFile(const std::string& path, char** buffer);

  // --- Secrets ---------------------------------------------------------------

  // The one of the process; lives to its end. Its functions stay inside the library: a host
  // encrypts with CommonUtilPrivateManager.
  static EncryptUtils& getEncryptUtilsInst();

  // --- Masking ---------------------------------------------------------------

  // The text as it may appear in a log line or an analytics event, by the rule of its kind. Up to
  // three bytes become stars under every rule.
  static std::string filterWord(const std::string& text, FILTER_WORD_TYPE type);
  // Keeps the first byte of four or five, the first and the last of six to thirteen, the first
  // two and the last three of more. A UTF-8 character at the edge may be cut.
  static std::string filterWordGeneral(const std::string& text);
  // Keeps the first character, however many bytes it has. Empty for text that is not UTF-8.
  static std::string filterWordUsername(const std::string& text);
  // Keeps 32 bytes without "@", a bare identifier; anything else is masked as a name.
  static std::string filterWordUuid(const std::string& text);
  // A list joined with ";": of an IPv4 address the last octet is masked, of any other entry all by
  // the general rule. Leading separators are dropped.
  static std::string filterWordIp(const std::string& text);
  // Keeps what lies before the third "/", which is scheme and host of a whole URL, and masks each
  // piece behind it. Leading slashes are dropped.
  static std::string filterWordReqUrl(const std::string& text);
  // "scheme://user:password@host:port/path" with scheme and port kept, the password as stars of a
  // fixed number, and user, host and each piece of the path masked by the general rule. The host of
  // the configured "zel_intranet" is kept: it names no person and is in the log already. Reads
  // "sdkCommonConfig.json".
  static std::string filterWordProxyUrl(const std::string& text);
  // The same shape with stars alone in it, whatever is configured; reads no file.
  static std::string filterWordProxyUrlMode2(const std::string& text);

  // --- Server domain, from "sdkCommonConfig.json" in the configuration directory ----

  // An empty path changes nothing. A separator is appended when there is none at the end:
  // "\" for a path that holds one, else "/".
  static void SetConfigFilePath(const std::string& path);
  // An empty strategy changes nothing, `changed` included.
  static void SetServerDomainStrategy(const std::string& strategy, bool changed);
  // The member "zel_domain_identity"; read until it is found once, then kept for good.
  static std::string GetServerDomainIdentity();
  // The member `key`; with a changed strategy the first identity + ".com" in it becomes
  // identity + "." + strategy. Empty when the file or the member is missing. Reads the file.
  static std::string GetUrlFromCommonConfig(const std::string& key);

  // A hook for platforms that keep a mark of damaged databases; does nothing here.
  static void SetDBCorruptFlag(const std::string& dbName);

 private:
  // As GetServerDomainIdentity.
  ZEL_LOCAL static std::string IdentityLocked() ZEL_REQUIRES(m_configMutex);
  ZEL_LOCAL static std::string WithStrategyLocked(const std::string& url)
      ZEL_REQUIRES(m_configMutex);

  // Never destroyed: a detached thread may still read them while the process exits. The
  // configuration lock is held while the file is read and the outcome logged.
  ZEL_LOCAL static Mutex& m_configMutex;
  ZEL_LOCAL static std::string& m_configFilePath ZEL_GUARDED_BY(m_configMutex);
  // Written once, before m_haveIdentity is set (release), never changed after.
  ZEL_LOCAL static std::string& m_serverDomainIdentity;
  ZEL_LOCAL static std::atomic<bool> m_haveIdentity;
  ZEL_LOCAL static Mutex& m_strategyMutex;
  ZEL_LOCAL static std::string& m_serverDomainStrategy ZEL_GUARDED_BY(m_strategyMutex);
  ZEL_LOCAL static bool m_serverDomainStrategyChanged ZEL_GUARDED_BY(m_strategyMutex);
};

}  // namespace commonutil
