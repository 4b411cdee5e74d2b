/*
 * Takes the X CLIPBOARD selection for a helper window and serves its content from a map of target
 * atoms to bytes. A selection request passes from handle() to answer(), which replies at once,
 * parks it in held_ or begins an INCR transfer that later property deletions carry forward. tick()
 * answers the parked requests after release() or once the hold limit passes. The test's thread and
 * the client's thread share the held requests, counters and transfers under mutex_.
 */
#include "tests/Sources/OrvaneLauncher/Clipboard/TestClipboardOwner.h"

#include <algorithm>
#include <stdexcept>

namespace clipboardtest {

TestClipboardOwner::TestClipboardOwner(Offers offers)
    : TestClipboardOwner(std::move(offers), Options{}) {}

TestClipboardOwner::TestClipboardOwner(Offers offers, const Options& options)
    : options_(options), window_(x().createHelperWindow()) {
  for (auto& [target, bytes] : offers)
    offers_[atom(target)] = std::move(bytes);
  xcb_atom_t clipboard = atom("CLIPBOARD");
  // Setting the owner returns no reply, so success can only be seen by asking the server who owns
  // the selection now.
  xcb_set_selection_owner(connection(), window_, clipboard, XCB_CURRENT_TIME);
  auto owner = launcher::xcbReply(xcb_get_selection_owner_reply(
      connection(), xcb_get_selection_owner(connection(), clipboard), nullptr));
  if (!owner || owner->owner != window_)
    throw std::runtime_error("the test owner could not take the clipboard");
  // Comes last because the thread reads offers_ and calls the overridden handle(); a throw above
  // leaves no running thread behind.
  start();
}

TestClipboardOwner::~TestClipboardOwner() {
  stop();
}

bool TestClipboardOwner::holding() {
  std::lock_guard lock(mutex_);
  return !held_.empty();
}

std::size_t TestClipboardOwner::requests(const std::string& target) {
  xcb_atom_t name = atom(target);
  std::lock_guard lock(mutex_);
  // Indexing inserts a zero for a target that was not requested, so even this query writes to the
  // map and needs the lock.
  return requests_[name];
}

std::size_t TestClipboardOwner::completedTransfers() {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(transfers_.begin(), transfers_.end(),
                                                [](const Transfer& t) { return t.finished; }));
}

bool TestClipboardOwner::release() {
  bool wasHeld;
  {
    std::lock_guard lock(mutex_);
    released_ = true;
    wasHeld = !held_.empty();
  }
  wake();
  return wasHeld;
}

void TestClipboardOwner::answer(const xcb_selection_request_event_t& request) {
  if (request.target == atom("TARGETS")) {
    std::vector<xcb_atom_t> targets{atom("TARGETS")};
    for (const auto& offer : offers_)
      targets.push_back(offer.first);
    xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                        XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(targets.size()),
                        targets.data());
    x().notifyRequestor(request, request.property);
    return;
  }
  auto offer = offers_.find(request.target);
  if (offer == offers_.end()) {
    x().notifyRequestor(request, XCB_ATOM_NONE);
    return;
  }
  // TARGETS and refusals have already returned above, so only requests for offered content are
  // parked.
  if (options_.holdRequests && !released_) {
    // The limit runs from the first held request: with 20 s, one arriving 15 s after it waits only
    // 5 s.
    if (held_.empty())
      holdEnds_ = std::chrono::steady_clock::now() + options_.holdLimit;
    held_.push_back(request);
    return;
  }
  const std::string& bytes = offer->second;
  if (options_.incrementalPiece > 0 && bytes.size() > options_.incrementalPiece) {
    // Deletions on the reader's window must be selected before the INCR property appears, or the
    // one that starts the transfer could be missed.
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection(), request.requestor, XCB_CW_EVENT_MASK, &mask);
    auto size = options_.announcedSize.value_or(static_cast<std::uint32_t>(bytes.size()));
    xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                        atom("INCR"), 32, 1, &size);
    transfers_.push_back(Transfer{request.requestor, request.property, request.target, bytes});
  } else {
    xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                        request.target, 8, static_cast<std::uint32_t>(bytes.size()), bytes.data());
  }
  x().notifyRequestor(request, request.property);
}

void TestClipboardOwner::handle(xcb_generic_event_t* event) {
  switch (event->response_type & 0x7f) {
    case XCB_SELECTION_REQUEST: {
      auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
      ++requests_[request->target];
      answer(*request);
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
      // This client's own writes to the property raise notifications too; only a deletion means
      // the reader has taken the previous piece.
      if (change->state != XCB_PROPERTY_DELETE)
        break;
      for (Transfer& transfer : transfers_) {
        if (transfer.requestor != change->window || transfer.property != change->atom ||
            transfer.finished)
          continue;
        // Ten bytes in pieces of 4 go out as 4, 4, 2 and 0; the empty piece ends the transfer and
        // marks it finished.
        std::size_t piece =
            std::min(options_.incrementalPiece, transfer.bytes.size() - transfer.sent);
        xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, transfer.requestor,
                            transfer.property, transfer.type, 8, static_cast<std::uint32_t>(piece),
                            transfer.bytes.data() + transfer.sent);
        transfer.sent += piece;
        transfer.finished = piece == 0;
      }
      break;
    }
  }
}

std::chrono::milliseconds TestClipboardOwner::tick() {
  if (held_.empty())
    return std::chrono::milliseconds(-1);
  // Rounding up keeps 0.4 ms from becoming 0, which would answer before the limit.
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(holdEnds_ - std::chrono::steady_clock::now());
  if (!released_ && left.count() > 0)
    return left;
  std::vector<xcb_selection_request_event_t> held = std::move(held_);
  held_.clear();
  // Must be set before the loop, or answer() would park the same requests again.
  released_ = true;
  for (const auto& request : held)
    answer(request);
  return std::chrono::milliseconds(-1);
}

}  // namespace clipboardtest
