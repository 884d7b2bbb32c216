/*
 * Converts the whiteboard analysis request, its stroke digests and the analysis response between
 * JSON and structs. The readers check and pull fields through the `jread` helpers, and the
 * `to_json` overloads build the JSON back under the same keys. A request carries its digests as a
 * nested list, so both directions of the request go through the digest's own converter. No state
 * is shared and calls need no order.
 */
#include "cloud/whiteboard_types.h"

#include "core/args.h"

namespace qz {

WhiteboardStrokeDigest read_whiteboard_stroke_digest(const nlohmann::json& v) {
  jread::object(v, "struct WhiteboardStrokeDigest");
  WhiteboardStrokeDigest d;
  // Values are taken as sent: nothing here checks that the minimums lie below the maximums.
  d.tool = jread::required(v, "tool", jread::text);
  d.point_count = jread::required(v, "point_count", jread::u64);
  d.min_x = jread::required(v, "min_x", jread::number);
  d.min_y = jread::required(v, "min_y", jread::number);
  d.max_x = jread::required(v, "max_x", jread::number);
  d.max_y = jread::required(v, "max_y", jread::number);
  return d;
}

WhiteboardAnalysisRequest read_whiteboard_analysis_request(const nlohmann::json& v) {
  jread::object(v, "struct WhiteboardAnalysisRequest");
  WhiteboardAnalysisRequest r;
  r.course_id = jread::required(v, "course_id", jread::text);
  r.fingerprint = jread::required(v, "fingerprint", jread::text);
  // Not compared with the list below: a count of 40 beside two digests is kept as 40.
  r.stroke_count = jread::required(v, "stroke_count", jread::u64);
  r.asset_count = jread::required(v, "asset_count", jread::u64);
  // The lambda binds the element reader, because `with_default` passes its reader just the JSON
  // value.
  r.recent_strokes = jread::with_default(
      v, "recent_strokes", [](const nlohmann::json& s) { return jread::list(s, read_whiteboard_stroke_digest); },
      std::vector<WhiteboardStrokeDigest>{});
  r.image_data_url = jread::optional(v, "image_data_url", jread::text);
  r.page_key = jread::optional(v, "page_key", jread::text);
  r.page = jread::optional(v, "page", jread::u32);
  r.file_name = jread::optional(v, "file_name", jread::text);
  r.user_text = jread::optional(v, "user_text", jread::text);
  return r;
}

WhiteboardAnalysisResponse read_whiteboard_analysis_response(const nlohmann::json& v) {
  jread::object(v, "struct WhiteboardAnalysisResponse");
  WhiteboardAnalysisResponse r;
  r.feedback = jread::required(v, "feedback", jread::text);
  r.activity = jread::required(v, "activity", jread::text);
  r.vision_used = jread::with_default(v, "vision_used", jread::boolean, false);
  return r;
}

namespace {
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  // Both branches are spelled as JSON so that the conditional has one type: an empty page gives
  // null, page 3 gives 3.
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const WhiteboardStrokeDigest& d) {
  // `ordered_json` keeps insertion order, so reordering these assignments changes the emitted
  // text.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["tool"] = d.tool;
  j["point_count"] = d.point_count;
  j["min_x"] = d.min_x;
  j["min_y"] = d.min_y;
  j["max_x"] = d.max_x;
  j["max_y"] = d.max_y;
  return j;
}

nlohmann::ordered_json to_json(const WhiteboardAnalysisRequest& r) {
  // Starting from an explicit array makes a request without strokes emit [] instead of null.
  nlohmann::ordered_json strokes = nlohmann::ordered_json::array();
  for (const auto& d : r.recent_strokes) strokes.push_back(to_json(d));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["course_id"] = r.course_id;
  j["fingerprint"] = r.fingerprint;
  j["stroke_count"] = r.stroke_count;
  j["asset_count"] = r.asset_count;
  j["recent_strokes"] = std::move(strokes);
  // Absent optionals keep their key with a null value, so the object has the same ten keys for
  // every request.
  j["image_data_url"] = or_null(r.image_data_url);
  j["page_key"] = or_null(r.page_key);
  j["page"] = or_null(r.page);
  j["file_name"] = or_null(r.file_name);
  j["user_text"] = or_null(r.user_text);
  return j;
}

nlohmann::ordered_json to_json(const WhiteboardAnalysisResponse& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["feedback"] = r.feedback;
  j["activity"] = r.activity;
  j["vision_used"] = r.vision_used;
  return j;
}

}  // namespace qz
