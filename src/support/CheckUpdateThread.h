#pragma once
// The once-per-run update check: do the files beside the executable still
// have the versions that the maker's update document lists?
#include <atomic>
#include <stdexcept>
#include <string>

#include "core/Thread.h"
#include "platform/Platform.h"

namespace pugi {
class xml_document;
}

inline constexpr char kUpdateDocumentPath[] = "/update/update.xml";

// The maker's server as this build knows it: "host" or "host:port".
std::string UpdateServerHost();
// Plain http on the build's server, unless the check has been pointed elsewhere.
std::string UpdateDocumentUrl();
// Points every later check at url; empty goes back to the build's server. No
// setting or file of the user's leads here: only tests and the test build call it.
void PointUpdateCheckAt(std::string url);

// An entry of the update document that is not an element or lacks "local" or
// "version": the check ends without an update.
class EUpdateDocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCheckUpdateThread : public kestrune::TThread {
 public:
  // Created suspended; Start runs the check once.
  explicit TCheckUpdateThread(const kestrune::platform::Platform& platform,
                              std::string documentUrl = UpdateDocumentUrl());

  bool UpdateAvailable() const { return FUpdateAvailable.load(); }

 protected:
  void Execute() override;

 private:
  kestrune::platform::Platform FPlatform;
  std::string FDocumentUrl;
  std::atomic<bool> FUpdateAvailable{false};
};

// Reachability first, then the document; true when the first listed file
// that is missing or has another version is found. Throws
// EUpdateDocumentError for a malformed entry reached before that.
bool CheckUpdate(const kestrune::platform::Platform& platform, const std::string& documentUrl);

// One fetch through a fresh client whose failures go to errorLogPath.
void DownloadText(const std::string& url, std::string& effectiveUrl, std::string& body,
                  const std::string& errorLogPath);

// 0 when text is well-formed XML and not an error answer (one holding "</error>"), -1 otherwise.
int LoadXMLText(pugi::xml_document& document, const std::string& text);

// Whether a file exists at path (dot segments resolved) with exactly this
// version text; "" matches a file without version information.
bool FileHasVersion(kestrune::platform::ISystemInfo& system, const std::string& path, const std::string& version);
