#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "core/IniFile.h"
#include "fixtures/OrdinaryUser.h"
#include "fixtures/FileText.h"
#include "fixtures/TempDir.h"

using namespace kestrune;
namespace fs = std::filesystem;

TEST(IniText, ReadingRules) {
  // An embedded NUL: build the text with its real length.
  static const char raw[] =
      "; settings\r\n"
      "Orphan=before any section\r\n"
      "[Other]\r\n"
      "SSID=not this one\r\n"
      "  [ system ]  \r\n"
      "  ssid  =  Home Net  \r\n"
      "; Password=commented out\r\n"
      "Password\r\n"
      "Password==x=y\r\n"
      "SSID=second occurrence\r\n"
      "Empty=\r\n"
      "Nul=ab\0cd\r\n"
      "[Broken\n"
      "Broken=still in system\r"
      "LoneCR=after a lone CR\r\n"
      "[System]\r\n"
      "Extra=from the duplicate section\r\n"
      "Last=no line break";
  const TIniText ini(std::string(raw, sizeof raw - 1));
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"System", "SSID", "Home Net"},      // trimmed, names without regard to case, first key wins
      {"SYSTEM", "Password", "=x=y"},      // split at the first "=", comment and bare word skipped
      {"System", "Empty", ""},             // present but empty is not absent
      {"System", "Nul", "ab"},             // values are C strings
      {"System", "Extra", std::nullopt},   // only the first section of a name counts
      {"System", "Broken", "still in system"},  // "[Broken" opens no section
      {"System", "LoneCR", "after a lone CR"},
      {"System", "Last", std::nullopt},
      {"System", "Orphan", std::nullopt},  // lines before the first section are ignored
      {"Other", "ssid", "not this one"},
      {"Missing", "SSID", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ini.ReadValue(c.section, c.key), c.value) << c.section << "/" << c.key;
  EXPECT_EQ(ini.ReadString("System", "Nope", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("System", "Empty", "dflt"), "");
  EXPECT_EQ(TIniText("[S]\r\nLast=no line break").ReadValue("s", "last"), "no line break");
}

TEST(IniText, IntegerAndBooleanRules) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  } ints[] = {
      {"0", 0},           {"1", 1},        {"-1", -1},        {"+7", 7},         {"0x1F", 31},
      {"0X1f", 31},       {"$10", 16},     {"-$10", -16},     {"$FFFFFFFF", -1}, {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},          {"2147483648", std::nullopt},         {"$100000000", std::nullopt},
      {"true", std::nullopt}, {"", std::nullopt}, {"0x", std::nullopt}, {"$", std::nullopt},
      {"-", std::nullopt},  {"1a", std::nullopt}, {"1 2", std::nullopt}, {"0x1G", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : ints) EXPECT_EQ(ParseProfileInteger(c.text), c.value) << c.text;

  const TIniText ini(
      "[System]\nA=0x1F\nB=$10\nC=true\nD=-1\nE=0\nF=\nG= 1 \nH=yes\nI=00\n");
  struct BoolCase {
    const char* key;
    bool defaultValue;
    bool expected;
  } bools[] = {
      {"A", false, true}, {"B", false, true}, {"C", false, false}, {"C", true, true},
      {"D", false, true}, {"E", true, false}, {"F", true, true},   {"G", false, true},
      {"H", false, false}, {"I", true, false}, {"Missing", false, false}, {"Missing", true, true},
  };
  for (const auto& c : bools)
    EXPECT_EQ(ReadProfileBool(ini, "system", c.key, c.defaultValue), c.expected) << c.key << " " << c.defaultValue;
}

TEST(IniText, StringsAreCutAtTheBufferLimit) {
  const std::string longValue(kProfileStringMax + 500, 'x');
  const std::string exact(kProfileStringMax, 'y');
  const TIniText ini("[System]\r\nLong=" + longValue + "\r\nExact=" + exact + "\r\n");
  EXPECT_EQ(ReadProfileString(ini, "System", "Long", ""), std::string(kProfileStringMax, 'x'));
  EXPECT_EQ(ReadProfileString(ini, "System", "Exact", ""), exact);
  EXPECT_EQ(ReadProfileString(ini, "System", "Missing", longValue), std::string(kProfileStringMax, 'x'));
  // A long bool value cut at the limit is still read as what is left.
  const TIniText zeros("[System]\r\nB=" + std::string(3000, '0') + "1\r\n");
  EXPECT_FALSE(ReadProfileBool(zeros, "System", "B", true));
}

