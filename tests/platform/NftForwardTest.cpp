// Whether the firewall's forward hook drops the clients' new connections from
// the destination (dst) out through the source (up1), read from nft's text.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/NftForward.h"

using kestrune::platform::linuxnet::ForwardVerdict;
using kestrune::platform::linuxnet::ForwardVerdictOf;

namespace {

// As a container manager leaves it through iptables-nft.
constexpr const char* kContainers = R"(table ip filter {
	chain DOCKER {
	}

	chain DOCKER-ISOLATION-STAGE-1 {
		iifname "docker0" oifname != "docker0" counter jump DOCKER-ISOLATION-STAGE-2
		counter return
	}

	chain DOCKER-ISOLATION-STAGE-2 {
		oifname "docker0" counter drop
		counter return
	}

	chain FORWARD {
		type filter hook forward priority filter; policy drop;
		counter jump DOCKER-USER
		counter jump DOCKER-ISOLATION-STAGE-1
		oifname "docker0" ct state related,established counter accept
		oifname "docker0" counter jump DOCKER
		iifname "docker0" oifname != "docker0" counter accept
		iifname "docker0" oifname "docker0" counter accept
	}

	chain DOCKER-USER {
		counter return
	}
}
)";

// NetworkManager's own, while dst shares.
constexpr const char* kShared = R"(table ip nm-shared-dst {
	chain nat_postrouting {
		type nat hook postrouting priority srcnat; policy accept;
		ip saddr 10.42.0.0/24 ip daddr != 10.42.0.0/24 masquerade
	}

	chain filter_forward {
		type filter hook forward priority filter; policy accept;
		ip daddr 10.42.0.0/24 oifname "dst" ct state { established, related } accept
		ip saddr 10.42.0.0/24 iifname "dst" accept
		iifname "dst" oifname "dst" accept
		iifname "dst" reject
		oifname "dst" reject
	}
}
)";

// Builds an nft listing of one table, named own, whose only chain fwd sits on the forward hook
// with the given policy and rules, so a case can state just what differs. The family defaults to
// inet, and each rule must bring its own tabs and newline.
std::string Forward(const std::string& policy, const std::string& rules, const std::string& family = "inet") {
  return "table " + family + " own {\n\tchain fwd {\n\t\ttype filter hook forward priority filter; policy " + policy +
         ";\n" + rules + "\t}\n}\n";
}

// The verdict is Dropped only where new connections from dst out through up1 surely end in a drop
// or reject. For example, a drop policy that accepts iifname "dst", even through meta, a set, a
// wildcard such as "up*" or a negation of another name, Passes. Accepting only established traffic
// still drops new connections. A drop behind a condition such as tcp dport 22 may not apply, so it
// Passes. An accept that rests on an address or a named set that is not followed gives Unknown.
TEST(NftForwardTest, OnlyACertainDropOnTheForwardHookCounts) {
  // Each case pairs a ruleset text with the verdict expected for dst and up1, and what names the
  // case when it fails. Across tables, a drop in one table's forward chain wins over another
  // table's accept, as the combined NetworkManager and container case shows. A goto'd chain that
  // returns ends in the base chain's policy, so the later drop is never reached. Chains in an ip6
  // table or on another hook do not count.
  struct Case {
    const char* what;
    std::string ruleset;
    ForwardVerdict verdict;
  } cases[] = {
      {"no rules", "", ForwardVerdict::Passes},
      {"a container manager's drop policy", kContainers, ForwardVerdict::Dropped},
      {"NetworkManager's own rules", kShared, ForwardVerdict::Unknown},
      {"NetworkManager's accept does not undo another table's drop", std::string(kShared) + kContainers,
       ForwardVerdict::Dropped},
      {"a drop policy that lets the destination in", Forward("drop", "\t\tiifname \"dst\" accept\n"),
       ForwardVerdict::Passes},
      {"the same, spelled with meta and in a set", Forward("drop", "\t\tmeta iifname { \"eth9\", \"dst\" } accept\n"),
       ForwardVerdict::Passes},
      {"a wildcard name", Forward("drop", "\t\tct state established,related accept\n\t\toifname \"up*\" accept\n"),
       ForwardVerdict::Passes},
      {"a negated name", Forward("drop", "\t\tiifname != \"docker0\" accept\n"), ForwardVerdict::Passes},
      {"a negated name that is the destination", Forward("drop", "\t\tiifname != \"dst\" accept\n"),
       ForwardVerdict::Dropped},
      {"only established connections pass", Forward("drop", "\t\tct state { established, related } accept\n"),
       ForwardVerdict::Dropped},
      {"an accept that depends on what is not followed", Forward("drop", "\t\tip saddr 10.42.0.0/24 accept\n"),
       ForwardVerdict::Unknown},
      {"a drop that may not apply", Forward("accept", "\t\ttcp dport 22 drop\n"), ForwardVerdict::Passes},
      {"a logged drop of the destination", Forward("accept", "\t\tiifname \"dst\" log prefix \"fwd: \" level warn drop\n"),
       ForwardVerdict::Dropped},
      {"a reject toward the source",
       Forward("accept", "\t\toifname \"up1\" counter reject with icmp type admin-prohibited\n"),
       ForwardVerdict::Dropped},
      {"a chain jumped to that drops",
       "table ip own {\n\tchain block {\n\t\tcounter drop\n\t}\n\tchain fwd {\n\t\ttype filter hook forward priority "
       "0; policy accept;\n\t\tiifname \"dst\" jump block\n\t}\n}\n",
       ForwardVerdict::Dropped},
      {"a chain gone to that returns ends in the policy",
       "table ip own {\n\tchain pass {\n\t\treturn\n\t}\n\tchain fwd {\n\t\ttype filter hook forward priority 0; "
       "policy accept;\n\t\tgoto pass\n\t\tdrop\n\t}\n}\n",
       ForwardVerdict::Passes},
      {"IPv6 only", Forward("drop", "", "ip6"), ForwardVerdict::Passes},
      {"another hook", "table ip own {\n\tchain in {\n\t\ttype filter hook input priority 0; policy drop;\n\t}\n}\n",
       ForwardVerdict::Passes},
      {"a named set spread over lines before the chain",
       "table inet own {\n\tset names {\n\t\ttype ifname\n\t\telements = { \"a\",\n\t\t\t     \"b\" }\n\t}\n\n\tchain "
       "fwd {\n\t\ttype filter hook forward priority 0; policy drop;\n\t\tiifname \"eth9\" accept\n\t}\n}\n",
       ForwardVerdict::Dropped},
      {"a named set may hold the destination", Forward("drop", "\t\tiifname @names accept\n"), ForwardVerdict::Unknown},
  };
  // Every case is judged with dst as the clients' interface and up1 as the way out, and what is
  // streamed into the failure message.
  for (const auto& c : cases) EXPECT_EQ(ForwardVerdictOf(c.ruleset, "dst", "up1"), c.verdict) << c.what;
}

}  // namespace
