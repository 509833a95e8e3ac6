// The HTTP client against servers on the loopback that each test starts.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TestCertificate.h"
#include "core/IniFile.h"
#include "fixtures/LoopbackHttp.h"
#include "fixtures/OrdinaryUser.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/TempDir.h"
#include "support/http.h"
#include "fixtures/FileText.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One parsed entry holds the step name and the numeric code. The defaulted == lets expected
// vectors be compared whole, and operator<< prints them when they differ.
struct LogEntry {
  std::string step;
  long code;
  bool operator==(const LogEntry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LogEntry& e) { return os << e.step << " " << e.code; }

// The entries that follow `before` in the log; the whole rest of the file
// must be well-formed entries.
std::vector<LogEntry> EntriesAfter(const fs::path& log, const std::string& before = "") {
  const std::string text = FileText(log);
  EXPECT_EQ(text.substr(0, before.size()), before);
  // Each entry is a CRLF, a timestamp line, one line of any text, then the step-and-code line, all
  // ending in CRLF. match_continuous anchors each search at the current position, so stray text
  // between or after entries fails the test instead of being skipped.
  static const std::regex entry(
      "\r\n\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\r\n[^\r\n]+\r\nError occurred when (\\w+)\\. ErrorCode: (\\d+)\r\n");
  std::vector<LogEntry> out;
  // std::min keeps the start in range when the file is shorter than before, a case the EXPECT
  // above has already reported.
  auto it = text.cbegin() + static_cast<std::ptrdiff_t>(std::min(before.size(), text.size()));
  std::smatch m;
  while (it != text.cend()) {
    if (!std::regex_search(it, text.cend(), m, entry, std::regex_constants::match_continuous)) {
      ADD_FAILURE() << "not an entry: " << std::string(it, text.cend());
      break;
    }
    out.push_back({m[1].str(), std::stol(m[2].str())});
    // The next entry must begin exactly where this one ended.
    it = m[0].second;
  }
  return out;
}

// A port on the loopback where nobody listens.
int RefusingPort() {
  // Binding port 0 lets the kernel choose a free port, which getsockname reads back. After close
  // nothing listens there, so a connection to it is refused rather than left to time out.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A DNS label longer than 63 characters: the resolver refuses the name
// without asking any server.
const std::string kUnresolvableHost = std::string(70, 'a') + ".invalid";

struct Fetch {
  std::string body;
  std::string effective;
};

// The outputs are pre-filled with "stale" and a marker, so a test can tell whether Get overwrote
// each one or left it alone.
Fetch GetWith(THTTP& http, const std::string& url, const std::string& effectiveBefore = "untouched") {
  Fetch f{"stale", effectiveBefore};
  http.Get(url, f.effective, f.body);
  return f;
}

class Http : public ::testing::Test {
 protected:
  fs::path Log() const { return dir_.Path() / "ErrorLog.txt"; }
  // Each client logs into the test's own temporary folder, so every test starts with no
  // ErrorLog.txt.
  std::unique_ptr<THTTP> OpenClient() {
    auto http = std::make_unique<THTTP>(Log().string());
    http->Open();
    EXPECT_TRUE(http->IsOpen());
    return http;
  }
  TempDir dir_{"kestrune-http"};
};

}  // namespace

TEST(HttpUrl, SplitsAtTheFirstSeparators) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    const char* path;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"http://example.org", "http", "example.org", "", 0},
      {"https://example.org:8443/a/b?q=1&r=2#top", "https", "example.org", "a/b?q=1&r=2#top", 8443},
      {"HTTPS://Example.org/", "HTTPS", "Example.org", "", 0},
      {"http://h:0/x", "http", "h", "x", 0},
      {"http://h:65535", "http", "h", "", 65535},
      {"http://h:000080/x", "http", "h", "x", 80},
      {"http://h:0000000000000000065535", "http", "h", "", 65535},
      {"http://h:00000", "http", "h", "", 0},
      {"ftp://files.example.org/pub/x.txt", "ftp", "files.example.org", "pub/x.txt", 0},
      {"http://h/p://q", "http", "h", "p://q", 0},
      {"://h/x", "", "h", "x", 0},
      // Without "://" nothing is assigned: the caller's values stay.
      {"example.org/x", "keep", "keep", "keep", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string scheme = "keep", host = "keep", path = "keep";
    std::uint16_t port = 7;
    THTTP::ParseURL(c.url, scheme, host, path, port);
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(port, c.port);
  }
}

