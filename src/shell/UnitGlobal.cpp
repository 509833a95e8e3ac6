/*
 * Keeps the branding values that the rest of the program reads as plain globals, each starting at
 * a built-in default. LoadBrandingFile reads one file from the application folder, Base64-decodes
 * it and reads it as INI text, then replaces only the application name and product URL from one
 * section. ResetBrandingValues puts all four values back to their defaults.
 */
#include "shell/UnitGlobal.h"

#include <cstring>

#include "core/Base64.h"
#include "core/IniFile.h"

namespace {
constexpr char kDefaultApplicationName[] = "KESTRUNE";
constexpr char kDefaultProductUrl[] = "http://www.kestrune.example/";
constexpr char kDefaultSSID[] = "KESTRUNE";
constexpr char kSupportMailAddress[] = "support@kestrune.example";
constexpr char kBrandingSection[] = "System";
}  // namespace

// ResetBrandingValues restores all four of these, while a branding file can replace only
// ApplicationName and ProductUrl.
std::string ApplicationName = kDefaultApplicationName;
std::string ProductUrl = kDefaultProductUrl;
std::string DefaultSSID = kDefaultSSID;
std::string SupportMailAddress = kSupportMailAddress;

EBrandingFileError::EBrandingFileError(const std::string& path, const std::string& reason)
    : std::runtime_error("Cannot read the branding file " + path + ": " + reason), path_(path) {}

void ApplyBrandingText(const std::string& fileText) {
  // Lines joined with CR LF: the decoder skips the breaks anyway.
  const kestrune::TIniText ini(kestrune::DecodeBase64(fileText));
  // A key missing from the section falls back to the current value, so each missing key leaves its
  // value as it was.
  ApplicationName = ini.ReadString(kBrandingSection, "APPLICATION_NAME", ApplicationName);
  ProductUrl = ini.ReadString(kBrandingSection, "PRODUCT_URL", ProductUrl);
}

void LoadBrandingFile(const std::string& appDir) {
  // The folder and the name are joined by plain concatenation, so appDir must already end with a
  // separator.
  const std::string path = appDir + kBrandingFileName;
  std::string text;
  int err = 0;
  // Every failed read throws before ApplyBrandingText runs, so the globals stay untouched. The
  // Failed case turns the error number filled in by ReadWholeFile into text with strerror.
  switch (kestrune::ReadWholeFile(path, text, &err)) {
    case kestrune::FileReadStatus::Ok:
      break;
    case kestrune::FileReadStatus::Missing:
      throw EBrandingFileError(path, "the file does not exist");
    case kestrune::FileReadStatus::NotRegular:
      throw EBrandingFileError(path, "it is not a regular file");
    case kestrune::FileReadStatus::Failed:
      throw EBrandingFileError(path, std::strerror(err));
  }
  ApplyBrandingText(text);
}

void ResetBrandingValues() {
  ApplicationName = kDefaultApplicationName;
  ProductUrl = kDefaultProductUrl;
  DefaultSSID = kDefaultSSID;
  SupportMailAddress = kSupportMailAddress;
}
