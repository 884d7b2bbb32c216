#pragma once
// The one answer shape of every command: a JSON value, or a single failure text.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace qz {

struct Outcome {
  bool ok = true;
  nlohmann::ordered_json value;  // ordered: results such as Settings carry a key order
  std::string error;

  static Outcome success(nlohmann::ordered_json v = nullptr) { return Outcome{true, std::move(v), {}}; }
  static Outcome failure(std::string text) { return Outcome{false, nullptr, std::move(text)}; }
};

}  // namespace qz
