// SPDX-License-Identifier: MIT
#include "server/client_address.h"

#include <boost/asio/ip/address.hpp>
#include <optional>

namespace {

// Text that fails to parse gives nothing; an IPv4-mapped IPv6 address comes back as its IPv4
// address.
std::optional<boost::asio::ip::address> Parsed(const std::string& text) {
  boost::system::error_code error;
  boost::asio::ip::address address = boost::asio::ip::make_address(text, error);
  if (error) {
    return std::nullopt;
  }
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

}  // namespace

std::string Unmapped(const std::string& address) {
  const std::optional<boost::asio::ip::address> parsed = Parsed(address);
  return parsed ? parsed->to_string() : address;
}

std::string LimitKey(const std::string& address) {
  const std::optional<boost::asio::ip::address> parsed = Parsed(address);
  if (!parsed) {
    return address;
  }
  // Mapped addresses are already IPv4 here, so they count per address, not per /64.
  if (parsed->is_v4()) {
    return parsed->to_string();
  }
  // Bytes 8 to 15 are zeroed, keeping the first 64 bits: 2001:db8:1:2:aa:bb:cc:dd becomes
  // 2001:db8:1:2::/64.
  boost::asio::ip::address_v6::bytes_type bytes = parsed->to_v6().to_bytes();
  for (size_t index = 8; index < bytes.size(); ++index) {
    bytes[index] = 0;
  }
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}
