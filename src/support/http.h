#pragma once
// A small HTTP client: one GET per fetch, the body handed back as 8-bit text.
// Network failures never raise: they are appended to the error log and the
// body comes back empty.
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

// A text that should have been a number, like a port that is not one.
class EConvertError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Where a client's failures are written: ErrorLog.txt in appDir (which ends
// with a separator), or in the user's state folder when appDir may not be
// written. The one place that decides the log's path.
std::string ErrorLogPath(const std::string& appDir);
// The same for the running executable's folder.
std::string ErrorLogPath();

class THTTP {
 public:
  // A hostile or stalled server must not hold a fetch for ever.
  struct TLimits {
    std::chrono::milliseconds connect{30000};
    std::chrono::milliseconds stall{60000};  // no byte received for this long
    std::chrono::milliseconds total{600000};
    std::size_t maxBody = 16u << 20;  // the part read up to here is the result
  };

  // Failures go to errorLogPath; by default ErrorLog.txt beside the executable.
  explicit THTTP(std::string errorLogPath = ErrorLogPath());
  // Closes a session left open: a handle nobody can reach any more would leak.
  ~THTTP();
  THTTP(const THTTP&) = delete;
  THTTP& operator=(const THTTP&) = delete;

  // Opens the session; on failure the object stays closed, silently.
  void Open();
  bool IsOpen() const { return FSession != nullptr; }
  void Close();

  // Splits url at the first "://", the first "/" after it and the first ":"
  // of the host. Without "://" nothing is assigned. The path has no leading
  // "/" and keeps query and fragment. A port that is not a decimal number
  // from 0 to 65535 throws EConvertError; 0 means none was given.
  static void ParseURL(const std::string& url, std::string& scheme, std::string& host, std::string& path,
                       std::uint16_t& port);

  // What a URL is fetched as: https only for the scheme "https" in any case,
  // plain HTTP for every other scheme; the scheme's port unless one is given.
  struct TTarget {
    bool secure = false;
    std::string host;
    std::uint16_t port = 80;
    std::string path;
  };
  static TTarget TargetOf(const std::string& url);

  // Fetches url. body is empty on every failure; effectiveUrl is the address
  // after redirects once the request got that far, else left as it was.
  // Throws EConvertError for a bad port, before anything is sent or logged.
  void Get(const std::string& url, std::string& effectiveUrl, std::string& body);

  // Appends an entry (an empty line, the local time, message) to the log.
  // Never fails visibly.
  void LogError(const std::string& message) const;

  const std::string& EffectiveURL() const { return FEffectiveURL; }
  const std::string& ErrorLogFile() const { return FErrorLogPath; }

  void SetLimits(const TLimits& limits) { FLimits = limits; }
  const TLimits& Limits() const { return FLimits; }
  // Certificates are checked against this file's authorities instead of the
  // system's; empty means the system's.
  void SetCaFile(std::string path) { FCaFile = std::move(path); }

 private:
  std::string FEffectiveURL;
  void* FSession = nullptr;  // the libcurl handle, reused by every fetch
  std::string FErrorLogPath;
  std::string FCaFile;
  TLimits FLimits;
};