TEST(HttpUrl, SchemeDecidesTlsAndDefaultPort) {
  struct Case {
    const char* url;
    bool secure;
    std::uint16_t port;
  };
  // The scheme is matched regardless of case, and only https is secure. Port 0 or no port means
  // the default: 443 for https and 80 for everything else, ftp and a missing scheme included. An
  // explicit port such as gopher's 70 is kept.
  const Case cases[] = {
      {"http://h", false, 80},          {"https://h/x", true, 443},     {"HtTpS://h", true, 443},
      {"https://h:8443/x?y", true, 8443}, {"ftp://h/x", false, 80},      {"http://h:0/", false, 80},
      {"https://h:0/", true, 443},      {"no-scheme/x", false, 80},     {"gopher://h:70", false, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const THTTP::TTarget t = THTTP::TargetOf(c.url);
    EXPECT_EQ(t.secure, c.secure);
    EXPECT_EQ(t.port, c.port);
  }
}

TEST_F(Http, PortThatIsNoNumberThrowsBeforeAnythingHappens) {
  LoopbackHttp server;
  server.Start();
  auto http = OpenClient();
  const std::string port = std::to_string(server.Port());
  // Empty, signed, spaced, non-digit and out-of-range ports all throw EConvertError, from ParseURL
  // and from Get alike. 0065536 and the zero-padded 70000 show that leading zeros don't rescue a
  // value above 65535. Get throws before it assigns effective, logs or sends anything.
  for (const std::string bad : {"", "abc", "80x", "-1", "+80", " 80", "65536", "99999999999999999999", "0065536",
                                "000000000000000000000000000000070000"}) {
    const std::string url = "http://127.0.0.1:" + bad + "/x";
    SCOPED_TRACE(url);
    std::string scheme, host, path;
    std::uint16_t p = 0;
    EXPECT_THROW(THTTP::ParseURL(url, scheme, host, path, p), EConvertError);
    std::string effective = "untouched", body = "stale";
    EXPECT_THROW(http->Get(url, effective, body), EConvertError);
    EXPECT_EQ(effective, "untouched");
  }
  EXPECT_FALSE(fs::exists(Log()));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Http, FetchesDocumentsErrorPagesAndRedirects) {
  LoopbackHttp server;
  server.Server().Get("/echo.*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.target, "text/plain");
  });
  server.Server().Get("/doc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<doc/>", "text/xml");
  });
  server.Server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html><body>Not here<br></body></html>", "text/html");
  });
  server.Server().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/doc"); });
  server.Server().Get("/twice", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/moved", 301); });
  server.Start();
  const std::string base = "127.0.0.1:" + std::to_string(server.Port());

  struct Case {
    const char* name;
    std::string url;
    std::string body;
    std::string effective;
  };
  // The fragment is never sent, but the query is. ftp and a capitalised scheme are fetched and
  // reported as plain http. A 404 page comes back as the body with no log entry. Redirects, one or
  // two in a row, end at /doc, which becomes the effective URL. Space and quote are
  // percent-encoded in both the request and the effective URL.
  const Case cases[] = {
      {"explicit port and a query", "http://" + base + "/echo?x=1&y=two#frag", "/echo?x=1&y=two",
       "http://" + base + "/echo?x=1&y=two"},
      {"ftp is fetched as plain HTTP", "ftp://" + base + "/doc", "<doc/>", "http://" + base + "/doc"},
      {"scheme in capitals", "HTTP://" + base + "/doc", "<doc/>", "http://" + base + "/doc"},
      {"an error page is the body", "http://" + base + "/missing", "<html><body>Not here<br></body></html>",
       "http://" + base + "/missing"},
      {"a redirect is followed", "http://" + base + "/moved", "<doc/>", "http://" + base + "/doc"},
      {"redirects in a row", "http://" + base + "/twice", "<doc/>", "http://" + base + "/doc"},
      {"bytes a request line cannot hold are escaped", "http://" + base + "/echo/a b\"c", "/echo/a%20b%22c",
       "http://" + base + "/echo/a%20b%22c"},
  };
  // One session serves every fetch, so each case also checks that no earlier fetch left behind a
  // body or an effective URL.
  auto http = OpenClient();  // one session for every fetch
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fetch f = GetWith(*http, c.url);
    EXPECT_EQ(f.body, c.body);
    EXPECT_EQ(f.effective, c.effective);
    EXPECT_EQ(http->EffectiveURL(), c.effective);
  }
  EXPECT_FALSE(fs::exists(Log()));
  // Every request the client made, redirects included, carried the Vorlane user agent over
  // HTTP/1.0.
  for (const auto& seen : server.Requests()) {
    SCOPED_TRACE(seen.target);
    EXPECT_EQ(seen.userAgent, "Vorlane");
    EXPECT_EQ(seen.version, "HTTP/1.0");
  }
}

