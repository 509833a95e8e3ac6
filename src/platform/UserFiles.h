#pragma once
// Where the program keeps the files it writes. A copy in a folder of its own
// (a portable copy) keeps them beside the executable; an installed copy, whose
// folder the user may not write, keeps them in the user's XDG folders.
#include <string>

namespace kestrune::platform {

enum class UserFileKind {
  Config,  // settings: $XDG_CONFIG_HOME/kestrune, by default ~/.config/kestrune
  State,   // logs: $XDG_STATE_HOME/kestrune, by default ~/.local/state/kestrune
};

// The path to write the file `name` at. Beside the executable (appDir ends
// with a separator) when the user may write the folder, or the file there
// when it exists; otherwise in the user's folder for the kind, which is made
// (private to the user) when missing. Without a usable home the path beside
// the executable is returned, so the write fails there with its own error.
std::string UserFileWritePath(const std::string& appDir, const std::string& name, UserFileKind kind);

// The path to read the file `name` from: where it is written, except that
// while the user has no copy of their own yet, the copy beside the executable
// (a sample that came with an installation) gives the values.
std::string UserFileReadPath(const std::string& appDir, const std::string& name, UserFileKind kind);

}  // namespace kestrune::platform