TEST(IniText, HugeAndBinaryInputReadsWithoutHarm) {
  using namespace std::string_literals;
  std::string text = "[System]\r\nBig=";
  text.append(100u * 1024 * 1024, 'z');
  text += "\r\n\x01\x02\xff\xfe[\0]\r\n=\r\n[]\r\n[System]\r\nAfter=1\r\nSSID=ok\0\r"s;
  const TIniText ini(text);
  EXPECT_EQ(ReadProfileString(ini, "System", "Big", "").size(), kProfileStringMax);
  EXPECT_FALSE(ini.ReadValue("System", "After"));  // in the duplicate section
  EXPECT_EQ(ini.Text(), text);
}

TEST(IniText, WritingKeepsEveryOtherLineByteForByte) {
  const std::string original =
      "; my notes\r\n"
      "junk before sections\r\n"
      "[Other]\n"
      "AutoRun=keep me\n"
      "\n"
      "[system]\r\n"
      "ssid = Old Name\r\n"
      "; a comment in the section\r\n"
      "\x01\xfe binary line\r\n"
      "Password=first\r\n"
      "Password=shadowed duplicate\r\n"
      "\r\n"
      "\r\n"
      "[System]\r\n"
      "SSID=second section\r\n"
      "[Tail]\r\n"
      "x=1";
  TIniText ini(original);
  ini.WriteString("System", "SSID", "New Name");
  ini.WriteString("System", "Password", "12345");
  ini.WriteString("System", "AutoRun", "1");
  ini.WriteString("System", "DestGUID", "");
  const std::string expected =
      "; my notes\r\n"
      "junk before sections\r\n"
      "[Other]\n"
      "AutoRun=keep me\n"
      "\n"
      "[system]\r\n"
      "SSID=New Name\r\n"
      "; a comment in the section\r\n"
      "\x01\xfe binary line\r\n"
      "Password=12345\r\n"
      "Password=shadowed duplicate\r\n"
      "AutoRun=1\r\n"
      "DestGUID=\r\n"
      "\r\n"
      "\r\n"
      "[System]\r\n"
      "SSID=second section\r\n"
      "[Tail]\r\n"
      "x=1";
  EXPECT_EQ(ini.Text(), expected);
  EXPECT_EQ(TIniText(ini.Text()).ReadValue("System", "Password"), "12345");
  EXPECT_EQ(TIniText(ini.Text()).ReadValue("Other", "AutoRun"), "keep me");
}

TEST(IniText, WritingCreatesTheSectionAtTheEnd) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {"", "[System]\r\nA=1\r\nB=\r\n"},
      {"[Other]\nx=1", "[Other]\nx=1\n\n[System]\nA=1\nB=\n"},
      {"[Other]\r\nx=1\r\n\r\n", "[Other]\r\nx=1\r\n\r\n[System]\r\nA=1\r\nB=\r\n"},
      {"[System]", "[System]\r\nA=1\r\nB=\r\n"},  // a header with nothing after it
  };
  for (const auto& c : cases) {
    TIniText ini(c.before);
    ini.WriteString("System", "A", "1");
    ini.WriteString("System", "B", "");
    EXPECT_EQ(ini.Text(), c.after) << c.before;
  }
}

// A new line must not end in "\r" right before a line that starts with "\n":
// the two would read back as one break and a blank line would vanish.
TEST(IniText, NewLinesInAFileOfMixedBreaksKeepEveryLine) {
  struct Case {
    std::string before, section, after;
  } cases[] = {
      // Appended section after a last line ending in CR, file's first break LF.
      {"[A]\nx=1\n\n[B]\r\nk=2\r", "C", "[A]\nx=1\n\n[B]\r\nk=2\r\r[C]\rn=v\r"},
      // Entry inserted before a blank LF line, file's first break CR.
      {"[A]\rx=1\r[B]\ny=2\n\n[C]\n", "B", "[A]\rx=1\r[B]\ny=2\nn=v\n\n[C]\n"},
  };
  for (const auto& c : cases) {
    TIniText ini(c.before);
    ini.WriteString(c.section, "n", "v");
    EXPECT_EQ(ini.Text(), c.after);
    // Re-read and written again, nothing moves.
    TIniText back(ini.Text());
    back.WriteString(c.section, "n", "v");
    EXPECT_EQ(back.Text(), c.after);
    EXPECT_EQ(back.ReadValue(c.section, "n"), "v");
  }
}

