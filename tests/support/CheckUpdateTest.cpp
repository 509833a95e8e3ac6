// The update check with real files in a temporary program folder and the
// update document served from the loopback.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/IniFile.h"
#include "fixtures/LoopbackHttp.h"
#include "fixtures/PeBuilder.h"
#include "fixtures/TempDir.h"
#include "platform/sim/SimMachine.h"
#include "support/CheckUpdateThread.h"

namespace fs = std::filesystem;

namespace {

enum class Outcome { NoUpdate, Update, Ends };  // Ends: the check stops on a malformed entry

// Names rather than enum values go to EXPECT_STREQ, so a failing case prints words such as
// "update" or "ends" instead of integers.
const char* Name(Outcome o) { return o == Outcome::NoUpdate ? "no update" : o == Outcome::Update ? "update" : "ends"; }

void WriteBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  // Creating the parent folders first is what lets sub/lib.dll be written into a fresh folder.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> VersionedFile(std::array<std::uint16_t, 4> version) {
  kestrune::testing::PeSpec spec;
  spec.file = version;
  return kestrune::testing::PeBuilder::Build(spec);
}

// A program folder: app.exe 1.0.0.0, plain.txt without version information,
// sub/lib.dll 2.3.4.5; the simulated machine runs the program from there.
class ProgramFolder {
 public:
  ProgramFolder() {
    WriteBytes(dir_.Path() / "app.exe", VersionedFile({1, 0, 0, 0}));
    std::ofstream(dir_.Path() / "plain.txt") << "no version here";
    WriteBytes(dir_.Path() / "sub" / "lib.dll", VersionedFile({2, 3, 4, 5}));
    // The executable itself is never written. The path only makes this folder the program's: the
    // document's local paths are looked up here, and ErrorLog.txt is written here.
    machine.System().SetExecutablePath((dir_.Path() / "kestrune").string());
  }
  fs::path Path() const { return dir_.Path(); }

  kestrune::platform::SimMachine machine;

 private:
  // dir_ is declared after machine, so it is destroyed first and the files go while the simulated
  // machine still exists.
  TempDir dir_{"kestrune-update"};
};

struct Result {
  bool updateAvailable = false;
  bool ended = false;
};

// WaitFor returns only once the thread has finished, so both results come from a completed run. A
// thread that throws reports it through FatalException rather than through UpdateAvailable.
Result RunCheck(ProgramFolder& folder, const std::string& url) {
  TCheckUpdateThread thread(folder.machine.Get(), url);
  thread.Start();
  thread.WaitFor();
  return {thread.UpdateAvailable(), thread.FatalException() != nullptr};
}

// Doc("") gives a root with no children, which is the "no entries" case; any other text goes
// between the tags unchanged.
std::string Doc(const std::string& entries) { return "<?xml version=\"1.0\"?>\n<updates>" + entries + "</updates>"; }

struct Case {
  const char* name;
  std::string body;
  int status;
  Outcome expected;
};

// Each case on a fresh program folder and server: one request, no log entry.
template <std::size_t N>
void ExpectOutcomes(const Case (&cases)[N]) {
  // Every case gets its own folder and server, so the one-request and no-log checks apply to that
  // case alone and nothing carries over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder;
    LoopbackHttp server;
    // The handler holds c by reference; the server lives only for this iteration, so it never
    // outlives the case.
    server.Server().Get(kUpdateDocumentPath, [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/xml");
    });
    server.Start();
    const Result r = RunCheck(folder, server.Url(kUpdateDocumentPath));
    // An ended check counts as Ends whatever UpdateAvailable says; the check after it makes sure
    // the two are never both set.
    const Outcome got = r.ended ? Outcome::Ends : r.updateAvailable ? Outcome::Update : Outcome::NoUpdate;
    EXPECT_STREQ(Name(got), Name(c.expected));
    EXPECT_FALSE(r.ended && r.updateAvailable);
    // There is one request even for a 404 page or an empty answer: an odd answer is not fetched
    // again.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_FALSE(fs::exists(folder.Path() / "ErrorLog.txt"));
  }
}

}  // namespace

