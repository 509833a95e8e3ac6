#include "core/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/Strings.h"

namespace kestrune {

namespace {
constexpr std::size_t npos = std::string::npos;

std::string_view TrimView(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

bool IsBlank(std::string_view s) { return TrimView(s).empty(); }

bool QuotedPair(std::string_view s) {
  return s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front();
}

}  // namespace

TIniText::TIniText(std::string_view text, TIniDialect dialect) : dialect_(dialect) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t brk = text.find_first_of("\r\n", pos);
    if (brk == npos) {
      lines_.push_back(Classify(std::string(text.substr(pos)), {}));
      break;
    }
    std::size_t next = brk + 1;
    if (text[brk] == '\r' && next < text.size() && text[next] == '\n') ++next;
    lines_.push_back(Classify(std::string(text.substr(pos, brk - pos)),
                              std::string(text.substr(brk, next - brk))));
    pos = next;
  }
}

TIniText::Line TIniText::Classify(std::string raw, std::string eol) const {
  Line line;
  const std::string_view t = TrimView(raw);
  std::size_t close = npos;
  if (t.size() >= 2 && t.front() == '[') {
    if (dialect_ == TIniDialect::Profile)
      close = t.rfind(']');
    else if (t.back() == ']')
      close = t.size() - 1;
    if (close == 0) close = npos;
  }
  if (!t.empty() && t.front() == ';') {
    line.kind = Kind::Other;
  } else if (close != npos) {
    line.kind = Kind::Section;
    line.name = std::string(TrimView(t.substr(1, close - 1)));
  } else if (const auto eq = t.find('='); eq != npos) {
    line.kind = Kind::Entry;
    line.name = std::string(TrimView(t.substr(0, eq)));
  }
  line.raw = std::move(raw);
  line.eol = std::move(eol);
  return line;
}

std::size_t TIniText::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Kind::Section && SameText(lines_[i].name, section)) return i;
  return npos;
}

std::size_t TIniText::SectionEnd(std::size_t sectionIndex) const {
  std::size_t i = sectionIndex + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
  return i;
}

std::size_t TIniText::FindEntry(std::size_t sectionIndex, std::string_view key) const {
  const std::size_t end = SectionEnd(sectionIndex);
  for (std::size_t i = sectionIndex + 1; i < end; ++i)
    if (lines_[i].kind == Kind::Entry && SameText(lines_[i].name, key)) return i;
  return npos;
}

bool TIniText::HasSection(std::string_view section) const { return FindSection(section) != npos; }

std::optional<std::string> TIniText::ReadValue(std::string_view section, std::string_view key) const {
  const std::size_t s = FindSection(section);
  if (s == npos) return std::nullopt;
  const std::size_t k = FindEntry(s, key);
  if (k == npos) return std::nullopt;
  const std::string& raw = lines_[k].raw;
  std::string_view value = TrimView(std::string_view(raw).substr(raw.find('=') + 1));
  // Values are handed out as C strings.
  if (const auto nul = value.find('\0'); nul != npos) {
    value = value.substr(0, nul);
    if (dialect_ == TIniDialect::Strict) value = TrimView(value);
  }
  if (dialect_ == TIniDialect::Profile && QuotedPair(value)) value = value.substr(1, value.size() - 2);
  return std::string(value);
}

std::string TIniText::ReadString(std::string_view section, std::string_view key,
                                 const std::string& defaultValue) const {
  auto v = ReadValue(section, key);
  return v ? std::move(*v) : defaultValue;
}

std::string TIniText::NewLineBreak() const {
  for (const auto& l : lines_)
    if (!l.eol.empty()) return l.eol;
  return "\r\n";
}