// Whatever 3xx answer with a Location the client follows, a follow that fails
// is a failed send: logged, empty body; an empty Location is not followed.
TEST_F(Http, EveryFollowedAnswerThatFailsIsLogged) {
  // The URL is taken before the server starts, so the handler can send a Location that points at a
  // port where nothing listens.
  const std::string refused = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/gone";
  LoopbackHttp server;
  server.Server().Get("/doc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<doc/>", "text/xml");
  });
  // The number in the path becomes the status, and the word picks the Location: /doc, the refused
  // port, or empty. A 304 gets no body.
  server.Server().Get(R"(/(\d+)/(good|refused|empty))", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1].str());
    const std::string to = req.matches[2].str();
    res.set_header("Location", to == "good" ? "/doc" : to == "refused" ? refused : "");
    if (res.status != 304) res.set_content("page of " + req.matches[1].str(), "text/plain");
  });
  server.Start();
  auto http = OpenClient();
  // For each code from 300 to 308, a good Location is followed to /doc. A refused one gives an
  // empty body, the refused URL as effective, and exactly one HttpSendRequest entry. An empty
  // Location isn't followed, so the 3xx page is the body (empty for 304) and the asked URL stays
  // effective.
  for (int code = 300; code <= 308; ++code) {
    SCOPED_TRACE(code);
    const std::string prefix = server.Url("/" + std::to_string(code));
    // The log is removed before each code and again before the empty case, so each check sees only
    // its own fetch's entries.
    fs::remove(Log());
    const Fetch good = GetWith(*http, prefix + "/good");
    EXPECT_EQ(good.body, "<doc/>");
    EXPECT_FALSE(fs::exists(Log()));

    const Fetch bad = GetWith(*http, prefix + "/refused");
    EXPECT_EQ(bad.body, "");
    EXPECT_EQ(bad.effective, refused);
    EXPECT_EQ(EntriesAfter(Log()), (std::vector<LogEntry>{{"HttpSendRequest", CURLE_COULDNT_CONNECT}}));

    fs::remove(Log());
    const Fetch stays = GetWith(*http, prefix + "/empty");
    EXPECT_EQ(stays.body, code == 304 ? "" : "page of " + std::to_string(code));
    EXPECT_EQ(stays.effective, prefix + "/empty");
    EXPECT_FALSE(fs::exists(Log()));
  }
}

