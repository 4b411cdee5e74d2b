#include "Sources/OrvaneLauncher/X11/XcbSelection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "Sources/OrvaneLauncher/X11/XcbConnection.h"

namespace launcher {
namespace {

using Clock = std::chrono::steady_clock;

// How long an owner, or a reader of ours, may stay silent in the middle of a transfer: a
// program that answers later than this is treated as hung.
constexpr std::chrono::seconds silenceLimit{5};

// Taking the selection is a round trip to the server; only a broken connection takes longer.
constexpr std::chrono::seconds ownTimeout{2};

// Incremental transfers that we send go in pieces of this size.
constexpr std::size_t incrementalPiece = 256 * 1024;

}  // namespace

class XcbSelection::Worker {
 public:
  Worker(std::unique_ptr<XcbConnection> x, std::size_t sizeLimit, std::uint8_t xfixesEvent,
         const std::string& selection)
      : x_(std::move(x)),
        sizeLimit_(sizeLimit),
        xfixesEvent_(xfixesEvent),
        selection_(x_->atom(selection)),
        targets_(x_->atom("TARGETS")),
        timestamp_(x_->atom("TIMESTAMP")),
        incr_(x_->atom("INCR")),
        transferProperty_(x_->atom("ORVANE_CLIPBOARD")),
        stampProperty_(x_->atom("ORVANE_TIMESTAMP")),
        ownerWindow_(x_->createHelperWindow()),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    xcb_xfixes_select_selection_input(x_->get(), ownerWindow_, selection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    // A round trip, so that the server watches the selection before open() returns and no
    // later change goes uncounted.
    x_->sync();
    thread_ = std::thread([this] { run(); });
  }

  ~Worker() {
    stopping_ = true;
    wake();
    thread_.join();
    ::close(wake_);
  }

  std::int64_t changes() const { return changes_.load(); }

  // Runs `command` on the worker's thread.
  void post(std::function<void()> command) {
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(std::move(command));
    }
    wake();
  }

  void startRead(const std::string& target, std::function<void(Read)> done) {
    post([this, target, done = std::move(done)]() mutable {
      Fetch fetch;
      fetch.target = x_->atom(target);
      fetch.done = std::move(done);
      waiting_.push_back(std::move(fetch));
      startNextFetch();
    });
  }

  // The 32-bit atoms of a TARGETS reply, by name.
  std::vector<std::string> atomNames(const std::string& bytes) {
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      xcb_atom_t atom;
      std::memcpy(&atom, bytes.data() + at, 4);
      cookies.push_back(xcb_get_atom_name(x_->get(), atom));
    }
    std::vector<std::string> names;
    for (xcb_get_atom_name_cookie_t cookie : cookies) {
      auto reply = xcbReply(xcb_get_atom_name_reply(x_->get(), cookie, nullptr));
      if (reply)
        names.emplace_back(xcb_get_atom_name_name(reply.get()),
                           static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
    }
    return names;
  }

  bool own(Offers offers) {
    auto taken = std::make_shared<std::promise<bool>>();
    std::future<bool> result = taken->get_future();
    post([this, offers = std::move(offers), taken]() mutable {
      // The ownership needs a real server time, which a property change on our own window
      // brings back; takeOwnership() runs when it arrives.
      if (pendingOwn_)
        pendingOwn_->taken->set_value(false);
      pendingOwn_ = PendingOwn{std::move(offers), std::move(taken)};
      xcb_change_property(x_->get(), XCB_PROP_MODE_APPEND, ownerWindow_, stampProperty_,
                          XCB_ATOM_STRING, 8, 0, nullptr);
    });
    // Only the server takes part, so this is quick unless the connection is broken.
    return result.wait_for(ownTimeout) == std::future_status::ready && result.get();
  }

 private:
  struct Fetch {
    xcb_atom_t target = XCB_ATOM_NONE;
    std::function<void(Read)> done;
    xcb_window_t window = XCB_WINDOW_NONE;
    bool incremental = false;
    std::string bytes;
    Clock::time_point deadline;
  };

  struct PendingOwn {
    Offers offers;
    std::shared_ptr<std::promise<bool>> taken;
  };

