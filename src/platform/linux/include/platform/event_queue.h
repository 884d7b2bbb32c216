#pragma once
// Native-to-page events: one ordered queue that any thread may push to and the UI thread drains, and
// the registry of the page's listeners (by event name) that decides who receives each event.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qz {

struct PendingEvent {
  std::string event;
  nlohmann::ordered_json payload;  // keys in the order the command wrote them
};

class EventQueue {
 public:
  // Appends one event. Returns true when the queue was empty before, i.e. the caller has to schedule
  // one drain on the UI thread; events pushed until that drain runs ride along with it.
  bool push(std::string event, nlohmann::ordered_json payload);
  // Everything queued so far, in push order; the queue is left empty.
  std::vector<PendingEvent> take_all();

 private:
  std::mutex mu_;
  std::vector<PendingEvent> items_;
};

// Listener bookkeeping of the page currently shown. UI thread only.
class ListenerRegistry {
 public:
  struct Listener {
    std::uint64_t id;       // answered to the page by the listen command
    std::uint64_t handler;  // the page's callback id
  };

  std::uint64_t listen(const std::string& event, std::uint64_t handler);
  void unlisten(std::string_view event, std::uint64_t id);
  std::vector<Listener> listeners_of(std::string_view event) const;
  // A new document starts without listeners.
  void clear();

 private:
  std::vector<std::pair<std::string, Listener>> entries_;  // in registration order
  std::uint64_t next_id_ = 1;
};

// True for names the event facility accepts: non-empty, made of letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

// The script that hands `events` to the page's callbacks, in order: one call of the start script's
// delivery function with [callback id, {event, id, payload}] pairs. Empty when nobody listens.
std::string delivery_script(const std::vector<PendingEvent>& events, const ListenerRegistry& listeners);

}  // namespace qz
