/*
 * Carries native events to page callbacks in two stages. Pushed events gather under a mutex until
 * a drain takes the whole batch, which is then matched by name against the registered listeners
 * and turned into one script call. The registry has no lock of its own, so its calls must stay on
 * one thread.
 */
#include "platform/event_queue.h"

#include <algorithm>

namespace qz {

bool EventQueue::push(std::string event, nlohmann::ordered_json payload) {
  std::lock_guard lock(mu_);
  // Read under the same lock as the append, so of several racing pushes just one sees the empty
  // queue and schedules the drain.
  const bool was_empty = items_.empty();
  items_.push_back(PendingEvent{std::move(event), std::move(payload)});
  return was_empty;
}

std::vector<PendingEvent> EventQueue::take_all() {
  std::lock_guard lock(mu_);
  std::vector<PendingEvent> out;
  out.swap(items_);
  return out;
}

std::uint64_t ListenerRegistry::listen(const std::string& event, std::uint64_t handler) {
  const std::uint64_t id = next_id_++;
  entries_.push_back({event, Listener{id, handler}});
  return id;
}

void ListenerRegistry::unlisten(std::string_view event, std::uint64_t id) {
  std::erase_if(entries_, [&](const auto& e) { return e.first == event && e.second.id == id; });
}

std::vector<ListenerRegistry::Listener> ListenerRegistry::listeners_of(std::string_view event) const {
  std::vector<Listener> out;
  for (const auto& [name, l] : entries_) {
    if (name == event) out.push_back(l);
  }
  return out;
}

// `next_id_` keeps counting, so a late unlisten with an old id cannot remove a new listener.
void ListenerRegistry::clear() { entries_.clear(); }

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string delivery_script(const std::vector<PendingEvent>& events, const ListenerRegistry& listeners) {
  nlohmann::ordered_json batch = nlohmann::ordered_json::array();
  for (const auto& e : events) {
    for (const auto& l : listeners.listeners_of(e.event)) {
      // One event with listeners 1 and 2 yields two entries, each with its own handler and id; an
      // event without listeners is dropped.
      batch.push_back(
          nlohmann::ordered_json::array({l.handler, {{"event", e.event}, {"id", l.id}, {"payload", e.payload}}}));
    }
  }
  if (batch.empty()) return {};
  // ASCII-only JSON is also a valid script literal, whatever the payload holds; text that is not UTF-8
  // is replaced rather than thrown on.
  const std::string literal = batch.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
  // The `&&` guard makes this a no-op in a document that lacks the delivery function.
  return "window.__qzBridgeDeliver&&window.__qzBridgeDeliver(" + literal + ");";
}

}  // namespace qz
