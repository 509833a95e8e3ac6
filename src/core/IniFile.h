#pragma once
// INI text with the rules of the Windows profile functions, and a writer that
// keeps every line it does not own byte for byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// An INI file could not be read or written as asked.
class EIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a text's lines are read.
//   Strict:  a section line begins with "[" and ends with "]"; a value is
//            trimmed, cut at a NUL byte and trimmed again.
//   Profile: as the system's profile functions read a settings file: a line
//            that begins with "[" and holds a "]" names the section up to its
//            last "]"; a value is trimmed, cut at a NUL byte, and one pair of
//            matching double or single quotes around it is removed.
enum class TIniDialect : std::uint8_t { Strict, Profile };

// A parsed INI text. Lines are trimmed for reading; ";" starts a comment;
// "key=value" inside a section is an entry; lines before the first section are
// ignored. Names match without regard to case and the first section and the
// first key of a name win.
class TIniText {
 public:
  TIniText() = default;
  explicit TIniText(std::string_view text, TIniDialect dialect = TIniDialect::Strict);

  // The value of the first matching entry, read as the dialect says.
  std::optional<std::string> ReadValue(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& defaultValue) const;

  // Replaces the first matching entry's line in place; otherwise appends the
  // entry to the first section of that name, or a new section at the end.
  // Line breaks in value would start new lines, so they become blanks. In the
  // profile dialect a value ends at a NUL byte, as a reader would see it, and
  // one that reading would change (blanks at either end, or quotes around it)
  // is written inside one more pair of double quotes.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  bool HasSection(std::string_view section) const;
  // The text again: unchanged lines exactly as read.
  std::string Text() const;

 private:
  enum class Kind : std::uint8_t { Other, Section, Entry };
  struct Line {
    std::string raw;  // without its line break
    std::string eol;  // "\r\n", "\n", "\r" or empty on the last line
    Kind kind = Kind::Other;
    std::string name;  // section or key, trimmed
  };

  Line Classify(std::string raw, std::string eol) const;
  // Index of the first section line named section, or npos.
  std::size_t FindSection(std::string_view section) const;
  // End of the section starting at index (the next section line or the end).
  std::size_t SectionEnd(std::size_t sectionIndex) const;
  std::size_t FindEntry(std::size_t sectionIndex, std::string_view key) const;
  std::string NewLineBreak() const;

  TIniDialect dialect_ = TIniDialect::Strict;
  std::vector<Line> lines_;
};

// The profile functions return strings through a 2048-character buffer.
constexpr std::size_t kProfileStringMax = 2047;

// ReadString with the buffer's limit, for value and default alike.
std::string ReadProfileString(const TIniText& ini, std::string_view section, std::string_view key,
                              const std::string& defaultValue);
// Decimal, or hexadecimal after "0x", "0X" or "$", optionally signed, 32 bits;
// nullopt for anything else.
std::optional<std::int32_t> ParseProfileInteger(std::string_view text);
// Any non-zero integer is true; a missing key or a non-integer gives the default.
bool ReadProfileBool(const TIniText& ini, std::string_view section, std::string_view key,
                     bool defaultValue);

// How a settings file stores its text. Files with a byte-order mark keep it,
// and their encoding, when they are written back.
enum class TTextEncoding : std::uint8_t { Ansi, Utf8Bom, Utf16LE, Utf16BE };
// The file's bytes as 8-bit text, and the encoding they were found in.
std::string DecodeTextFile(std::string_view bytes, TTextEncoding& encoding);
std::string EncodeTextFile(std::string_view text, TTextEncoding encoding);

// NotRegular: a folder, a FIFO, a device or a socket; such files are never opened.
enum class FileReadStatus { Ok, Missing, NotRegular, Failed };
// Reads a whole regular file into contents; on failure error (when given)
// receives an errno value. Never blocks on a special file.
FileReadStatus ReadWholeFile(const std::string& path, std::string& contents, int* error = nullptr);

// Replaces the contents of the regular file at path (created when missing).
// Where the folder allows it and the file's owner can be kept, the data goes
// to a temporary file beside it that is renamed over it, so readers see the
// old file or the new one, never a part; otherwise the file is rewritten in
// place. A symbolic link stays a link and its target is written; the target's
// mode and owner stay. A file we may not write, or one that is not a regular
// file, is left alone. Throws std::system_error.
void WriteWholeFile(const std::string& path, std::string_view data);

}  // namespace kestrune
