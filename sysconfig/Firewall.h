// The allowed-address firewall on the INPUT chain: opened and flushed at every apply, then, when
// the record enables it, one ACCEPT rule per allowed address and the DROP policy.
#pragma once

struct NetworkSettingsRecord;

// "iptables -P INPUT ACCEPT", "iptables -F".
void FlushFirewall();
// Adds one ACCEPT rule per allowed address: the loopback address, the VPN gateway and server when
// the server address is known, then up to 20 configured addresses. True when every rule was
// added; an entry that is no address, or a configured list that cannot be read, fails.
bool ApplyWhiteList(NetworkSettingsRecord& working);
// The firewall part of an apply of the network record.
void SetupFirewall(NetworkSettingsRecord& working);
// The firewall again once the VPN server address is known (the retry timer's variant): opened
// when a rule cannot be added.
void RefreshFirewallAfterVpn(NetworkSettingsRecord& working);