TEST(CheckUpdate, ComparesEveryListedFileUntilTheFirstDifference) {
  const std::string html404 =
      "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1><hr></body></html>";
  const Case cases[] = {
      {"no entries", Doc(""), 200, Outcome::NoUpdate},
      {"a listed file is missing", Doc(R"(<file local="missing.dll" version="1.0.0.0"/>)"), 200, Outcome::Update},
      {"equal versions", Doc(R"(<file local="app.exe" version="1.0.0.0"/>)"), 200, Outcome::NoUpdate},
      {"another build", Doc(R"(<file local="app.exe" version="1.0.0.1"/>)"), 200, Outcome::Update},
      {"a leading zero", Doc(R"(<file local="app.exe" version="01.0.0.0"/>)"), 200, Outcome::Update},
      {"a lower listed version", Doc(R"(<file local="app.exe" version="0.9.0.0"/>)"), 200, Outcome::Update},
      {"empty version, file without one", Doc(R"(<file local="plain.txt" version=""/>)"), 200, Outcome::NoUpdate},
      {"empty version, file with one", Doc(R"(<file local="app.exe" version=""/>)"), 200, Outcome::Update},
      {"every entry matches, folders written either way",
       Doc(R"(<a local="app.exe" version="1.0.0.0"/><b local="sub\lib.dll" version="2.3.4.5"/>)"
           R"(<c local="sub/../plain.txt" version=""/>)"),
       200, Outcome::NoUpdate},
      {"whitespace between entries is no entry",
       "<updates>\n  <file local=\"app.exe\" version=\"1.0.0.0\"/>\n</updates>\n", 200, Outcome::NoUpdate},
      {"a folder is no file", Doc(R"(<file local="sub" version=""/>)"), 200, Outcome::Update},
      {"the first difference stops before a bare entry", Doc(R"(<file local="missing.dll" version="1"/><file/>)"),
       200, Outcome::Update},
      {"an entry without attributes", Doc(R"(<file/><file local="missing.dll" version="1"/>)"), 200, Outcome::Ends},
      {"an entry without a version", Doc(R"(<file local="missing.dll"/>)"), 200, Outcome::Ends},
      {"a comment as an entry", Doc(R"(<!-- list --><file local="missing.dll" version="1"/>)"), 200, Outcome::Ends},
      {"text as an entry", Doc(R"(files:<file local="missing.dll" version="1"/>)"), 200, Outcome::Ends},
      {"an HTML error page", html404, 404, Outcome::NoUpdate},
      {"an empty answer", "", 200, Outcome::NoUpdate},
      {"an error answer", Doc(R"(<file local="missing.dll" version="1"/><error>busy</error>)"), 200, Outcome::NoUpdate},
  };
  ExpectOutcomes(cases);
}

