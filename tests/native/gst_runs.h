#pragma once
// Plays a GStreamer description that ends in a filesink named "out" into `file`, as the tests make their video runs
// with the window's own encoders and muxer.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qz::test {

inline void play_into_file(const std::string& description, const std::filesystem::path& file, int limit_seconds) {
  gst_init(nullptr, nullptr);
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  ASSERT_NE(pipeline, nullptr) << (err != nullptr ? err->message : "");
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  g_object_set(out, "location", file.c_str(), nullptr);
  gst_object_unref(out);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(limit_seconds) * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  EXPECT_NE(msg, nullptr) << "making a run took too long";
  if (msg != nullptr) {
    EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS) << "making a run failed";
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace qz::test
