#include "platform/UserFiles.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kestrune::platform {

namespace fs = std::filesystem;

namespace {

constexpr char kFolderName[] = "kestrune";

// The user's folder for the kind, or empty without an absolute base.
fs::path UserFolder(UserFileKind kind) {
  // Relative values are to be ignored, as the base-directory rules say.
  const char* xdg = std::getenv(kind == UserFileKind::Config ? "XDG_CONFIG_HOME" : "XDG_STATE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / kFolderName;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  const fs::path base = kind == UserFileKind::Config ? fs::path(home) / ".config" : fs::path(home) / ".local" / "state";
  return base / kFolderName;
}

bool WritableBeside(const std::string& appDir, const std::string& name) {
  const std::string file = appDir + name;
  if (access(file.c_str(), F_OK) == 0 && access(file.c_str(), W_OK) == 0) return true;
  // Making or replacing a file needs write and search rights on the folder.
  return access(appDir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string UserFileWritePath(const std::string& appDir, const std::string& name, UserFileKind kind) {
  if (WritableBeside(appDir, name)) return appDir + name;
  const fs::path folder = UserFolder(kind);
  if (folder.empty()) return appDir + name;
  std::error_code ec;
  if (fs::create_directories(folder, ec))
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  return (folder / name).string();
}

std::string UserFileReadPath(const std::string& appDir, const std::string& name, UserFileKind kind) {
  const std::string beside = appDir + name;
  if (WritableBeside(appDir, name)) return beside;
  const fs::path folder = UserFolder(kind);
  if (folder.empty()) return beside;
  const fs::path own = folder / name;
  std::error_code ec;
  return fs::exists(own, ec) ? own.string() : beside;
}

}  // namespace kestrune::platform
