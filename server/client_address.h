// SPDX-License-Identifier: MIT
// A client as the limits see it. A dual-stack listener hears an IPv4
// client as "::ffff:a.b.c.d", which is that IPv4 address; and one IPv6
// client commonly holds a whole /64, so a limit per address would give it
// 2^64 of them: its limits count per /64.
#pragma once

#include <string>

// The address written plainly: an IPv4-mapped IPv6 address as its IPv4
// one; text that is no address as it is.
std::string Unmapped(const std::string& address);

// What a limit counts a client by: an IPv4 address, an IPv6 address's /64
// ("2001:db8:1:2::/64"), or text that is no address as it is.
std::string LimitKey(const std::string& address);