TEST(IniText, LineBreaksInAValueCannotForgeEntries) {
  TIniText ini("[System]\r\n");
  ini.WriteString("System", "SSID", "evil\r\n[System]\r\nPassword=x\nAutoRun=1");
  const TIniText back(ini.Text());
  EXPECT_EQ(back.ReadValue("System", "SSID"), "evil  [System]  Password=x AutoRun=1");
  EXPECT_FALSE(back.ReadValue("System", "Password"));
  EXPECT_FALSE(back.ReadValue("System", "AutoRun"));
}

// The settings file is read as the system's profile functions read it; the
// branding file keeps the strict rule. Each row is one line of a [System] section.
TEST(IniText, ProfileDialectReadsAsTheProfileFunctions) {
  using namespace std::string_literals;
  struct Case {
    std::string line;
    std::optional<std::string> profile, strict;
  } cases[] = {
      {"SSID=\"Home Net\"", "Home Net", "\"Home Net\""},   // one pair of double quotes goes
      {"SSID='Home Net'", "Home Net", "'Home Net'"},       // or of single quotes
      {"SSID=  \"  padded  \"  ", "  padded  ", "\"  padded  \""},
      {"SSID=\"\"", "", "\"\""},
      {"SSID=\"a\"b\"", "a\"b", "\"a\"b\""},             // only the outer pair
      {"SSID=\"\"x\"\"", "\"x\"", "\"\"x\"\""},           // only one pair
      {"SSID=\"mixed'", "\"mixed'", "\"mixed'"},          // quotes that do not match stay
      {"SSID=\"", "\"", "\""},                            // a lone quote is no pair
      {"SSID=ab \0 cd"s, "ab ", "ab"},                    // cut after trimming, not trimmed again
      {"SSID=\"ab\0cd\""s, "\"ab", "\"ab"},               // the cut comes before the quotes
  };
  for (const auto& c : cases) {
    const std::string text = "[System]\r\n" + c.line + "\r\n";
    EXPECT_EQ(TIniText(text, TIniDialect::Profile).ReadValue("System", "SSID"), c.profile) << c.line;
    EXPECT_EQ(TIniText(text, TIniDialect::Strict).ReadValue("System", "SSID"), c.strict) << c.line;
  }
  EXPECT_TRUE(ReadProfileBool(TIniText("[System]\nAutoRun=\"1\"\n", TIniDialect::Profile), "System", "AutoRun", false));
  EXPECT_TRUE(ReadProfileBool(TIniText("[System]\nAutoRun='0x10'\n", TIniDialect::Profile), "System", "AutoRun", false));

  struct Header {
    const char* line;
    const char* profileName;  // nullptr: not a section line in the profile dialect
    bool strictSection;
  } headers[] = {
      {"[System]", "System", true},
      {"[System] ; settings", "System", false},  // the name ends at the last "]"
      {"[System]x", "System", false},
      {"[Sys]tem]", "Sys]tem", true},
      {"[ System ]", "System", true},
      {"[System", nullptr, false},  // no "]" at all
  };
  for (const auto& h : headers) {
    const std::string text = std::string(h.line) + "\r\nKey=1\r\n";
    const TIniText profile(text, TIniDialect::Profile);
    if (h.profileName != nullptr)
      EXPECT_EQ(profile.ReadValue(h.profileName, "Key"), "1") << h.line;
    else
      EXPECT_FALSE(profile.HasSection("System")) << h.line;
    EXPECT_EQ(TIniText(text).HasSection(h.profileName != nullptr ? h.profileName : "System"), h.strictSection)
        << h.line;
  }
}

TEST(IniText, ProfileDialectWritesValuesThatReadBackUnchanged) {
  const std::string values[] = {"Home Net", "\"Home Net\"", "'x'", " lead", "trail ", "\t", "\"", "\"\"", "a\"b", ""};
  for (const auto& v : values) {
    TIniText ini("[System]\r\n", TIniDialect::Profile);
    ini.WriteString("System", "SSID", v);
    EXPECT_EQ(TIniText(ini.Text(), TIniDialect::Profile).ReadValue("System", "SSID"), v) << ini.Text();
  }
  // Plain values are written as they are; only a value reading would change gets the extra pair.
  TIniText ini("[System]\r\n", TIniDialect::Profile);
  ini.WriteString("System", "SSID", "Home Net");
  ini.WriteString("System", "Password", "\"q\"");
  ini.WriteString("System", "Nul", std::string("ab\0cd", 5));
  EXPECT_EQ(ini.Text(), "[System]\r\nSSID=Home Net\r\nPassword=\"\"q\"\"\r\nNul=ab\r\n");
}