  // One incremental transfer of ours to a requestor that deletes each piece when it has it.
  struct Outgoing {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::shared_ptr<const std::string> bytes;
    std::size_t sent = 0;
    bool finished = false;  // the closing empty piece is out
    Clock::time_point deadline;
  };

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wake_, &one, sizeof one);
  }

  void run() {
    while (!stopping_) {
      runCommands();
      while (xcb_generic_event_t* event = xcb_poll_for_event(x_->get())) {
        handle(event);
        free(event);
      }
      expire();
      xcb_flush(x_->get());
      if (x_->broken()) {
        failFetches();
        waitForWake(-1);
        continue;
      }
      // Replies read by the handlers may have brought events that no longer sit on the socket.
      if (xcb_generic_event_t* event = xcb_poll_for_queued_event(x_->get())) {
        handle(event);
        free(event);
        continue;
      }
      pollfd fds[2] = {{wake_, POLLIN, 0}, {xcb_get_file_descriptor(x_->get()), POLLIN, 0}};
      ::poll(fds, 2, millisecondsToNextDeadline());
      drainWake();
    }
  }

  void waitForWake(int timeout) {
    pollfd fd{wake_, POLLIN, 0};
    ::poll(&fd, 1, timeout);
    drainWake();
  }

  void drainWake() {
    std::uint64_t count;
    [[maybe_unused]] ssize_t ignored = ::read(wake_, &count, sizeof count);
  }

  void runCommands() {
    std::deque<std::function<void()>> commands;
    {
      std::lock_guard lock(mutex_);
      commands.swap(commands_);
    }
    for (auto& command : commands)
      command();
  }

  int millisecondsToNextDeadline() const {
    std::optional<Clock::time_point> next;
    if (fetch_)
      next = fetch_->deadline;
    for (const Outgoing& out : outgoing_)
      next = next ? std::min(*next, out.deadline) : out.deadline;
    if (!next)
      return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::max<long>(left, 0));
  }

  // ---- reading ----

  void startNextFetch() {
    if (fetch_ || waiting_.empty())
      return;
    fetch_ = std::move(waiting_.front());
    waiting_.pop_front();
    // Our own content is never read back through the server: what we own, we wrote.
    auto owner = xcbReply(xcb_get_selection_owner_reply(
        x_->get(), xcb_get_selection_owner(x_->get(), selection_), nullptr));
    if (!owner || owner->owner == ownerWindow_ || owner->owner == XCB_WINDOW_NONE || x_->broken()) {
      finishFetch(x_->broken() ? Read::Outcome::abandoned : Read::Outcome::refused);
      return;
    }
    // A fresh window per read, so that a late piece of an abandoned transfer cannot mix into
    // the next one.
    fetch_->window = x_->createHelperWindow();
    fetch_->deadline = Clock::now() + silenceLimit;
    xcb_convert_selection(x_->get(), fetch_->window, selection_, fetch_->target, transferProperty_,
                          XCB_CURRENT_TIME);
  }

  void finishFetch(Read::Outcome outcome) {
    Fetch done = std::move(*fetch_);
    fetch_.reset();
    if (done.window != XCB_WINDOW_NONE)
      xcb_destroy_window(x_->get(), done.window);
    Read read{outcome, {}};
    if (outcome == Read::Outcome::received)
      read.bytes = std::move(done.bytes);
    done.done(std::move(read));
    startNextFetch();
  }

  void failFetches() {
    while (fetch_ || !waiting_.empty()) {
      if (!fetch_) {
        fetch_ = std::move(waiting_.front());
        waiting_.pop_front();
      }
      fetch_->window = XCB_WINDOW_NONE;
      Fetch done = std::move(*fetch_);
      fetch_.reset();
      done.done(Read{Read::Outcome::abandoned, {}});
    }
  }

  // Takes the next piece of the transfer property, deleting it, which asks an incremental
  // sender for the piece after. A piece that does not fit in what is left under the limit is
  // left in place (the server deletes only what was read whole), so the sender is not asked for
  // more of content that is being abandoned.
  void takePiece() {
    std::size_t budget = sizeLimit_ - std::min(sizeLimit_, fetch_->bytes.size());
    std::optional<XcbConnection::Property> piece =
        x_->property(fetch_->window, transferProperty_, static_cast<std::uint32_t>(budget), true);
    if (!piece) {
      // Mid-transfer, a notice without a piece is stale; silence ends a transfer that stalls.
      if (!fetch_->incremental)
        finishFetch(Read::Outcome::refused);
      return;
    }
    if (!fetch_->incremental && piece->type == incr_) {
      // The announced size is only a lower bound, so the limit is checked again on each piece.
      std::uint32_t announced = 0;
      if (piece->bytes.size() >= 4)
        std::memcpy(&announced, piece->bytes.data(), 4);
      if (announced > sizeLimit_) {
        finishFetch(Read::Outcome::abandoned);
        return;
      }
      fetch_->incremental = true;
      fetch_->deadline = Clock::now() + silenceLimit;
      return;
    }
    if (piece->bytesAfter > 0 || fetch_->bytes.size() + piece->bytes.size() > sizeLimit_) {
      finishFetch(Read::Outcome::abandoned);
      return;
    }
    if (fetch_->incremental && piece->bytes.empty()) {
      finishFetch(Read::Outcome::received);
      return;
    }
    fetch_->bytes += piece->bytes;
    if (!fetch_->incremental)
      finishFetch(Read::Outcome::received);
    else
      fetch_->deadline = Clock::now() + silenceLimit;
  }

  // ---- owning ----

  void takeOwnership(xcb_timestamp_t time) {
    PendingOwn pending = std::move(*pendingOwn_);
    pendingOwn_.reset();
    xcb_set_selection_owner(x_->get(), ownerWindow_, selection_, time);
    auto owner = xcbReply(xcb_get_selection_owner_reply(
        x_->get(), xcb_get_selection_owner(x_->get(), selection_), nullptr));
    offers_.clear();
    bool taken = owner && owner->owner == ownerWindow_;
    if (taken) {
      ownedSince_ = time;
      for (auto& [target, bytes] : pending.offers)
        offers_[x_->atom(target)] = std::make_shared<const std::string>(std::move(bytes));
    }
    pending.taken->set_value(taken);
  }

  void answer(const xcb_selection_request_event_t& request) {
    // Obsolete clients name no property; ICCCM says to use the target's name then.
    xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
    bool current = request.time == XCB_CURRENT_TIME || request.time >= ownedSince_;
    if (request.selection != selection_ || request.owner != ownerWindow_ || offers_.empty() ||
        !current) {
      x_->notifyRequestor(request, XCB_ATOM_NONE);
      return;
    }
    if (request.target == targets_) {
      std::vector<xcb_atom_t> atoms{targets_, timestamp_};
      for (const auto& offer : offers_)
        atoms.push_back(offer.first);
      xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, request.requestor, property,
                          XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(atoms.size()),
                          atoms.data());
    } else if (request.target == timestamp_) {
      xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, request.requestor, property,
                          XCB_ATOM_INTEGER, 32, 1, &ownedSince_);
    } else if (auto offer = offers_.find(request.target); offer != offers_.end()) {
      send(request, property, offer->second);
    } else {
      property = XCB_ATOM_NONE;
    }
    x_->notifyRequestor(request, property);
  }

  void send(const xcb_selection_request_event_t& request, xcb_atom_t property,
            const std::shared_ptr<const std::string>& bytes) {
    // Data that fits in one request goes at once; larger data goes incrementally.
    std::size_t largestRequest = xcb_get_maximum_request_length(x_->get()) * std::size_t{4};
    if (bytes->size() + 1024 < largestRequest) {
      xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, request.requestor, property,
                          request.target, 8, static_cast<std::uint32_t>(bytes->size()),
                          bytes->data());
      return;
    }
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x_->get(), request.requestor, XCB_CW_EVENT_MASK, &mask);
    auto size = static_cast<std::uint32_t>(bytes->size());
    xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1,
                        &size);
    outgoing_.push_back(Outgoing{request.requestor, property, request.target, bytes, 0, false,
                                 Clock::now() + silenceLimit});
  }

  // The requestor deleted the last piece: send the next, or the closing empty one.
  void sendNextPiece(Outgoing& out) {
    if (out.finished) {
      out.deadline = Clock::time_point::min();  // removed by expire()
      return;
    }
    std::size_t piece = std::min(incrementalPiece, out.bytes->size() - out.sent);
    xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, out.requestor, out.property, out.type, 8,
                        static_cast<std::uint32_t>(piece), out.bytes->data() + out.sent);
    out.sent += piece;
    out.finished = piece == 0;
    out.deadline = Clock::now() + silenceLimit;
  }

  // ---- events ----

  void handle(xcb_generic_event_t* event) {
    std::uint8_t type = event->response_type & 0x7f;
    if (type == xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
      auto* notice = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
      if (notice->selection == selection_ && notice->owner != ownerWindow_)
        ++changes_;
    } else if (type == XCB_SELECTION_NOTIFY) {
      auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
      if (fetch_ && !fetch_->incremental && notify->requestor == fetch_->window) {
        if (notify->property == XCB_ATOM_NONE)
          finishFetch(Read::Outcome::refused);
        else
          takePiece();
      }
    } else if (type == XCB_PROPERTY_NOTIFY) {
      auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
      propertyChanged(*change);
    } else if (type == XCB_SELECTION_REQUEST) {
      answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
    } else if (type == XCB_SELECTION_CLEAR) {
      auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
      if (clear->selection == selection_)
        offers_.clear();
    }
    // Errors (response type 0), such as a requestor window that went away mid-transfer, need
    // nothing: the transfer's silence ends it.
  }

  void propertyChanged(const xcb_property_notify_event_t& change) {
    if (change.window == ownerWindow_ && change.atom == stampProperty_) {
      if (pendingOwn_)
        takeOwnership(change.time);
      return;
    }
    if (fetch_ && fetch_->incremental && change.window == fetch_->window &&
        change.atom == transferProperty_ && change.state == XCB_PROPERTY_NEW_VALUE) {
      takePiece();
      return;
    }
    if (change.state != XCB_PROPERTY_DELETE)
      return;
    for (Outgoing& out : outgoing_) {
      if (out.requestor == change.window && out.property == change.atom) {
        sendNextPiece(out);
        break;
      }
    }
  }

  void expire() {
    auto now = Clock::now();
    if (fetch_ && fetch_->deadline <= now)
      finishFetch(Read::Outcome::abandoned);
    std::vector<xcb_window_t> ended;
    std::erase_if(outgoing_, [&](const Outgoing& out) {
      if (out.deadline > now)
        return false;
      ended.push_back(out.requestor);
      return true;
    });
    // Stop watching a requestor's window once no transfer to it is left.
    for (xcb_window_t requestor : ended) {
      bool busy = std::any_of(outgoing_.begin(), outgoing_.end(),
                              [&](const Outgoing& out) { return out.requestor == requestor; });
      if (!busy) {
        std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(x_->get(), requestor, XCB_CW_EVENT_MASK, &none);
      }
    }
  }

  std::unique_ptr<XcbConnection> x_;
  const std::size_t sizeLimit_;
  const std::uint8_t xfixesEvent_;
  const xcb_atom_t selection_, targets_, timestamp_, incr_, transferProperty_, stampProperty_;
  const xcb_window_t ownerWindow_;
  const int wake_;

  std::atomic<std::int64_t> changes_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::deque<std::function<void()>> commands_;

  std::optional<Fetch> fetch_;
  std::deque<Fetch> waiting_;

  std::optional<PendingOwn> pendingOwn_;
  std::map<xcb_atom_t, std::shared_ptr<const std::string>> offers_;
  xcb_timestamp_t ownedSince_ = XCB_CURRENT_TIME;
  std::vector<Outgoing> outgoing_;

  std::thread thread_;
};

