#pragma once
// The board analysis request the page sends in the argument `req`, and the cloud's answer to it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qz {

struct WhiteboardStrokeDigest {
  std::string tool;
  std::uint64_t point_count = 0;
  double min_x = 0;
  double min_y = 0;
  double max_x = 0;
  double max_y = 0;
};

struct WhiteboardAnalysisRequest {
  std::string course_id;
  std::string fingerprint;
  std::uint64_t stroke_count = 0;
  std::uint64_t asset_count = 0;
  std::vector<WhiteboardStrokeDigest> recent_strokes;  // empty when absent
  std::optional<std::string> image_data_url;
  std::optional<std::string> page_key;
  std::optional<std::uint32_t> page;
  std::optional<std::string> file_name;
  std::optional<std::string> user_text;
};

struct WhiteboardAnalysisResponse {
  std::string feedback;
  std::string activity;
  bool vision_used = false;  // false when absent
};

// Readers: unknown keys are ignored; a field that does not read throws JsonReadError (a
// std::invalid_argument) describing it.
WhiteboardStrokeDigest read_whiteboard_stroke_digest(const nlohmann::json& v);
WhiteboardAnalysisRequest read_whiteboard_analysis_request(const nlohmann::json& v);
WhiteboardAnalysisResponse read_whiteboard_analysis_response(const nlohmann::json& v);

// The cloud body: all ten keys in record order, absent optional values as null.
nlohmann::ordered_json to_json(const WhiteboardAnalysisRequest& r);
nlohmann::ordered_json to_json(const WhiteboardStrokeDigest& d);
// The page's result: all three keys.
nlohmann::ordered_json to_json(const WhiteboardAnalysisResponse& r);

}  // namespace qz
