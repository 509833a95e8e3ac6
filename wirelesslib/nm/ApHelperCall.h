#pragma once
// Runs kestrune-ap-helper, the privileged steps: making or removing the
// virtual access point interface and blocking devices on a hosted network,
// asking the user through polkit where this process may not administer the
// network itself.
#include <chrono>
#include <string>
#include <vector>

namespace kestrune::wireless {

enum class HelperResult { Ok, Refused /*exit 2*/, Failed /*exit 1 or crash*/, NotAuthorized /*pkexec 126/127 or dismissed*/, Missing /*no helper found*/ };
// Runs the helper with args: directly when this process may administer the network
// (effective uid 0), else through pkexec (absolute path /usr/bin/pkexec). Waits for it (the user
// may take a while at a password prompt: at most 3 minutes, then kill it by its pid). `detail`
// gets its stderr's last line.
HelperResult CallApHelper(const std::vector<std::string>& args, std::string* detail);
// Where the helper is: $KESTRUNE_AP_HELPER if set (tests), else `kestrune-ap-helper` beside
// this library (dladdr), else in its parent folder; empty when none.
std::string ApHelperPath();

namespace detail {
// The helper beside a module (this library) or in its parent folder; empty when neither.
std::string ApHelperNear(const std::string& module);
// CallApHelper with its choices made by the caller: the helper's path, pkexec's
// (empty: run the helper directly) and how long to wait.
HelperResult RunApHelper(const std::string& helper, const std::string& pkexec, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit, std::string* detail);
}  // namespace detail

}  // namespace kestrune::wireless