// Every document here lists a missing file, so a check that took it for XML
// would report an update; none of them is well-formed.
TEST(CheckUpdate, DocumentThatIsNotWellFormedIsNoUpdate) {
  // This file is listed as missing, so any document the check accepted would give Update; NoUpdate
  // therefore shows that the parse was rejected.
  const std::string missing = R"(<file local="missing.dll" version="1.0.0.0"/>)";
  const Case cases[] = {
      {"text after the root", "<updates>" + missing + "</updates>garbage", 200, Outcome::NoUpdate},
      {"a second root", "<updates>" + missing + "</updates><updates/>", 200, Outcome::NoUpdate},
      {"a duplicate attribute", Doc(R"(<file local="missing.dll" local="app.exe" version="1"/>)"), 200,
       Outcome::NoUpdate},
      {"a raw & in an attribute", Doc(R"(<file local="missing&.dll" version="1"/>)"), 200, Outcome::NoUpdate},
      {"a raw < in an attribute", Doc(R"(<file local="missing<.dll" version="1"/>)"), 200, Outcome::NoUpdate},
      {"an undefined entity", Doc(R"(<file local="&missing;.dll" version="1"/>)"), 200, Outcome::NoUpdate},
      {"a control character", Doc(std::string("<file local=\"missing\x01.dll\" version=\"1\"/>")), 200,
       Outcome::NoUpdate},
      {"an unbound prefix", Doc(R"(<k:file local="missing.dll" version="1"/>)"), 200, Outcome::NoUpdate},
      {"a misplaced XML declaration", "<!-- list -->" + Doc(missing), 200, Outcome::NoUpdate},
  };
  ExpectOutcomes(cases);
  // The same entry in well-formed company still counts, bound prefix and escapes included.
  const Case wellFormed[] = {
      {"a bound prefix", Doc(R"(<k:file xmlns:k="urn:k" local="missing.dll" version="1"/>)"), 200, Outcome::Update},
      {"escaped & and <", Doc(R"(<file local="missing&amp;&lt;.dll" version="1"/>)"), 200, Outcome::Update},
      {"a declared entity", "<!DOCTYPE updates [<!ENTITY e \"x\">]><updates>" + missing + "</updates>", 200,
       Outcome::Update},
  };
  // Update here shows that the rejections above come from the malformations, not from prefixes,
  // escapes or a DOCTYPE as such.
  ExpectOutcomes(wellFormed);
}

TEST(CheckUpdate, UnreachableInternetFetchesNothing) {
  ProgramFolder folder;
  // With the simulated connection down, the check decides from the connected state alone: the
  // server sees no request, and the state is asked at least once.
  folder.machine.Internet().SetReachable(false);
  LoopbackHttp server;
  server.Server().Get(kUpdateDocumentPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(Doc(R"(<file local="missing.dll" version="1"/>)"), "text/xml");
  });
  server.Start();
  const Result r = RunCheck(folder, server.Url(kUpdateDocumentPath));
  EXPECT_FALSE(r.updateAvailable);
  EXPECT_FALSE(r.ended);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_GE(folder.machine.Internet().GetConnectedStateCalls(), 1);
}

TEST(CheckUpdate, FailedFetchIsLoggedBesideTheProgram) {
  ProgramFolder folder;
  std::string refused;
  {
    LoopbackHttp gone;  // its port is free again once it has stopped
    gone.Start();
    // The URL is taken while the server runs and used after it has stopped, so the connection is
    // refused and the failed send is logged with curl's code.
    refused = gone.Url(kUpdateDocumentPath);
  }
  const Result r = RunCheck(folder, refused);
  EXPECT_FALSE(r.updateAvailable);
  std::string log;
  ASSERT_EQ(kestrune::ReadWholeFile((folder.Path() / "ErrorLog.txt").string(), log), kestrune::FileReadStatus::Ok);
  EXPECT_NE(log.find("Error occurred when HttpSendRequest. ErrorCode: " + std::to_string(CURLE_COULDNT_CONNECT)),
            std::string::npos)
      << log;
}

// The address a running program asks is proved by UpdateCheckProcess; here
// the build's server, as CMake was given it, and a test's pointing.
TEST(CheckUpdate, DocumentAddressIsTheBuildsServerUnlessPointedElsewhere) {
  // KESTRUNE_UPDATE_HOST is a string literal joined at compile time, so this is the address the
  // build was configured with.
  const std::string built = "http://" KESTRUNE_UPDATE_HOST "/update/update.xml";
  EXPECT_EQ(UpdateDocumentUrl(), built);
  EXPECT_EQ(UpdateServerHost(), KESTRUNE_UPDATE_HOST);
  PointUpdateCheckAt("http://127.0.0.1:9/u.xml");
  EXPECT_EQ(UpdateDocumentUrl(), "http://127.0.0.1:9/u.xml");
  // Pointing at an empty string brings back the built address rather than leaving an empty one.
  PointUpdateCheckAt("");
  EXPECT_EQ(UpdateDocumentUrl(), built);
}
