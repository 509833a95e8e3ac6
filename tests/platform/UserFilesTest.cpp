/*
 * Checks where user files are written and read when the program's folder may not be writable for
 * an ordinary user. The write path stays beside the executable when the user may write there.
 * Otherwise it moves to a kestrune folder under the XDG base directories, made private on
 * creation. The read path keeps pointing beside the executable until the user's own copy exists.
 * Each check runs through RunAsOrdinaryUser, so folder and file modes actually bind. The
 * environment is set only for each test's scope.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "fixtures/OrdinaryUser.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/TempDir.h"
#include "platform/UserFiles.h"

using namespace kestrune::platform;
namespace fs = std::filesystem;

namespace {

// One placement case: the app folder's mode, the mode of an existing setup.ini, and whether both
// paths should stay beside the executable.
struct PlaceCase {
  const char* what;
  mode_t folderMode;
  int fileMode;  // -1: no file beside the executable
  bool besideExpected;
};

// Makes gtest print a case by its description rather than its bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.what; }

class UserFilePlace : public ::testing::TestWithParam<PlaceCase> {
 protected:
  void SetUp() override {
    // Everything here must be reachable for the ordinary user the checks run as.
    fs::permissions(dir_.Path(), fs::perms::all);
    app_ = dir_.Path() / "app";
    fs::create_directory(app_);
    home_ = dir_.Path() / "home";
    fs::create_directory(home_);
    fs::permissions(home_, fs::perms::all);
    const PlaceCase& c = GetParam();
    if (c.fileMode >= 0) {
      std::ofstream(app_ / "setup.ini") << "[System]\nSSID=Sample\n";
      chmod((app_ / "setup.ini").c_str(), static_cast<mode_t>(c.fileMode));
    }
    // The folder's mode is set only after the file is written, since a read-only mode would forbid
    // creating it.
    chmod(app_.c_str(), c.folderMode);
  }
  // Owner rights are added back so that the temporary folder can be removed after a read-only
  // case.
  void TearDown() override { fs::permissions(app_, fs::perms::owner_all, fs::perm_options::add); }

  std::string AppDir() const { return app_.string() + "/"; }

  TempDir dir_{"kestrune-userfiles"};
  fs::path app_, home_;
};

TEST_P(UserFilePlace, WritesBesideTheExecutableOnlyWhereTheUserMay) {
  const PlaceCase& c = GetParam();
  ScopedEnv home("HOME", home_.string());
  ScopedEnv config("XDG_CONFIG_HOME", (home_ / "cfg").string());
  const std::string appDir = AppDir();
  const std::string got = RunAsOrdinaryUser([&] {
    const std::string write = UserFileWritePath(appDir, "setup.ini", UserFileKind::Config);
    const std::string read = UserFileReadPath(appDir, "setup.ini", UserFileKind::Config);
    struct stat st {};
    // The user folder counts as made private only when it exists with mode 0700. A case that stays
    // beside the executable must not create it at all.
    const bool madePrivate = stat((home_ / "cfg" / "kestrune").c_str(), &st) == 0 && (st.st_mode & 0777) == 0700;
    return write + "|" + read + "|" + (madePrivate ? "private" : "none");
  });
  const std::string beside = appDir + "setup.ini";
  const std::string own = (home_ / "cfg" / "kestrune" / "setup.ini").string();
  // Beside the executable is expected exactly when the folder is writable or the file there is, as
  // the five cases below set out.
  if (c.besideExpected) {
    EXPECT_EQ(got, beside + "|" + beside + "|none") << c.what;
  } else {
    // Until the user has a copy of their own, what lies beside the executable is read.
    EXPECT_EQ(got, own + "|" + beside + "|private") << c.what;
  }
}

// The read-only folder with a writable file stays beside because the file itself can be rewritten.
// A writable folder allows replacing even a read-only file.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserFilePlace,
    ::testing::Values(PlaceCase{"writable folder, no file", 0777, -1, true},
                      PlaceCase{"writable folder, read-only file", 0777, 0444, true},
                      PlaceCase{"read-only folder, writable file", 0555, 0666, true},
                      PlaceCase{"read-only folder, read-only file", 0555, 0444, false},
                      PlaceCase{"read-only folder, no file", 0555, -1, false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(UserFiles, TheUsersOwnCopyIsReadOnceItExists) {
  TempDir dir("kestrune-userfiles");
  const fs::path app = dir.Path() / "app";
  fs::create_directory(app);
  std::ofstream(app / "setup.ini") << "sample";
  fs::permissions(dir.Path(), fs::perms::all);
  // The app folder and its file are made read-only for everyone, so the write path must move to
  // the user's folder.
  fs::permissions(app, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                           fs::perms::others_exec, fs::perm_options::replace);
  fs::permissions(app / "setup.ini", fs::perms::owner_read | fs::perms::others_read, fs::perm_options::replace);
  const fs::path cfg = dir.Path() / "cfg";
  fs::create_directory(cfg);
  fs::permissions(cfg, fs::perms::all);
  ScopedEnv config("XDG_CONFIG_HOME", cfg.string());
  const std::string appDir = app.string() + "/";
  const std::string got = RunAsOrdinaryUser([&] {
    const std::string write = UserFileWritePath(appDir, "setup.ini", UserFileKind::Config);
    // Writing the user's copy is what switches the read path away from the file beside the
    // executable.
    std::ofstream(write) << "own";
    return UserFileReadPath(appDir, "setup.ini", UserFileKind::Config);
  });
  EXPECT_EQ(got, (cfg / "kestrune" / "setup.ini").string());
  fs::permissions(app, fs::perms::owner_all, fs::perm_options::add);
}

struct FolderCase {
  const char* what;
  UserFileKind kind;
  const char* xdgValue;  // nullptr: unset
  const char* expected;  // under the test's home
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }

class UserFolderDefaults : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UserFolderDefaults, FollowTheBaseDirectoryRules) {
  const FolderCase& c = GetParam();
  TempDir dir("kestrune-userfiles");
  fs::permissions(dir.Path(), fs::perms::all);
  const fs::path app = dir.Path() / "app";
  fs::create_directory(app);
  fs::permissions(app, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                           fs::perms::others_exec, fs::perm_options::replace);
  const fs::path home = dir.Path() / "home";
  fs::create_directory(home);
  fs::permissions(home, fs::perms::all);
  ScopedEnv homeEnv("HOME", home.string());
  const std::string xdg = c.xdgValue == nullptr ? std::string() : std::string(c.xdgValue);
  // A value starting with @ stands for a path under the test's home, made absolute here; other
  // values are passed as they are.
  const std::string xdgResolved = xdg.empty() || xdg[0] != '@' ? xdg : (home / xdg.substr(1)).string();
  // Only the variable of the case's kind is set; the other stays unset, so the default path of the
  // kind under test is not disturbed.
  ScopedEnv config("XDG_CONFIG_HOME", c.kind == UserFileKind::Config && c.xdgValue ? xdgResolved.c_str() : nullptr);
  ScopedEnv state("XDG_STATE_HOME", c.kind == UserFileKind::State && c.xdgValue ? xdgResolved.c_str() : nullptr);
  const std::string appDir = app.string() + "/";
  const std::string got =
      RunAsOrdinaryUser([&] { return UserFileWritePath(appDir, "ErrorLog.txt", c.kind); });
  EXPECT_EQ(got, (home / c.expected).string()) << c.what;
  fs::permissions(app, fs::perms::owner_all, fs::perm_options::add);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserFolderDefaults,
    ::testing::Values(
        FolderCase{"config, unset", UserFileKind::Config, nullptr, ".config/kestrune/ErrorLog.txt"},
        FolderCase{"state, unset", UserFileKind::State, nullptr, ".local/state/kestrune/ErrorLog.txt"},
        FolderCase{"state, set", UserFileKind::State, "@st", "st/kestrune/ErrorLog.txt"},
        FolderCase{"config, relative value ignored", UserFileKind::Config, "rel/cfg", ".config/kestrune/ErrorLog.txt"},
        FolderCase{"state, empty value ignored", UserFileKind::State, "", ".local/state/kestrune/ErrorLog.txt"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(UserFiles, WithoutAHomeTheFileStaysBesideTheExecutable) {
  TempDir dir("kestrune-userfiles");
  fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                  fs::perms::others_exec, fs::perm_options::replace);
  ScopedEnv home("HOME", nullptr);
  // With HOME unset and only a relative XDG value there is no user folder to move to, so the path
  // beside the read-only folder is returned.
  ScopedEnv config("XDG_CONFIG_HOME", "relative");
  const std::string appDir = dir.Path().string() + "/";
  // The write there then fails with the program's own error, naming this path.
  EXPECT_EQ(RunAsOrdinaryUser([&] { return UserFileWritePath(appDir, "setup.ini", UserFileKind::Config); }),
            appDir + "setup.ini");
}

}  // namespace
