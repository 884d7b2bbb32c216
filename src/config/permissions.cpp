/*
 * Turns the embedded JSON text into a permission list once and answers from it whether a window
 * may call a command. The command must match exactly, while the window label goes through the
 * wildcard match. What no entry grants is refused.
 */
#include "config/permissions.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace qz {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point: linear enough for the short patterns used here and
  // immune to the exponential blow-up of the recursive form.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a '*' in the pattern is a wildcard even where the
    // text holds a '*' too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last '*' take one more character and retries: "*ab" on "aab" fails at the second
      // 'a', restarts there and matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool PermissionList::allows(std::string_view command, std::string_view window_label) const {
  for (const auto& e : allowed) {
    if (e.command != command || e.context != "local") continue;
    for (const auto& w : e.windows) {
      if (glob_match(w, window_label)) return true;
    }
  }
  return false;
}

PermissionList parse_permission_list(std::string_view json_text) {
  const auto doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  // Text that is not valid JSON parses to a discarded value, which is no object, so it ends here
  // as well.
  if (!doc.is_object() || !doc.contains("allowed") || !doc["allowed"].is_array())
    throw std::runtime_error("permission list: no \"allowed\" array");
  PermissionList list;
  try {
    // One entry with a missing key or a wrong type fails the whole list.
    for (const auto& e : doc["allowed"]) {
      PermissionEntry entry;
      entry.command = e.at("command").get<std::string>();
      entry.context = e.at("context").get<std::string>();
      entry.windows = e.at("windows").get<std::vector<std::string>>();
      entry.webviews = e.at("webviews").get<std::vector<std::string>>();
      list.allowed.push_back(std::move(entry));
    }
    list.opener_url_scope = doc.at("scopes").at("opener_url").get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception& ex) {
    throw std::runtime_error(std::string("permission list: ") + ex.what());
  }
  return list;
}

const PermissionList& builtin_permission_list() {
  // Parsed on first use; if that throws, the next call tries again.
  static const PermissionList list = parse_permission_list(permissions_json());
  return list;
}

std::string command_not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace qz
