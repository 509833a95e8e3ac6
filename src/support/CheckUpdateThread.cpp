/*
 * Decides whether an update exists by fetching an XML document of file entries and comparing each
 * listed file's version with the file beside the executable. TCheckUpdateThread runs CheckUpdate
 * on its own thread and stores the answer in an atomic flag, so the GUI thread can read it without
 * a lock. CheckUpdate goes through a reachability test, one download, two-stage validation
 * (libxml2 judges well-formedness, then pugixml builds the tree it walks), and finally the entry
 * walk. The document address is a process-wide string behind a mutex, so any thread can redirect
 * every later check.
 */
#include "support/CheckUpdateThread.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <libxml/parser.h>
#include <pugixml.hpp>

#include "platform/Com.h"
#include "platform/SystemInfo.h"
#include "support/http.h"
#include "wireless/NetUtil.h"
#include "wireless/Reachability.h"

using kestrune::platform::Platform;

namespace {

// Comments and processing instructions count as entries, as text does;
// whitespace between entries does not.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;

struct TDocumentAddress {
  std::mutex mutex;
  std::string pointedAt;
};

// A function-local static is built on first use, so any translation unit can call this at any time
// without depending on initialization order.
TDocumentAddress& DocumentAddress() {
  static TDocumentAddress address;
  return address;
}

// pugixml forgives what is not XML (text after the root, a second root, a raw
// "&", an undefined entity...); libxml2 judges well-formedness, namespaces
// included, without fetching or expanding anything.
bool WellFormedXml(const std::string& text) {
  // The static initializer runs xmlInitParser once, and C++ makes that first initialization
  // thread-safe.
  static const bool ready = (xmlInitParser(), true);
  // xmlCtxtReadMemory takes an int length, so a longer text would not survive the cast and is
  // rejected outright.
  if (!ready || text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(), &xmlFreeParserCtxt);
  if (!context) return false;
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr, kOptions),
      &xmlFreeDoc);
  // libxml2 can report a namespace error while still returning a document and keeping wellFormed
  // set, so nsWellFormed is checked as well.
  return document != nullptr && context->wellFormed != 0 && context->nsWellFormed != 0;
}

// The document names folders the Windows way.
std::string LocalPath(std::string local) {
  // For example, "bin\tool.dll" becomes "bin/tool.dll" before it is appended to the application
  // folder.
  std::replace(local.begin(), local.end(), '\\', '/');
  return local;
}

}  // namespace

std::string UpdateServerHost() { return KESTRUNE_UPDATE_HOST; }

std::string UpdateDocumentUrl() {
  auto& a = DocumentAddress();
  std::lock_guard lock(a.mutex);
  return a.pointedAt.empty() ? "http://" + UpdateServerHost() + kUpdateDocumentPath : a.pointedAt;
}

void PointUpdateCheckAt(std::string url) {
  auto& a = DocumentAddress();
  std::lock_guard lock(a.mutex);
  a.pointedAt = std::move(url);
}

TCheckUpdateThread::TCheckUpdateThread(const Platform& platform, std::string documentUrl)
    : TThread(true), FPlatform(platform), FDocumentUrl(std::move(documentUrl)) {}

void TCheckUpdateThread::Execute() { FUpdateAvailable = CheckUpdate(FPlatform, FDocumentUrl); }

bool CheckUpdate(const Platform& platform, const std::string& documentUrl) {
  if (!CheckInternetStrict(*platform.internet)) return false;
  const std::string appDir = kestrune::platform::DirectoryOf(platform.system->ExecutablePath());
  std::string effectiveUrl, body;
  // DownloadText clears body first, so a failed fetch leaves it empty and the check answers false.
  DownloadText(documentUrl, effectiveUrl, body, ErrorLogPath(appDir));
  if (body.empty()) return false;

  // The scope lives until the function returns or throws, covering both the parse and the version
  // reads.
  std::optional<kestrune::platform::ComScope> com;
  if (platform.com != nullptr) com.emplace(*platform.com);
  pugi::xml_document document;
  if (LoadXMLText(document, body) == -1) return false;
  // The first mismatch returns true at once, so a malformed entry after it is never reached.
  // Comments and processing instructions are kept by kParseOptions and therefore throw as
  // non-elements.
  for (const pugi::xml_node entry : document.document_element().children()) {
    if (entry.type() != pugi::node_element) throw EUpdateDocumentError("an entry of the update document is not an element");
    const pugi::xml_attribute local = entry.attribute("local");
    if (!local) throw EUpdateDocumentError("an entry of the update document has no \"local\"");
    const pugi::xml_attribute version = entry.attribute("version");
    if (!version) throw EUpdateDocumentError("an entry of the update document has no \"version\"");
    if (!FileHasVersion(*platform.system, appDir + LocalPath(local.value()), version.value())) return true;
  }
  return false;
}

void DownloadText(const std::string& url, std::string& effectiveUrl, std::string& body,
                  const std::string& errorLogPath) {
  body.clear();
  THTTP http(errorLogPath);
  if (!http.IsOpen()) http.Open();
  http.Get(url, effectiveUrl, body);
  http.Close();
}

int LoadXMLText(pugi::xml_document& document, const std::string& text) {
  document.reset();
  if (text.empty() || !WellFormedXml(text)) return -1;
  if (!document.load_buffer(text.data(), text.size(), kParseOptions)) return -1;
  // "</error>" anywhere in the text, even inside a comment or an attribute, turns an otherwise
  // valid document into a rejection.
  return text.find("</error>") == std::string::npos ? 0 : -1;
}

bool FileHasVersion(kestrune::platform::ISystemInfo& system, const std::string& path, const std::string& version) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // lexically_normal resolves "." and ".." without touching the disk, e.g. "/app/./bin/../x.dll"
  // becomes "/app/x.dll".
  const fs::path full = fs::absolute(path, ec).lexically_normal();
  // A path that fails to resolve, is missing, or is a folder counts as a mismatch, which
  // CheckUpdate reports as an update.
  if (ec || !fs::exists(full, ec) || fs::is_directory(full, ec)) return false;
  return GetFileVersionText(system, full.string()) == version;
}