TEST_F(Http, NulEndsTheTextOfItsOwnBlockOnly) {
  std::string bytes(4000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  for (const std::size_t at : {10u, 1023u, 1500u, 2048u}) bytes[at] = '\0';
  // Pieces that never line up with the blocks.
  RawHttpServer server([&](RawHttpServer&, int fd, const std::string&) {
    RawHttpServer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n");
    // Pieces of 700 bytes sent 2 ms apart make the reads straddle the 1024-byte block edges, so
    // the block rule is tested apart from how the data arrived.
    for (std::size_t at = 0; at < bytes.size(); at += 700) {
      RawHttpServer::Send(fd, bytes.substr(at, 700));
      std::this_thread::sleep_for(2ms);
    }
  });
  auto http = OpenClient();
  // Blocks are 1024 bytes. Block 0 keeps 10 bytes, and its NUL at 1023 changes nothing. Block 1
  // keeps 1024 to 1499, which is 476 bytes. Block 2 starts with the NUL at 2048 and adds nothing.
  // Block 3 adds all 928 bytes from 3072, giving 1414 bytes in all.
  const Fetch f = GetWith(*http, server.Url("/nul"));
  // Block 0 up to its first NUL, block 1 up to 1500, block 2 none, block 3 whole.
  EXPECT_EQ(f.body, bytes.substr(0, 10) + bytes.substr(1024, 1500 - 1024) + bytes.substr(3072));
  EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(Http, ConnectionDroppedKeepsWhatWasRead) {
  const std::string part(3000, 'p');
  struct Case {
    const char* name;
    std::string sent;  // then the connection closes
    std::string body;
    std::vector<LogEntry> log;
  };
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n";
  // Nothing at all gives GOT_NOTHING and a cut header gives WEIRD_SERVER_REPLY; both are logged
  // with an empty body. Once the headers are complete, a body shorter than the announced 5000
  // bytes is kept as read and nothing is logged.
  const Case cases[] = {
      {"before any answer", "", "", {{"HttpSendRequest", CURLE_GOT_NOTHING}}},
      {"inside the headers", "HTTP/1.0 200 OK\r\nContent-Le", "", {{"HttpSendRequest", CURLE_WEIRD_SERVER_REPLY}}},
      {"right after the headers", head, "", {}},
      {"in the middle of the body", head + part, part, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Log());
    // The handler returns after sending, and that return is what closes the connection.
    RawHttpServer server([&](RawHttpServer&, int fd, const std::string&) { RawHttpServer::Send(fd, c.sent); });
    auto http = OpenClient();
    const Fetch f = GetWith(*http, server.Url("/drop"));
    EXPECT_EQ(f.body, c.body);
    EXPECT_EQ(f.effective, server.Url("/drop"));
    EXPECT_EQ(EntriesAfter(Log()), c.log);
  }
}

// Four failures in a row append four entries, in call order, after the earlier text, which stays
// as it was. Refused and unresolvable hosts fail at HttpSendRequest with the target already
// effective. A URL without a scheme fails earlier, at InternetConnect, leaving effective
// untouched. A space in the host also fails at InternetConnect.
TEST_F(Http, EachFailureAppendsOneEntryAfterEarlierContent) {
  const std::string earlier = "earlier content\r\nkept as it was\r\n";
  std::ofstream(Log(), std::ios::binary) << earlier;
  auto http = OpenClient();
  const std::string refused = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/x";
  const Fetch a = GetWith(*http, refused);
  const Fetch b = GetWith(*http, "http://" + kUnresolvableHost + "/update/update.xml");
  const Fetch c = GetWith(*http, "no scheme at all");
  const Fetch d = GetWith(*http, "http://bad host/x");
  for (const Fetch& f : {a, b, c, d}) EXPECT_EQ(f.body, "");
  EXPECT_EQ(a.effective, refused);
  EXPECT_EQ(c.effective, "untouched");  // the request never got that far
  const std::vector<LogEntry> expected = {
      {"HttpSendRequest", CURLE_COULDNT_CONNECT},
      {"HttpSendRequest", CURLE_COULDNT_RESOLVE_HOST},
      {"InternetConnect", CURLUE_NO_HOST},
      {"InternetConnect", CURLUE_BAD_HOSTNAME}};
  EXPECT_EQ(EntriesAfter(Log(), earlier), expected);
}

TEST_F(Http, StalledServerEndsAtTheLimit) {
  const std::string part(2000, 's');
  struct Case {
    const char* name;
    std::string sent;  // then nothing more until the client gives up
    std::string body;
    std::vector<LogEntry> log;
  };
  const Case cases[] = {
      {"no answer at all", "", "", {{"HttpSendRequest", CURLE_OPERATION_TIMEDOUT}}},
      {"stops in the body", "HTTP/1.0 200 OK\r\nContent-Length: 9000\r\n\r\n" + part, part, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Log());
    RawHttpServer server([&](RawHttpServer& self, int fd, const std::string&) {
      RawHttpServer::Send(fd, c.sent);
      // This holds the connection open, sending nothing more, until the server is released.
      self.WaitForRelease();
    });
    auto http = OpenClient();
    THTTP::TLimits limits;
    // With a one-second stall limit, a silent server is a logged timeout. A body that stops after
    // 2000 of 9000 bytes keeps those 2000 bytes and logs nothing.
    limits.stall = 1s;
    http->SetLimits(limits);
    const Fetch f = GetWith(*http, server.Url("/stall"));
    EXPECT_EQ(f.body, c.body);
    EXPECT_EQ(EntriesAfter(Log()), c.log);
  }
}

TEST_F(Http, BodyIsCutAtSixteenMebibytes) {
  constexpr std::size_t kCap = 16u << 20;
  // The default cap is 16 << 20 = 16777216 bytes, exactly 256 chunks of 65536.
  EXPECT_EQ(THTTP::TLimits{}.maxBody, kCap);
  LoopbackHttp server;
  server.Server().Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const std::size_t size = std::stoul(req.matches[1]);
    res.set_content_provider(size, "application/octet-stream",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               const std::string chunk(std::min<std::size_t>(length, 65536),
                                                       static_cast<char>('a' + (offset / 65536) % 26));
                               sink.write(chunk.data(), chunk.size());
                               return true;
                             });
  });
  server.Start();
  auto http = OpenClient();
  // Sizes at the cap, one past it and three chunks past it all come back as exactly kCap bytes,
  // and cutting is not a logged failure. The last kept byte lies in chunk 16777215 / 65536 = 255,
  // and 255 % 26 = 21, so it is 'v'.
  for (const std::size_t size : {kCap, kCap + 1, kCap + 3 * 65536}) {
    SCOPED_TRACE(size);
    const Fetch f = GetWith(*http, server.Url("/size/" + std::to_string(size)));
    ASSERT_EQ(f.body.size(), kCap);
    EXPECT_EQ(f.body.back(), static_cast<char>('a' + ((kCap - 1) / 65536) % 26));
  }
  EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(Http, ClosedClientFetchesNothing) {
  LoopbackHttp server;
  server.Server().Get("/doc", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  server.Start();
  THTTP http(Log().string());
  EXPECT_FALSE(http.IsOpen());
  // Before Open and after Close, Get leaves both outputs as they were and sends nothing. Only the
  // fetch in between reaches the server, and none of the three writes the log.
  const Fetch never = GetWith(http, server.Url("/doc"));
  http.Open();
  ASSERT_TRUE(http.IsOpen());
  EXPECT_EQ(GetWith(http, server.Url("/doc")).body, "x");
  http.Close();
  EXPECT_FALSE(http.IsOpen());
  const Fetch closed = GetWith(http, server.Url("/doc"));
  for (const Fetch& f : {never, closed}) {
    EXPECT_EQ(f.body, "");
    EXPECT_EQ(f.effective, "untouched");
  }
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(Http, UnwritableLogLeavesTheCallerUndisturbed) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& dir)> prepare;  // returns the log's path
  };
  // Each case makes the log path unwritable in a different way and returns that path.
  std::vector<Case> cases = {
      {"the folder is a file",
       [](const fs::path& d) {
         std::ofstream(d / "plain") << "x";
         return d / "plain" / "ErrorLog.txt";
       }},
      {"the log is a folder",
       [](const fs::path& d) {
         fs::create_directory(d / "ErrorLog.txt");
         return d / "ErrorLog.txt";
       }},
      {"the log is a pipe nobody reads",
       [](const fs::path& d) {
         // A blocking open of a FIFO for writing waits for a reader, so this case finishes only if
         // the client doesn't wait on it that way.
         mkfifo((d / "ErrorLog.txt").c_str(), 0600);
         return d / "ErrorLog.txt";
       }},
  };
  if (geteuid() != 0)  // the superuser writes regardless of permissions
    cases.push_back({"the folder is read-only", [](const fs::path& d) {
                       fs::create_directory(d / "ro");
                       fs::permissions(d / "ro", fs::perms::owner_read | fs::perms::owner_exec);
                       return d / "ro" / "ErrorLog.txt";
                     }});
  const std::string refused = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("kestrune-http-log");
    const fs::path log = c.prepare(dir.Path());
    // symlink_status records what sits at the path without following links. An unchanged type
    // after a failed fetch and a direct LogError shows that the client neither replaced nor
    // created anything there, and that both calls returned.
    const auto before = fs::symlink_status(log).type();
    THTTP http(log.string());
    http.Open();
    EXPECT_EQ(GetWith(http, refused).body, "");
    http.LogError("directly");
    EXPECT_EQ(fs::symlink_status(log).type(), before);
  }
}

