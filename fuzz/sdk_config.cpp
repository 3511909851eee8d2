// "sdkCommonConfig.json", with the identity and the strategy that change its URLs.
#include "FuzzInput.h"
#include "support/TempDir.h"
#include "util/PublicUtil.h"

using commonutil::PublicUtil;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const support::TempDir directory;
  FuzzInput input(data, size);
  const unsigned choice = input.TakeByte();
  const std::string key = input.TakeLine();
  support::WriteWholeFile(directory.File("sdkCommonConfig.json"), input.Rest());

  PublicUtil::SetConfigFilePath(directory.Path());
  PublicUtil::SetServerDomainStrategy("example.net", false);
  const std::string url = PublicUtil::GetUrlFromCommonConfig(key);
  PublicUtil::SetServerDomainStrategy("example.net", true);
  const std::string changed = PublicUtil::GetUrlFromCommonConfig(key);
  if ((choice & 1U) != 0) (void)PublicUtil::GetServerDomainIdentity();
  Require(changed.empty() == url.empty(), "a strategy makes no URL and takes none away");
  (void)PublicUtil::filterWordProxyUrl("http://user:password@intranet.example:8080/path");
  return 0;
}