TEST(IniText, ProfileDialectWritesIntoASectionWithTextAfterItsBracket) {
  TIniText ini("[System] ; my settings\r\nSSID=Old\r\n", TIniDialect::Profile);
  ini.WriteString("System", "SSID", "New");
  ini.WriteString("System", "AutoRun", "1");
  EXPECT_EQ(ini.Text(), "[System] ; my settings\r\nSSID=New\r\nAutoRun=1\r\n");
}

TEST(TextFile, ByteOrderMarksAreReadAndWrittenBack) {
  using namespace std::string_literals;
  // "[S]\r\nK=ä€😀\r\n" in each encoding.
  const std::string utf8 = "[S]\r\nK=\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\r\n";
  const std::string le = "\xFF\xFE[\0S\0]\0\r\0\n\0K\0=\0\xE4\0\xAC\x20\x3D\xD8\x00\xDE\r\0\n\0"s;
  const std::string be = "\xFE\xFF\0[\0S\0]\0\r\0\n\0K\0=\0\xE4\x20\xAC\xD8\x3D\xDE\x00\0\r\0\n"s;
  struct Case {
    std::string bytes;
    TTextEncoding encoding;
    std::string text;
  } cases[] = {
      {utf8, TTextEncoding::Ansi, utf8},
      {"\xEF\xBB\xBF" + utf8, TTextEncoding::Utf8Bom, utf8},
      {le, TTextEncoding::Utf16LE, utf8},
      {be, TTextEncoding::Utf16BE, utf8},
      {"\xFF\xFE", TTextEncoding::Utf16LE, ""},
  };
  for (const auto& c : cases) {
    TTextEncoding found = TTextEncoding::Ansi;
    EXPECT_EQ(DecodeTextFile(c.bytes, found), c.text);
    EXPECT_EQ(found, c.encoding);
    EXPECT_EQ(EncodeTextFile(c.text, c.encoding), c.bytes);
  }
  // Half a character at the end is dropped, a lone surrogate becomes U+FFFD.
  TTextEncoding found = TTextEncoding::Ansi;
  EXPECT_EQ(DecodeTextFile("\xFF\xFEK\0\x00\xD8=\0x"s, found), "K\xEF\xBF\xBD=");
  EXPECT_EQ(TIniText(DecodeTextFile(le, found), TIniDialect::Profile).ReadValue("S", "K"),
            "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
}

class IniFileOnDisk : public ::testing::Test {
 protected:
  TempDir temp_{"kestrune-ini"};
  const fs::path& dir_ = temp_.Path();
};

TEST_F(IniFileOnDisk, ReadReportsMissingUnreadableAndContents) {
  std::string contents = "stale";
  EXPECT_EQ(ReadWholeFile((dir_ / "none").string(), contents), FileReadStatus::Missing);
  EXPECT_TRUE(contents.empty());
  int err = 0;
  fs::create_directory(dir_ / "adir");
  EXPECT_EQ(ReadWholeFile((dir_ / "adir").string(), contents, &err), FileReadStatus::NotRegular);
  EXPECT_NE(err, 0);
  const std::string data("a\0b\r\nc", 6);
  std::ofstream(dir_ / "f", std::ios::binary) << data;
  EXPECT_EQ(ReadWholeFile((dir_ / "f").string(), contents), FileReadStatus::Ok);
  EXPECT_EQ(contents, data);
}

TEST_F(IniFileOnDisk, ReplaceIsAtomicAndKeepsPermissions) {
  const fs::path target = dir_ / "setup.ini";
  std::ofstream(target) << "old";
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // A reader holding the old file keeps seeing it whole: the new one is a new inode.
  std::ifstream reader(target, std::ios::binary);
  WriteWholeFile(target.string(), "new contents");
  EXPECT_EQ(FileText(target), "new contents");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()), "old");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(IniFileOnDisk, ReplaceFollowsALinkAndFailsCleanly) {
  const fs::path real = dir_ / "real.ini";
  std::ofstream(real) << "old";
  fs::create_symlink(real, dir_ / "setup.ini");
  WriteWholeFile((dir_ / "setup.ini").string(), "via link");
  EXPECT_TRUE(fs::is_symlink(dir_ / "setup.ini"));
  EXPECT_EQ(FileText(real), "via link");

  // A folder in the file's place is left alone, and no temporary is left.
  fs::create_directory(dir_ / "blocked.ini");
  EXPECT_THROW(WriteWholeFile((dir_ / "blocked.ini").string(), "x"), std::system_error);
  EXPECT_TRUE(fs::is_directory(dir_ / "blocked.ini"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
  // A folder that does not exist.
  EXPECT_THROW(WriteWholeFile((dir_ / "no" / "setup.ini").string(), "x"), std::system_error);
}

// Special files never block a reader or a writer: both refuse them.
TEST_F(IniFileOnDisk, SpecialFilesAreRefusedWithoutBlocking) {
  const fs::path fifo = dir_ / "setup.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto attempt = std::async(std::launch::async, [&] {
    std::string contents;
    const FileReadStatus status = ReadWholeFile(fifo.string(), contents);
    bool refused = false;
    try {
      WriteWholeFile(fifo.string(), "x");
    } catch (const std::system_error&) {
      refused = true;
    }
    return std::make_pair(status, refused);
  });
  if (attempt.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let a blocked open go so the test can end: one peer for each side.
    const int r = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    attempt.wait();
    close(r);
    close(w);
    FAIL() << "blocked on a FIFO";
  }
  const auto [status, refused] = attempt.get();
  EXPECT_EQ(status, FileReadStatus::NotRegular);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  std::string contents;
  EXPECT_EQ(ReadWholeFile("/dev/null", contents), FileReadStatus::NotRegular);
}

