/*
 * Converts IPv4 addresses and subnets between dotted text and host-order numbers, and tests
 * subnets for overlap. Both parsers rest on one strict number reader and give nullopt at the first
 * part that does not fit.
 */
#include "runtime/network/Ipv4.h"

#include <charconv>

namespace runtime {

namespace {

std::optional<uint32_t> parseNumber(std::string_view text, uint32_t maximum) {
  // At most three digits means the value cannot overflow. "0" passes, while "01" is refused for
  // its leading zero.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > maximum) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<uint32_t> parseIpv4(std::string_view text) {
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    size_t dot = text.find('.');
    // The first three parts must be followed by a dot and the last must not, so both "10.0.1" and
    // "10.0.0.1.5" fail here.
    if ((part < 3) == (dot == std::string_view::npos)) {
      return std::nullopt;
    }
    auto value = parseNumber(text.substr(0, dot), 255);
    if (!value) {
      return std::nullopt;
    }
    address = (address << 8) | *value;
    text = part < 3 ? text.substr(dot + 1) : std::string_view();
  }
  return address;
}

std::string formatIpv4(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

bool Ipv4Subnet::overlaps(const Ipv4Subnet& other) const {
  // Two prefixes overlap exactly when the shorter one contains the other's network.
  const Ipv4Subnet& wider = prefix <= other.prefix ? *this : other;
  const Ipv4Subnet& narrower = prefix <= other.prefix ? other : *this;
  return wider.contains(narrower.network);
}

std::string Ipv4Subnet::text() const {
  return formatIpv4(network) + "/" + std::to_string(prefix);
}

std::optional<Ipv4Subnet> Ipv4Subnet::parse(std::string_view text) {
  size_t slash = text.find('/');
  auto address = parseIpv4(text.substr(0, slash));
  if (!address) {
    return std::nullopt;
  }
  Ipv4Subnet subnet;
  subnet.prefix = 32;
  if (slash != std::string_view::npos) {
    auto prefix = parseNumber(text.substr(slash + 1), 32);
    if (!prefix) {
      return std::nullopt;
    }
    subnet.prefix = int(*prefix);
  }
  subnet.network = *address & subnet.mask();
  return subnet;
}

}  // namespace runtime