void TIniText::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string text;
  text.reserve(value.size() + 2);
  for (const char c : value) text.push_back(c == '\r' || c == '\n' ? ' ' : c);
  if (dialect_ == TIniDialect::Profile) {
    // Only what a reader gets back is written: it stops at a NUL byte.
    if (const auto nul = text.find('\0'); nul != npos) text.resize(nul);
    // Reading trims and takes off one pair of quotes; one more pair keeps the value as it is.
    if (!text.empty() && (static_cast<unsigned char>(text.front()) <= 32 ||
                          static_cast<unsigned char>(text.back()) <= 32 || QuotedPair(text)))
      text = '"' + text + '"';
  }
  std::string entry;
  entry.reserve(key.size() + 1 + text.size());
  entry.append(key).push_back('=');
  entry.append(text);

  // New lines take the break of the line they follow: in a file of mixed breaks
  // another one could fuse with the next break ("\r" then "\n") and swallow a line.
  std::string eol = NewLineBreak();
  std::size_t s = FindSection(section);
  if (s != npos) {
    if (const std::size_t k = FindEntry(s, key); k != npos) {
      lines_[k] = Classify(std::move(entry), lines_[k].eol);
      return;
    }
    // After the section's last non-blank line, so blank separators stay in front of the next section.
    std::size_t at = SectionEnd(s);
    while (at > s + 1 && IsBlank(lines_[at - 1].raw)) --at;
    if (lines_[at - 1].eol.empty()) lines_[at - 1].eol = eol;
    eol = lines_[at - 1].eol;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Classify(std::move(entry), eol));
    return;
  }
  if (!lines_.empty()) {
    if (lines_.back().eol.empty()) lines_.back().eol = eol;
    eol = lines_.back().eol;
    if (!IsBlank(lines_.back().raw)) lines_.push_back(Classify({}, eol));
  }
  lines_.push_back(Classify("[" + std::string(section) + "]", eol));
  lines_.push_back(Classify(std::move(entry), eol));
}

std::string TIniText::Text() const {
  std::size_t size = 0;
  for (const auto& l : lines_) size += l.raw.size() + l.eol.size();
  std::string out;
  out.reserve(size);
  for (const auto& l : lines_) out.append(l.raw).append(l.eol);
  return out;
}

std::string ReadProfileString(const TIniText& ini, std::string_view section, std::string_view key,
                              const std::string& defaultValue) {
  std::string v = ini.ReadString(section, key, defaultValue);
  if (v.size() > kProfileStringMax) v.resize(kProfileStringMax);
  return v;
}

std::optional<std::int32_t> ParseProfileInteger(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  std::int64_t result;
  if (hex) {
    // Eight hexadecimal digits cover the whole 32-bit pattern, sign bit included.
    result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  } else {
    if (value > (negative ? 2147483648ull : 2147483647ull)) return std::nullopt;
    result = static_cast<std::int64_t>(value);
  }
  if (negative) result = -result;
  return static_cast<std::int32_t>(result);
}

bool ReadProfileBool(const TIniText& ini, std::string_view section, std::string_view key,
                     bool defaultValue) {
  const auto v = ini.ReadValue(section, key);
  if (!v) return defaultValue;
  std::string_view s = *v;
  if (s.size() > kProfileStringMax) s = s.substr(0, kProfileStringMax);
  const auto n = ParseProfileInteger(s);
  return n ? *n != 0 : defaultValue;
}

std::string DecodeTextFile(std::string_view bytes, TTextEncoding& encoding) {
  const auto starts = [&](std::string_view bom) { return bytes.substr(0, bom.size()) == bom; };
  if (starts("\xEF\xBB\xBF")) {
    encoding = TTextEncoding::Utf8Bom;
    return std::string(bytes.substr(3));
  }
  const bool le = starts("\xFF\xFE");
  if (!le && !starts("\xFE\xFF")) {
    encoding = TTextEncoding::Ansi;
    return std::string(bytes);
  }
  encoding = le ? TTextEncoding::Utf16LE : TTextEncoding::Utf16BE;
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // A last odd byte is half a character; there is nothing to make of it.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(le ? a | (b << 8) : (a << 8) | b));
  }
  return WideToAnsi(units);
}

std::string EncodeTextFile(std::string_view text, TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::Ansi:
      return std::string(text);
    case TTextEncoding::Utf8Bom:
      return "\xEF\xBB\xBF" + std::string(text);
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE:
      break;
  }
  const bool le = encoding == TTextEncoding::Utf16LE;
  const std::u16string units = AnsiToWide(text);
  std::string out;
  out.reserve(2 + units.size() * 2);
  out += le ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t u : units) {
    const char lo = static_cast<char>(u & 0xFF);
    const char hi = static_cast<char>(u >> 8);
    out.push_back(le ? lo : hi);
    out.push_back(le ? hi : lo);
  }
  return out;
}

