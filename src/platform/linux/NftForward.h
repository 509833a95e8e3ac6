#pragma once
// Whether the firewall lets the clients' new connections be forwarded from
// the destination out through the source. NetworkManager's own rules accept
// them, but a chain of another table on the same hook that drops them (as
// container managers set up) still wins, and the clients get addresses but
// no Internet.
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::platform::linuxnet {

enum class ForwardVerdict {
  Passes,   // as far as the rules tell
  Dropped,  // certainly dropped or rejected by some chain
  Unknown,  // a rule this reading does not understand decides
};

// From the text of "nft -s list ruleset", for a new IPv4 connection arriving
// on interface in and leaving on interface out.
ForwardVerdict ForwardVerdictOf(std::string_view ruleset, const std::string& in, const std::string& out);

// The ruleset of this network namespace; nullopt where it cannot be read
// (reading needs the right to administer the network, or nft is missing).
std::optional<std::string> ReadRuleset();

}  // namespace kestrune::platform::linuxnet
