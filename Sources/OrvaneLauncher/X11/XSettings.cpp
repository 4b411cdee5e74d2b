#include "Sources/OrvaneLauncher/X11/XSettings.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Sources/OrvaneLauncher/X11/XcbConnection.h"

namespace launcher::XSettings {
namespace {

// Reads the settings block of the XSETTINGS format: a byte-order byte, a serial, a count, then
// each setting as type, name and value, every field padded to four bytes.
class Block {
 public:
  Block(const char* bytes, std::size_t size)
      : bytes_(bytes, size), bigEndian_(size > 0 && bytes[0] == 1) {}

  std::optional<std::string> text(const std::string& wanted) {
    at_ = 8;
    std::optional<std::uint32_t> count = card32();
    for (std::uint32_t index = 0; count && index < *count; ++index) {
      std::optional<std::uint8_t> type = card8();
      at_ += 1;
      std::optional<std::uint16_t> nameLength = card16();
      if (!type || !nameLength || !fits(*nameLength))
        return std::nullopt;
      const std::string name = bytes_.substr(at_, *nameLength);
      at_ += padded(*nameLength) + 4;  // the name, then the serial of its last change
      if (*type == 1) {
        std::optional<std::uint32_t> length = card32();
        if (!length || !fits(*length))
          return std::nullopt;
        if (name == wanted)
          return bytes_.substr(at_, *length);
        at_ += padded(*length);
      } else {
        at_ += *type == 0 ? 4 : 8;  // an integer, or a colour of four 16-bit parts
      }
    }
    return std::nullopt;
  }

 private:
  static std::size_t padded(std::size_t length) { return (length + 3) / 4 * 4; }
  bool fits(std::size_t length) const { return at_ + length <= bytes_.size(); }

  std::optional<std::uint32_t> number(std::size_t size) {
    if (!fits(size))
      return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < size; ++index) {
      const auto byte =
          static_cast<std::uint8_t>(bytes_[at_ + (bigEndian_ ? index : size - 1 - index)]);
      value = value << 8 | byte;
    }
    at_ += size;
    return value;
  }
  std::optional<std::uint8_t> card8() { return number(1); }
  std::optional<std::uint16_t> card16() { return number(2); }
  std::optional<std::uint32_t> card32() { return number(4); }

  std::string bytes_;
  bool bigEndian_ = false;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> text(const std::string& name) {
  std::unique_ptr<XcbConnection> x = XcbConnection::open();
  if (!x)
    return std::nullopt;
  auto owner = xcbReply(xcb_get_selection_owner_reply(
      x->get(),
      xcb_get_selection_owner(x->get(),
                              x->atom("_XSETTINGS_S" + std::to_string(x->screenNumber()))),
      nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE)
    return std::nullopt;
  const xcb_atom_t settings = x->atom("_XSETTINGS_SETTINGS");
  // Settings blocks are small; a megabyte is far more than any manager publishes.
  auto property = xcbReply(xcb_get_property_reply(
      x->get(), xcb_get_property(x->get(), 0, owner->owner, settings, settings, 0, 1 << 18),
      nullptr));
  if (!property || property->format != 8)
    return std::nullopt;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(property.get()));
  const auto size = static_cast<std::size_t>(xcb_get_property_value_length(property.get()));
  return Block(bytes, size).text(name);
}

}  // namespace launcher::XSettings
