#include "support/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "platform/SystemInfo.h"
#include "platform/UserFiles.h"

// The three failing steps of the original client map onto libcurl's stages:
//   "InternetConnect": the server's address (scheme, host, port) is refused by
//     libcurl's URL parser (its CURLUcode);
//   "HttpOpenRequest": the request (path, query, options) cannot be set up
//     (a CURLUcode or CURLcode);
//   "HttpSendRequest": the transfer fails before the final response's headers
//     are in (a CURLcode).
// A failure after the headers is a failed read: not logged, the part read is
// the body.

namespace {

constexpr char kConnectFailed[] = "Error occurred when InternetConnect. ErrorCode: ";
constexpr char kOpenRequestFailed[] = "Error occurred when HttpOpenRequest. ErrorCode: ";
constexpr char kSendFailed[] = "Error occurred when HttpSendRequest. ErrorCode: ";
constexpr char kUserAgent[] = "Vorlane";
constexpr std::size_t kBlock = 1024;
constexpr long kMaxRedirects = 10;

bool CurlReady() {
  // Once per process and never undone: other threads may still use libcurl at exit.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string LocalTime(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[128];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// The system's short date and long time, then the step's text and code.
std::string FailureMessage(const char* text, long code) {
  return LocalTime("%x %X") + "\r\n" + text + std::to_string(code);
}

// Bytes that cannot stand in a request line are sent escaped; '%' and the
// reserved characters stay as the caller wrote them.
std::string EscapeRequestText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", ch) != nullptr) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

// A proxy cannot reach this machine's own loopback; whatever else the user's
// no_proxy lists stays.
std::string NoProxyList() {
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  const std::string user = env != nullptr ? env : "";
  if (user == "*") return user;
  return (user.empty() ? std::string() : user + ",") + "localhost,127.0.0.0/8,::1";
}

struct TReader {
  CURL* curl = nullptr;
  std::string text;
  std::size_t received = 0;  // raw body bytes, NULs included
  std::size_t maxBody = 0;
  bool blockCut = false;     // the current block has had its NUL
  long status = 0;
  bool location = false;
  bool finalHeaders = false;
};

// The body is 8-bit text: in each 1024-byte block, a NUL ends that block's text.
void AppendBlocks(TReader& r, const char* data, std::size_t n) {
  while (n > 0) {
    const std::size_t offset = r.received % kBlock;
    if (offset == 0) r.blockCut = false;
    const std::size_t len = std::min(n, kBlock - offset);
    if (!r.blockCut) {
      const void* nul = std::memchr(data, 0, len);
      const std::size_t keep = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : len;
      r.text.append(data, keep);
      r.blockCut = nul != nullptr;
    }
    data += len;
    n -= len;
    r.received += len;
  }
}

std::size_t OnBody(char* data, std::size_t, std::size_t n, void* user) {
  auto& r = *static_cast<TReader*>(user);
  const std::size_t take = std::min(n, r.maxBody - r.received);
  AppendBlocks(r, data, take);
  // Fewer bytes than offered stops the transfer: the part read so far is the result.
  return take;
}

std::size_t OnHeader(char* data, std::size_t, std::size_t n, void* user) {
  auto& r = *static_cast<TReader*>(user);
  const std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    const auto space = line.find(' ');
    r.status = space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    r.location = false;
    r.finalHeaders = false;
  } else if (line.size() >= 9 && EqualsIgnoringCase(line.substr(0, 9), "location:")) {
    // libcurl ignores an empty Location; any other one on a 3xx answer it follows.
    r.location = r.location || line.find_first_not_of(" \t\r\n", 9) != std::string_view::npos;
  } else if (line == "\r\n" || line == "\n") {
    // libcurl's rule, not a list of our own: a follow that then fails must not
    // pass for a received answer.
    const bool followed = r.location && r.status >= 300 && r.status < 400;
    if (r.status >= 200 && !followed) {
      r.finalHeaders = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(r.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
          r.text.empty())
        r.text.reserve(std::min(static_cast<std::size_t>(length), r.maxBody));
    }
  }
  return n;
}

long Seconds(std::chrono::milliseconds ms) { return static_cast<long>(std::max<std::int64_t>(1, (ms.count() + 999) / 1000)); }

}  // namespace

std::string ErrorLogPath(const std::string& appDir) {
  return appDir.empty() ? std::string()
                        : kestrune::platform::UserFileWritePath(appDir, "ErrorLog.txt", kestrune::platform::UserFileKind::State);
}

std::string ErrorLogPath() {
  const std::string exe = kestrune::platform::RunningExecutablePath();
  return exe.empty() ? std::string() : ErrorLogPath(kestrune::platform::DirectoryOf(exe));
}

THTTP::THTTP(std::string errorLogPath) : FErrorLogPath(std::move(errorLogPath)) {}

THTTP::~THTTP() { Close(); }

void THTTP::Open() {
  // A second session would only lose the first one's handle.
  if (FSession != nullptr || !CurlReady()) return;
  FSession = curl_easy_init();
}

