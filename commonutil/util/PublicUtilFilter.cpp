#include <algorithm>
#include <cstddef>
#include <string_view>

#include "util/IPv4Text.h"
#include "util/Log.h"
#include "util/PublicUtil.h"

namespace commonutil {

namespace {

constexpr char kLogFile[] = "commonutil/util/PublicUtil";
constexpr char kStar = '*';
constexpr std::size_t kAlwaysMaskedBytes = 3;
constexpr std::size_t kBareIdentifierBytes = 32;
constexpr std::size_t kReadableUrlPieces = 3;  // scheme, nothing, host
constexpr char kMaskedPassword[] = ":***";     // does not tell the length
constexpr char kIntranetKey[] = "zel_intranet";
constexpr char kSchemeMark[] = "://";

using Mask = std::string (*)(const std::string& text);

std::string Stars(const std::string& text) { return std::string(text.size(), kStar); }

// Masks text[begin, end) by the general rule.
void MaskGeneral(std::string& text, std::size_t begin, std::size_t end) {
  const std::size_t size = end - begin;
  const std::size_t keptHead = size < 4 ? 0 : size < 14 ? 1 : 2;
  const std::size_t keptTail = size < 6 ? 0 : size < 14 ? 1 : 3;
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(begin + keptHead),
            text.begin() + static_cast<std::ptrdiff_t>(end - keptTail), kStar);
}

void MaskAddress(std::string& text, std::size_t begin, std::size_t end) {
  const std::size_t lastOctet = LastOctetOf(std::string_view(text).substr(begin, end - begin));
  if (lastOctet != 0) {
    begin += lastOctet;
  } else if (PublicUtil::isIPv4(text.substr(begin, end - begin))) {
    for (int dots = 0; dots < 3; ++begin) dots += text[begin] == '.' ? 1 : 0;
  }
  MaskGeneral(text, begin, end);
}

// Without the separators at the beginning, and without one at the end, calls `mask` with the
// bounds and the number of each piece between separators.
template <class MaskPiece>
std::string MaskedPieces(const std::string& text, char separator, MaskPiece mask) {
  std::size_t first = 0;
  while (first < text.size() && text[first] == separator) ++first;
  if (first == text.size()) return {};
  const std::size_t last = text.size() - (text.back() == separator ? 1 : 0);
  std::string masked = text.substr(first, last - first);
  std::size_t number = first;  // each separator left out has ended an empty piece
  for (std::size_t begin = 0; begin < masked.size(); ++number) {
    std::size_t end = begin;  // pieces are too short for a search to pay
    while (end < masked.size() && masked[end] != separator) ++end;
    mask(masked, begin, end, number);
    begin = end + 1;
  }
  return masked;
}

// The pieces between slashes masked, every slash kept.
std::string MaskedPath(const std::string& path, Mask mask) {
  std::string masked;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t slash = path.find('/', begin);
    masked += mask(path.substr(begin, slash - begin));
    if (slash == std::string::npos) return masked;
    masked += '/';
    begin = slash + 1;
  }
}

// The parts of "scheme://user:password@host:port/path", any of which may be missing.
struct ProxyUrl {
  std::string scheme;  // with its "://"
  bool hasUser = false;
  bool hasPassword = false;
  std::string user;
  std::string host;
  std::string port;  // with its ":"
  std::string path;  // with query and fragment
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '+' || c == '-' ||
         c == '.';
}

std::string SchemeOf(const std::string& text) {
  const std::size_t mark = text.find(kSchemeMark);
  if (mark == std::string::npos) return {};
  const std::string scheme = text.substr(0, mark);
  if (!std::all_of(scheme.begin(), scheme.end(), IsSchemeCharacter)) return {};
  return scheme + kSchemeMark;
}