// Whether fn, run as an ordinary user (nobody when we are root), ended well.
bool AsOrdinaryUser(const std::function<bool()>& fn) {
  try {
    return RunAsOrdinaryUser([&] {
      try {
        return std::string(fn() ? "ok" : "");
      } catch (...) {
        return std::string();
      }
    }) == "ok";
  } catch (const std::runtime_error&) {
    return false;
  }
}

// An installed copy: the folder is not the user's, the settings file is.
TEST_F(IniFileOnDisk, AFolderWeMayNotWriteGetsTheFileRewrittenInPlace) {
  const fs::path file = dir_ / "setup.ini";
  std::ofstream(file) << "old contents that are longer";
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  if (getuid() == 0) {
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  EXPECT_TRUE(AsOrdinaryUser([&] {
    WriteWholeFile(file.string(), "new");
    return true;
  }));
  // A file that does not exist yet cannot be made there.
  EXPECT_FALSE(AsOrdinaryUser([&] {
    WriteWholeFile((dir_ / "other.ini").string(), "x");
    return true;
  }));
  chmod(dir_.c_str(), 0700);
  EXPECT_EQ(FileText(file), "new");
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Written by root through a link: the link stays, its target keeps mode and owner.
TEST_F(IniFileOnDisk, ALinkStaysALinkAndItsTargetKeepsModeAndOwner) {
  const fs::path real = dir_ / "real.ini";
  std::ofstream(real) << "old";
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  const bool root = getuid() == 0;
  if (root) {
    ASSERT_EQ(chown(real.c_str(), 1234, 4321), 0);
  }
  fs::create_symlink("real.ini", dir_ / "setup.ini");
  WriteWholeFile((dir_ / "setup.ini").string(), "via link");
  EXPECT_TRUE(fs::is_symlink(dir_ / "setup.ini"));
  EXPECT_EQ(fs::read_symlink(dir_ / "setup.ini"), "real.ini");
  EXPECT_EQ(FileText(real), "via link");
  struct stat st {};
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, root ? 1234u : getuid());
  EXPECT_EQ(st.st_gid, root ? 4321u : getgid());

  // A link to nothing yet gets its target made, and stays a link.
  fs::create_symlink("made.ini", dir_ / "dangling.ini");
  WriteWholeFile((dir_ / "dangling.ini").string(), "made");
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.ini"));
  EXPECT_EQ(FileText(dir_ / "made.ini"), "made");
}

// Someone else's file in our folder that we may write (a shared group file):
// the owner cannot be given to a new file, so the file itself is rewritten.
TEST_F(IniFileOnDisk, AFileOfAnotherOwnerKeepsItsOwner) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
  const fs::path file = dir_ / "setup.ini";
  std::ofstream(file) << "old";
  ASSERT_EQ(chown(file.c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(AsOrdinaryUser([&] {
    WriteWholeFile(file.string(), "new");
    return true;
  }));
  EXPECT_EQ(FileText(file), "new");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}
