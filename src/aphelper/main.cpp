// kestrune-ap-helper: makes or removes the virtual access point interface
// beside a radio's station, the one step that needs CAP_NET_ADMIN. It runs as
// root through pkexec, so it trusts nothing but its arguments, and only after
// checking them; a refusal changes nothing.
//
//   kestrune-ap-helper add STATION NAME
//   kestrune-ap-helper remove NAME
//
// Exit 0 done, 2 refused (why on stderr), 1 the kernel said no (its reason).
#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wirelesslib/nm/Nl80211.h"

namespace {

using namespace kestrune::wireless;

constexpr int kDone = 0;
constexpr int kKernelError = 1;
constexpr int kRefused = 2;

int Refuse(const std::string& why) {
  std::fprintf(stderr, "kestrune-ap-helper: refused: %s\n", why.c_str());
  return kRefused;
}

int KernelResult(int rc) {
  if (rc == 0) return kDone;
  std::fprintf(stderr, "kestrune-ap-helper: %s\n", std::strerror(-rc));
  return kKernelError;
}

bool Exists(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

// Names are quoted as the printable text they are, so an odd one cannot forge a line.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out + "\"";
}

int Add(const std::string& station, const std::string& name) {
  if (station.empty() || station.size() >= IFNAMSIZ) return Refuse("no interface " + Quoted(station));
  const std::string expected = VirtualApName(station);
  if (name != expected || !IsVirtualApName(name))
    return Refuse(Quoted(name) + " is not the access point name for " + Quoted(station) +
                  (IsVirtualApName(expected) ? " (that is " + Quoted(expected) + ")" : ""));
  if (!Exists(station)) return Refuse("no interface " + Quoted(station));
  const auto modes = ReadRadioModes(station);
  if (!modes) return Refuse(Quoted(station) + " is not a wireless interface");
  if (!AllowsApBesideStation(*modes))
    return Refuse("the radio of " + Quoted(station) + " cannot run an access point beside its station");
  if (Exists(name)) return Refuse(Quoted(name) + " exists already");
  return KernelResult(AddVirtualAp(station, name));
}

int Remove(const std::string& name) {
  if (!IsVirtualApName(name)) return Refuse(Quoted(name) + " is not an access point interface of ours");
  if (!Exists(name)) return Refuse("no interface " + Quoted(name));
  if (!ReadRadioModes(name)) return Refuse(Quoted(name) + " is not a wireless interface");
  if (SiblingInterfaces(name).empty())
    return Refuse(Quoted(name) + " is the last interface of its radio");
  return KernelResult(RemoveVirtualAp(name));
}

}  // namespace

int main(int argc, char** argv) {
  // Run by pkexec as root: what the caller's environment says is no input.
  ::clearenv();
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "add" && argc == 4) return Add(argv[2], argv[3]);
  if (verb == "remove" && argc == 3) return Remove(argv[2]);
  std::fprintf(stderr, "usage: kestrune-ap-helper add STATION NAME | kestrune-ap-helper remove NAME\n");
  return kRefused;
}