// Where the colon of a port stands; the size of the text when it has no port.
std::size_t PortBegin(const std::string& hostAndPort) {
  const std::size_t colon = hostAndPort.rfind(':');
  const std::size_t none = hostAndPort.size();
  if (colon == std::string::npos || colon + 1 == none) return none;
  const bool isInsideIPv6 = hostAndPort.find(':') != colon && hostAndPort[colon - 1] != ']';
  if (isInsideIPv6) return none;
  const auto digits = hostAndPort.begin() + static_cast<std::ptrdiff_t>(colon) + 1;
  return std::all_of(digits, hostAndPort.end(), IsDigit) ? colon : none;
}

// Careless users put "@" and "/" into a password, so it ends at the last "@" of all: to mask too
// much does no harm.
ProxyUrl Parse(const std::string& text) {
  ProxyUrl url;
  url.scheme = SchemeOf(text);
  std::string rest = text.substr(url.scheme.size());
  const std::size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::size_t colon = rest.find(':');
    url.hasUser = true;
    url.hasPassword = colon < at;
    url.user = rest.substr(0, std::min(colon, at));
    rest.erase(0, at + 1);
  }
  const std::size_t pathBegin = std::min(rest.find_first_of("/?#"), rest.size());
  url.path = rest.substr(pathBegin);
  rest.erase(pathBegin);
  const std::size_t portBegin = PortBegin(rest);
  url.port = rest.substr(portBegin);
  url.host = rest.substr(0, portBegin);
  return url;
}

std::string Masked(const ProxyUrl& url, Mask mask, bool hostReadable) {
  std::string masked = url.scheme;
  if (url.hasUser) masked += mask(url.user);
  if (url.hasPassword) masked += kMaskedPassword;
  if (url.hasUser) masked += '@';
  masked += hostReadable ? url.host : mask(url.host);
  return masked + url.port + MaskedPath(url.path, mask);
}

}  // namespace

std::string PublicUtil::filterWord(const std::string& text, FILTER_WORD_TYPE type) {
  if (text.size() <= kAlwaysMaskedBytes) return Stars(text);
  switch (type) {
    case FILTER_WORD_UUID:
      return filterWordUuid(text);
    case FILTER_WORD_USERNAME:
      return filterWordUsername(text);
    case FILTER_WORD_IP:
      return filterWordIp(text);
    case FILTER_WORD_REQ_URL:
      return filterWordReqUrl(text);
    case FILTER_WORD_PROXY_URL:
      return filterWordProxyUrl(text);
    case FILTER_WORD_PROXY_URL_MODE2:
      return filterWordProxyUrlMode2(text);
    default:
      return filterWordGeneral(text);
  }
}

std::string PublicUtil::filterWordGeneral(const std::string& text) {
  std::string masked = text;
  MaskGeneral(masked, 0, masked.size());
  return masked;
}

std::string PublicUtil::filterWordUuid(const std::string& text) {
  const bool isBare = text.size() == kBareIdentifierBytes && text.find('@') == std::string::npos;
  return isBare ? text : filterWordUsername(text);
}

std::string PublicUtil::filterWordIp(const std::string& text) {
  return MaskedPieces(text, ';',
                      [](std::string& masked, std::size_t begin, std::size_t end,
                         std::size_t /*number*/) { MaskAddress(masked, begin, end); });
}

std::string PublicUtil::filterWordReqUrl(const std::string& text) {
  return MaskedPieces(
      text, '/', [](std::string& masked, std::size_t begin, std::size_t end, std::size_t number) {
        if (number >= kReadableUrlPieces) MaskGeneral(masked, begin, end);
      });
}

std::string PublicUtil::filterWordProxyUrl(const std::string& text) {
  const std::string intranet = GetUrlFromCommonConfig(kIntranetKey);
  if (intranet.empty()) {
    ZEL_LOG(kError) << "the sdkCommonConfig sdk config file not font key the zel_intranet .";
  }
  const ProxyUrl url = Parse(text);
  const bool isIntranet = !url.host.empty() && url.host == Parse(intranet).host;
  return Masked(url, &filterWordGeneral, isIntranet);
}

std::string PublicUtil::filterWordProxyUrlMode2(const std::string& text) {
  return Masked(Parse(text), &Stars, false);
}

}  // namespace commonutil