void THTTP::Close() {
  curl_easy_cleanup(static_cast<CURL*>(FSession));
  FSession = nullptr;
}

void THTTP::ParseURL(const std::string& url, std::string& scheme, std::string& host, std::string& path,
                     std::uint16_t& port) {
  const auto sep = url.find("://");
  if (sep == std::string::npos) return;
  scheme = url.substr(0, sep);
  const std::string rest = url.substr(sep + 3);
  const auto slash = rest.find('/');
  if (slash != std::string::npos) {
    host = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  } else {
    host = rest;
    path.clear();
  }
  port = 0;
  const auto colon = host.find(':');
  if (colon == std::string::npos) return;
  const std::string digits = host.substr(colon + 1);
  host.erase(colon);
  // Digits only, no sign or blank; the value counts, not the digits ("000080" is 80).
  std::uint32_t value = 0;
  const char* const end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || error != std::errc() || stop != end || value > 65535)
    throw EConvertError("'" + digits + "' is not a valid port number");
  port = static_cast<std::uint16_t>(value);
}

THTTP::TTarget THTTP::TargetOf(const std::string& url) {
  std::string scheme, host, path;
  std::uint16_t port = 0;
  ParseURL(url, scheme, host, path, port);
  TTarget t;
  t.secure = EqualsIgnoringCase(scheme, "HTTPS");
  t.host = host;
  t.path = path;
  t.port = port != 0 ? port : (t.secure ? 443 : 80);
  return t;
}

void THTTP::Get(const std::string& url, std::string& effectiveUrl, std::string& body) {
  body.clear();
  if (FSession == nullptr) return;
  const TTarget target = TargetOf(url);
  CURL* const curl = static_cast<CURL*>(FSession);
  curl_easy_reset(curl);

  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> address(curl_url(), &curl_url_cleanup);
  if (!address) return LogError(FailureMessage(kConnectFailed, CURLUE_OUT_OF_MEMORY));
  CURLUcode uc = curl_url_set(address.get(), CURLUPART_SCHEME, target.secure ? "https" : "http", 0);
  if (uc == CURLUE_OK && target.host.empty()) uc = CURLUE_NO_HOST;
  if (uc == CURLUE_OK) uc = curl_url_set(address.get(), CURLUPART_HOST, target.host.c_str(), 0);
  if (uc == CURLUE_OK && target.port != (target.secure ? 443 : 80))
    uc = curl_url_set(address.get(), CURLUPART_PORT, std::to_string(target.port).c_str(), 0);
  if (uc != CURLUE_OK) return LogError(FailureMessage(kConnectFailed, uc));

  // The fragment is the browser's business and is never sent.
  const std::string_view object = std::string_view(target.path).substr(0, target.path.find('#'));
  const auto question = object.find('?');
  uc = curl_url_set(address.get(), CURLUPART_PATH, ("/" + EscapeRequestText(object.substr(0, question))).c_str(), 0);
  if (uc == CURLUE_OK && question != std::string_view::npos)
    uc = curl_url_set(address.get(), CURLUPART_QUERY, EscapeRequestText(object.substr(question + 1)).c_str(), 0);
  if (uc != CURLUE_OK) return LogError(FailureMessage(kOpenRequestFailed, uc));

  TReader reader;
  reader.curl = curl;
  reader.maxBody = FLimits.maxBody;
  const std::string noProxy = NoProxyList();
  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_CURLU, address.get());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  set(CURLOPT_USERAGENT, kUserAgent);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOPROXY, noProxy.c_str());
  // Signals would reach whichever thread libcurl runs on; the limits work without them.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FLimits.connect.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, Seconds(FLimits.stall));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(FLimits.total.count()));
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&reader));
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&reader));
  if (!FCaFile.empty()) {
    set(CURLOPT_CAINFO, FCaFile.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (rc != CURLE_OK) {
    curl_easy_reset(curl);
    return LogError(FailureMessage(kOpenRequestFailed, rc));
  }

  rc = curl_easy_perform(curl);
  // A connection that closes inside the headers leaves libcurl content; it is no answer.
  if (rc == CURLE_OK && !reader.finalHeaders) rc = CURLE_WEIRD_SERVER_REPLY;
  const bool sent = rc == CURLE_OK || reader.finalHeaders;
  if (!sent) LogError(FailureMessage(kSendFailed, rc));
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    FEffectiveURL = effective;
    effectiveUrl = FEffectiveURL;
  }
  // The handle must not keep pointers into this call once it returns.
  curl_easy_reset(curl);
  if (sent) body = std::move(reader.text);
}

void THTTP::LogError(const std::string& message) const {
  if (FErrorLogPath.empty()) return;
  const std::string entry = "\r\n" + LocalTime("%Y-%m-%d %H:%M:%S") + "\r\n" + message + "\r\n";
  // Non-blocking, so a pipe in the log's place cannot stall the caller.
  const int fd = ::open(FErrorLogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::size_t done = 0;
    while (done < entry.size()) {
      const ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
}
