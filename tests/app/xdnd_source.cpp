// A drag source as a file manager is one, for tests: it owns XdndSelection with a text/uri-list of
// the files named, and speaks XdndEnter, XdndPosition and XdndDrop to the window at a point of the
// screen, answering the target's requests for the list.
//   xdnd_source X Y FILE...
// The point is in root coordinates; each FILE is taken as file-system bytes and percent-encoded.
// Prints what the target said ("status accept", "finished accepted copy") and exits 0 once the
// target has finished the drop, 1 when it refuses the drag, 2 when it never finishes (for instance
// because it crashed), 3 on bad use.

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: a loaded machine may take long to answer, and a crash shows as no answer at all.
constexpr auto kAnswerLimit = 30s;
constexpr uint32_t kXdndVersion = 5;

struct TFree {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using TReply = std::unique_ptr<T, TFree>;

class TDragSource {
 public:
  explicit TDragSource(std::string uriList) : uriList_(std::move(uriList)) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) != 0) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    for (const char* name :
         {"XdndAware", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop",
          "XdndFinished", "XdndLeave", "XdndActionCopy", "text/uri-list", "TARGETS", "TW_TIME"}) {
      atoms_.push_back({name, Intern(name)});
    }
  }
  ~TDragSource() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }
  TDragSource(const TDragSource&) = delete;
  TDragSource& operator=(const TDragSource&) = delete;

  bool Connected() const { return xcb_connection_has_error(connection_) == 0; }

  int Drag(int16_t x, int16_t y) {
    time_ = ServerTime();
    xcb_set_selection_owner(connection_, window_, Atom("XdndSelection"), time_);
    const std::optional<xcb_window_t> target = AwareWindowAt(x, y);
    if (!target) {
      std::puts("no drop target at the point");
      return 1;
    }
    target_ = *target;
    // A target that goes away (a crash) ends the wait at once.
    const uint32_t watch = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, target_, XCB_CW_EVENT_MASK, &watch);
    Send("XdndEnter", {window_, kXdndVersion << 24, Atom("text/uri-list"), 0, 0});
    Send("XdndPosition",
         {window_, 0, (uint32_t(uint16_t(x)) << 16) | uint16_t(y), time_, Atom("XdndActionCopy")});
    const std::optional<xcb_client_message_event_t> status = AwaitMessage("XdndStatus");
    if (!status) {
      std::puts("no XdndStatus");
      return 2;
    }
    if ((status->data.data32[1] & 1) == 0) {
      std::puts("status refuse");
      Send("XdndLeave", {window_, 0, 0, 0, 0});
      xcb_flush(connection_);
      return 1;
    }
    std::puts("status accept");
    Send("XdndDrop", {window_, 0, time_, 0, 0});
    const std::optional<xcb_client_message_event_t> finished = AwaitMessage("XdndFinished");
    if (!finished) {
      std::puts("no XdndFinished");
      return 2;
    }
    const bool accepted = (finished->data.data32[1] & 1) != 0;
    const bool copy = finished->data.data32[2] == Atom("XdndActionCopy");
    std::printf("finished %s %s\n", accepted ? "accepted" : "refused", copy ? "copy" : "other");
    return 0;
  }

 private:
  xcb_atom_t Intern(const char* name) {
    const auto cookie = xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name);
    TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  xcb_atom_t Atom(const char* name) const {
    for (const auto& [n, atom] : atoms_) {
      if (n == name) return atom;
    }
    return XCB_ATOM_NONE;
  }

  // A server timestamp, from the notice of a property change of our own.
  xcb_timestamp_t ServerTime() {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, Atom("TW_TIME"),
                        XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection_);
    while (TReply<xcb_generic_event_t> event{xcb_wait_for_event(connection_)}) {
      if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
        return reinterpret_cast<xcb_property_notify_event_t*>(event.get())->time;
      }
    }
    return XCB_CURRENT_TIME;
  }

  bool IsAware(xcb_window_t window) {
    const auto cookie =
        xcb_get_property(connection_, 0, window, Atom("XdndAware"), XCB_ATOM_ATOM, 0, 1);
    TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
    return reply && reply->type == XCB_ATOM_ATOM && xcb_get_property_value_length(reply.get()) >= 4;
  }

  // The innermost window under the point that takes drops, as a file manager finds it.
  std::optional<xcb_window_t> AwareWindowAt(int16_t x, int16_t y) {
    std::optional<xcb_window_t> found;
    xcb_window_t window = screen_->root;
    while (window != XCB_WINDOW_NONE) {
      if (window != screen_->root && IsAware(window)) found = window;
      const auto cookie = xcb_translate_coordinates(connection_, screen_->root, window, x, y);
      TReply<xcb_translate_coordinates_reply_t> reply(
          xcb_translate_coordinates_reply(connection_, cookie, nullptr));
      if (!reply) break;
      window = reply->child;
    }
    return found;
  }

  void Send(const char* type, std::initializer_list<uint32_t> data) {
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = target_;
    message.type = Atom(type);
    std::size_t i = 0;
    for (uint32_t value : data) message.data.data32[i++] = value;
    xcb_send_event(connection_, 0, target_, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
  }

  // The list, or the one type offered, to whoever asks; anything else is refused.
  void AnswerRequest(const xcb_selection_request_event_t& request) {
    xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
    if (request.target == Atom("text/uri-list")) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                          request.target, 8, uint32_t(uriList_.size()), uriList_.data());
    } else if (request.target == Atom("TARGETS")) {
      const xcb_atom_t targets[] = {Atom("TARGETS"), Atom("text/uri-list")};
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                          XCB_ATOM_ATOM, 32, 2, targets);
    } else {
      property = XCB_ATOM_NONE;
    }
    xcb_selection_notify_event_t notify = {};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(connection_);
  }

  // Answers the target's requests meanwhile; nothing when the limit passes or the server goes.
  std::optional<xcb_client_message_event_t> AwaitMessage(const char* type) {
    const auto deadline = Clock::now() + kAnswerLimit;
    while (Clock::now() < deadline) {
      TReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)};
      if (!event) {
        if (xcb_connection_has_error(connection_) != 0) return std::nullopt;
        pollfd waiting = {xcb_get_file_descriptor(connection_), POLLIN, 0};
        poll(&waiting, 1, 100);
        continue;
      }
      switch (event->response_type & 0x7F) {
        case XCB_SELECTION_REQUEST:
          AnswerRequest(*reinterpret_cast<xcb_selection_request_event_t*>(event.get()));
          break;
        case XCB_DESTROY_NOTIFY:
          if (reinterpret_cast<xcb_destroy_notify_event_t*>(event.get())->window == target_) {
            std::puts("the target window was destroyed");
            return std::nullopt;
          }
          break;
        case XCB_CLIENT_MESSAGE: {
          const auto& message = *reinterpret_cast<xcb_client_message_event_t*>(event.get());
          if (message.type == Atom(type)) return message;
          break;
        }
        default:
          break;
      }
    }
    return std::nullopt;
  }

  std::string uriList_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_window_t target_ = XCB_WINDOW_NONE;
  xcb_timestamp_t time_ = XCB_CURRENT_TIME;
  std::vector<std::pair<std::string, xcb_atom_t>> atoms_;
};

// Every byte but the unreserved ones and '/' percent-encoded, whatever the name's encoding.
std::string FileUri(const std::string& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::strchr("/-._~", c) != nullptr) {
      uri += char(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: xdnd_source X Y FILE...\n", stderr);
    return 3;
  }
  std::string uriList;
  for (int i = 3; i < argc; ++i) uriList += FileUri(argv[i]) + "\r\n";
  TDragSource source(uriList);
  if (!source.Connected()) {
    std::fputs("xdnd_source: cannot open the display\n", stderr);
    return 3;
  }
  const int status = source.Drag(int16_t(std::atoi(argv[1])), int16_t(std::atoi(argv[2])));
  std::fflush(stdout);
  return status;
}
