#pragma once

// A rectangle of the screen as the user sees it (read from the root window, whatever window is
// on top), to tell when a program has repainted it. It is read about once a millisecond while
// a key is timed, so a read must cost the X server and this process little: the server copies
// the pixels into one shared memory segment (MIT-SHM) made once, and nothing is allocated per
// read. Reading a million pixels over the socket instead fills the socket buffer several times
// per read and holds the server from the program being measured. Main thread only.

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace panelbench {

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class ScreenArea {
 public:
  ScreenArea() : connection_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    // Room for the whole screen at four bytes a pixel, whatever area is asked for later.
    size_ = static_cast<std::size_t>(screen->width_in_pixels) * screen->height_in_pixels * 4;
    const int id = ::shmget(IPC_PRIVATE, size_, IPC_CREAT | 0600);
    if (id < 0)
      throw std::runtime_error("screen area: no shared memory segment for the screen");
    memory_ = static_cast<const char*>(::shmat(id, nullptr, SHM_RDONLY));
    segment_ = xcb_generate_id(connection_);
    xcb_generic_error_t* error =
        xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment_, id, 0));
    // Marked for removal now: it goes once both this process and the server have let go.
    ::shmctl(id, IPC_RMID, nullptr);
    if (memory_ == reinterpret_cast<const char*>(-1) || error != nullptr) {
      std::free(error);
      throw std::runtime_error("screen area: the X server cannot share memory (MIT-SHM)");
    }
  }
  ~ScreenArea() {
    xcb_shm_detach(connection_, segment_);
    xcb_disconnect(connection_);
    ::shmdt(memory_);
  }
  ScreenArea(const ScreenArea&) = delete;
  ScreenArea& operator=(const ScreenArea&) = delete;

  // Reads the area's pixels into `pixels`, and says whether they differ from what it held. An
  // area the server refuses (off the screen) reads as empty.
  bool read(const Area& area, std::string& pixels) {
    auto* reply = xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, root_, static_cast<int16_t>(area.x),
                          static_cast<int16_t>(area.y), static_cast<uint16_t>(area.width),
                          static_cast<uint16_t>(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          segment_, 0),
        nullptr);
    const std::size_t length = reply != nullptr ? std::min<std::size_t>(reply->size, size_) : 0;
    std::free(reply);
    if (length == pixels.size() && std::memcmp(memory_, pixels.data(), length) == 0)
      return false;
    pixels.assign(memory_, length);  // within the capacity it already has, after the first read
    return true;
  }

  // The window's outer area on the screen.
  Area windowArea(xcb_window_t window) {
    Area area;
    auto* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (geometry == nullptr)
      return area;
    auto* at = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
    if (at != nullptr) {
      area = {at->dst_x, at->dst_y, geometry->width, geometry->height};
      std::free(at);
    }
    std::free(geometry);
    return area;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::size_t size_ = 0;
  const char* memory_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
};

}  // namespace panelbench
