// Any bytes as a URL for the HTTP client's split (up to the first line break)
// and as the update document (the rest): the split either throws its
// conversion error or yields a target that keeps its promises, and the
// document is loaded and walked as the update check walks it.
#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "support/CheckUpdateThread.h"
#include "support/http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cut = input.find('\n');
  const std::string url(input.substr(0, cut));
  try {
    const THTTP::TTarget t = THTTP::TargetOf(url);
    if (t.port == 0 || t.host.find(':') != std::string::npos) __builtin_trap();
    if (url.find("://") == std::string::npos && (!t.host.empty() || !t.path.empty() || t.secure)) __builtin_trap();
  } catch (const EConvertError&) {
  }

  const std::string text(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));
  pugi::xml_document document;
  if (LoadXMLText(document, text) == 0) {
    if (text.find("</error>") != std::string::npos) __builtin_trap();
    for (const pugi::xml_node entry : document.document_element().children()) {
      const std::string local = entry.attribute("local").value();
      const std::string version = entry.attribute("version").value();
      if (local.size() + version.size() > text.size()) __builtin_trap();
    }
  }
  return 0;
}