// An installed copy's folder is not the user's: the log then goes to their
// state folder, as the settings go to their config folder.
TEST_F(Http, LogOfACopyInAFolderTheUserMayNotWriteGoesToTheirStateFolder) {
  // The outer folder is opened to everyone so another user can reach app and state, and HOME and
  // XDG_STATE_HOME point into it.
  TempDir dir("kestrune-http-place");
  fs::permissions(dir.Path(), fs::perms::all);
  const fs::path app = dir.Path() / "app";
  const fs::path state = dir.Path() / "state";
  fs::create_directory(app);
  fs::create_directory(state);
  fs::permissions(state, fs::perms::all);
  // Nobody may write it, its owner included, when the suite runs as an ordinary user.
  fs::permissions(app, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  ScopedEnv home("HOME", dir.Path().string());
  ScopedEnv stateHome("XDG_STATE_HOME", state.string());
  const std::string refused = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/x";
  const std::string appDir = app.string() + "/";
  // The lambda hands back the client's log path and that file's text, joined by "|". The parent
  // then checks that the path is state/kestrune/ErrorLog.txt and that the text is not empty.
  const std::string logged = RunAsOrdinaryUser([&] {
    THTTP http(ErrorLogPath(appDir));
    http.Open();
    GetWith(http, refused);
    std::string text;
    kestrune::ReadWholeFile(http.ErrorLogFile(), text);
    return http.ErrorLogFile() + "|" + text;
  });
  const std::string own = (state / "kestrune" / "ErrorLog.txt").string();
  ASSERT_EQ(logged.substr(0, own.size() + 1), own + "|");
  EXPECT_GT(logged.size(), own.size() + 1) << "the failure was not logged there";
  EXPECT_FALSE(fs::exists(app / "ErrorLog.txt"));
  // A folder the user may write keeps the log beside the program.
  fs::permissions(app, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(ErrorLogPath(appDir), appDir + "ErrorLog.txt");
}

namespace {

class HttpTls : public Http {
 protected:
  // These are built once per suite: a good certificate, one for another name, and one whose
  // validity ended a day ago. Each is written as name-cert.pem and name-key.pem into a shared
  // folder that TearDownTestSuite deletes.
  static void SetUpTestSuite() {
    certs_ = new TempDir("kestrune-tls");
    const CertificateSpec good;
    CertificateSpec otherName;
    otherName.commonName = "other.example";
    otherName.altNames = "DNS:other.example";
    CertificateSpec expired;
    expired.validFromDays = -3;
    expired.validToDays = -1;
    for (const auto& [name, spec] : {std::pair{"good", good}, {"other", otherName}, {"expired", expired}})
      ASSERT_TRUE(WriteSelfSignedCertificate(spec, Pem(name, "cert"), Pem(name, "key")));
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  static std::string Pem(const std::string& name, const char* kind) {
    return (certs_->Path() / (name + "-" + kind + ".pem")).string();
  }
  static TempDir* certs_;
};

TempDir* HttpTls::certs_ = nullptr;

}  // namespace

TEST_F(HttpTls, CertificatesAreVerified) {
  struct Case {
    const char* cert;
    bool trusted;
    std::string body;
    std::vector<LogEntry> log;
  };
  // Without SetCaFile, even the good certificate fails verification. Trusting that exact
  // certificate lets it through, while a name mismatch or an expired certificate still fails
  // although it is the trusted file.
  const Case cases[] = {
      {"good", false, "", {{"HttpSendRequest", CURLE_PEER_FAILED_VERIFICATION}}},
      {"good", true, "secret", {}},
      {"other", true, "", {{"HttpSendRequest", CURLE_PEER_FAILED_VERIFICATION}}},
      {"expired", true, "", {{"HttpSendRequest", CURLE_PEER_FAILED_VERIFICATION}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + (c.trusted ? " trusted" : " untrusted"));
    fs::remove(Log());
    LoopbackHttp server(Pem(c.cert, "cert"), Pem(c.cert, "key"));
    server.Server().Get("/doc", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secret", "text/plain");
    });
    server.Start();
    auto http = OpenClient();
    if (c.trusted) http->SetCaFile(Pem(c.cert, "cert"));
    const Fetch f = GetWith(*http, server.Url("/doc"));
    EXPECT_EQ(f.body, c.body);
    EXPECT_EQ(EntriesAfter(Log()), c.log);
  }
}

TEST_F(HttpTls, RedirectsBetweenSchemesAreFollowed) {
  LoopbackHttp plain;
  plain.Server().Get("/doc", [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
  plain.Start();
  LoopbackHttp secure(Pem("good", "cert"), Pem("good", "key"));
  secure.Server().Get("/doc", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  // plain is started first so that secure's redirect can name its URL. plain's route to secure is
  // added afterwards, because it needs secure's URL in turn; each handler holds the other server
  // by reference.
  secure.Server().Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.Url("/doc")); });
  secure.Start();
  plain.Server().Get("/to-secure", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(secure.Url("/doc")); });

  auto http = OpenClient();
  http->SetCaFile(Pem("good", "cert"));
  // With the good certificate trusted, the client follows https down to http and http up to https,
  // and the effective URL ends on the other scheme each time.
  const Fetch down = GetWith(*http, secure.Url("/to-plain"));
  EXPECT_EQ(down.body, "plain");
  EXPECT_EQ(down.effective, plain.Url("/doc"));
  const Fetch up = GetWith(*http, plain.Url("/to-secure"));
  EXPECT_EQ(up.body, "secure");
  EXPECT_EQ(up.effective, secure.Url("/doc"));
  EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(Http, ProxyFromTheEnvironmentButNotForLoopback) {
  LoopbackHttp proxy;
  proxy.Server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("via proxy", "text/plain"); });
  proxy.Start();
  LoopbackHttp direct;
  direct.Server().Get("/doc", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  direct.Start();
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
  // http_proxy points at a local server that answers every path. Both no_proxy variables are given
  // nullptr so that no exclusion list from outside the test applies.
  ScopedEnv lower("http_proxy", proxyUrl);
  ScopedEnv noProxy("no_proxy", nullptr);
  ScopedEnv noProxyUpper("NO_PROXY", nullptr);

  auto http = OpenClient();
  // The proxy answers for a name this machine never resolves.
  EXPECT_EQ(GetWith(*http, "http://update.kestrune.example/update/update.xml").body, "via proxy");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // The proxied request carries the absolute URL as its target, with the same user agent.
  EXPECT_EQ(proxy.Requests()[0].target, "http://update.kestrune.example/update/update.xml");
  EXPECT_EQ(proxy.Requests()[0].userAgent, "Vorlane");
  // This machine's own loopback is never asked through a proxy.
  EXPECT_EQ(GetWith(*http, direct.Url("/doc")).body, "direct");
  // There is still only one proxied request: the loopback fetch went straight to direct, although
  // no no_proxy entry lists it.
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_FALSE(fs::exists(Log()));
}