std::unique_ptr<XcbSelection> XcbSelection::open(std::size_t sizeLimit,
                                                 const std::string& selection) {
  std::unique_ptr<XcbConnection> x = XcbConnection::open();
  if (!x)
    return nullptr;
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(x->get(), &xcb_xfixes_id);
  if (xfixes == nullptr || xfixes->present == 0)
    return nullptr;
  // XFixes answers nothing until the client has told it which version it speaks.
  free(xcb_xfixes_query_version_reply(x->get(), xcb_xfixes_query_version(x->get(), 5, 0), nullptr));
  return std::unique_ptr<XcbSelection>(new XcbSelection(
      std::make_unique<Worker>(std::move(x), sizeLimit, xfixes->first_event, selection)));
}

XcbSelection::XcbSelection(std::unique_ptr<Worker> worker) : worker_(std::move(worker)) {}

XcbSelection::~XcbSelection() = default;

std::int64_t XcbSelection::changeCount() const {
  return worker_->changes();
}

void XcbSelection::readTargets(std::function<void(std::optional<std::vector<std::string>>)> done) {
  worker_->startRead("TARGETS", [this, done = std::move(done)](Read read) {
    if (read.outcome == Read::Outcome::abandoned)
      done(std::nullopt);
    else
      done(worker_->atomNames(read.bytes));
  });
}

void XcbSelection::read(const std::string& target, std::function<void(Read)> done) {
  worker_->startRead(target, std::move(done));
}

bool XcbSelection::own(Offers offers) {
  return worker_->own(std::move(offers));
}

}  // namespace launcher