namespace {

[[noreturn]] void ThrowErrno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

bool WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Closes fd, keeping errno.
void CloseKeepingErrno(int fd) {
  const int err = errno;
  close(fd);
  errno = err;
}

std::string DirectoryOfPath(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == npos ? "." : path.substr(0, slash + 1);
}

// The file a write of path lands in, symbolic links followed; empty for a
// link to nothing yet.
std::string WriteTarget(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string target(real);
  std::free(real);
  return target;
}

// Writes data over the file itself, which keeps its inode, owner and links.
void RewriteInPlace(const std::string& target, std::string_view data) {
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) ThrowErrno(errno, "open " + target);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    CloseKeepingErrno(fd);
    ThrowErrno(errno, "stat " + target);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    ThrowErrno(EINVAL, "not a regular file: " + target);
  }
  // Longer content first, then the cut: a failure in between leaves every old byte or a whole new file.
  if (!WriteAll(fd, data) || ftruncate(fd, static_cast<off_t>(data.size())) != 0 || fsync(fd) != 0) {
    CloseKeepingErrno(fd);
    ThrowErrno(errno, "write " + target);
  }
  if (close(fd) != 0) ThrowErrno(errno, "close " + target);
}

// The temporary-file route; false (with nothing left behind) where the folder
// cannot take a new file or the new file could not get the old one's owner.
bool ReplaceAtomically(const std::string& target, const struct stat* old, std::string_view data) {
  // O_EXCL on a name of our own: the umask applies to a new file, as for any other.
  std::string tmp;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    tmp = target + ".tmp" + std::to_string(getpid()) + "." + std::to_string(attempt);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (errno == EACCES || errno == EPERM || errno == EROFS) return false;
    if (errno != EEXIST || attempt >= 100) ThrowErrno(errno, "create " + tmp);
  }
  const auto abandon = [&] {
    CloseKeepingErrno(fd);
    unlink(tmp.c_str());
  };
  if (old != nullptr) {
    struct stat now {};
    // Owner first: a change of owner clears the set-id bits that the mode then restores.
    if (fstat(fd, &now) != 0 || ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
                                 fchown(fd, old->st_uid, old->st_gid) != 0)) {
      abandon();
      return false;
    }
    if (fchmod(fd, old->st_mode & 07777) != 0) {
      const int err = errno;
      abandon();
      ThrowErrno(err, "chmod " + tmp);
    }
  }
  if (!WriteAll(fd, data) || fsync(fd) != 0) {
    const int err = errno;
    abandon();
    ThrowErrno(err, "write " + tmp);
  }
  if (close(fd) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    ThrowErrno(err, "close " + tmp);
  }
  if (rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    ThrowErrno(err, "rename " + tmp);
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  const int dfd = open(DirectoryOfPath(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

}  // namespace

FileReadStatus ReadWholeFile(const std::string& path, std::string& contents, int* error) {
  contents.clear();
  auto result = [&](FileReadStatus status, int err) {
    if (error) *error = err;
    if (status != FileReadStatus::Ok) contents.clear();
    return status;
  };
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return result(errno == ENOENT ? FileReadStatus::Missing : FileReadStatus::Failed, errno);
  // Opening a FIFO or a device can block or act on the device: look before opening.
  if (!S_ISREG(st.st_mode)) return result(FileReadStatus::NotRegular, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return result(errno == ENOENT ? FileReadStatus::Missing : FileReadStatus::Failed, errno);
  // It may have been swapped since the look.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return result(FileReadStatus::NotRegular, EINVAL);
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      return result(FileReadStatus::Failed, err);
    }
    contents.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return result(FileReadStatus::Ok, 0);
}

void WriteWholeFile(const std::string& path, std::string_view data) {
  const std::string target = WriteTarget(path);
  // Opening through a dangling link creates its target and leaves the link as it is.
  if (target.empty()) return RewriteInPlace(path, data);
  struct stat st {};
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) ThrowErrno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "not a regular file: " + target);
  // A rename would slip past a file the user made read-only; honour it as a write would.
  if (exists && access(target.c_str(), W_OK) != 0) ThrowErrno(errno, "write " + target);
  if (!ReplaceAtomically(target, exists ? &st : nullptr, data)) RewriteInPlace(target, data);
}

}  // namespace kestrune
