// The lesson's recorded runs joined with GStreamer: each run's MP4 is taken apart (qtdemux), its video and its
// audio go one run after another through a concat element each, and mp4mux writes them into one file. Every
// branch has a queue of its own: a demuxer pushes picture and sound from one thread, and without the queues the
// muxer, waiting for one kind while the demuxer waits to hand over the other, would hold for ever. Nothing is
// decoded or encoded: the samples are copied, and concat carries each run's time on from where the previous one
// ended, so the joined video lasts as long as the runs together. The runs are fragmented MP4 whose header holds
// no total length; concat goes by the samples' own times, not by that header.
#include "platform/video_join.h"

#include <gst/gst.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace qz {

namespace {

constexpr GstClockTime kJoinTimeLimit = GstClockTime{600} * GST_SECOND;

struct ElementUnref {
  void operator()(GstElement* e) const { gst_object_unref(e); }
};
using OwnedElement = std::unique_ptr<GstElement, ElementUnref>;

Result<void> init_gstreamer() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    GError* err = nullptr;
    if (gst_init_check(nullptr, nullptr, &err) == FALSE) {
      failure = err != nullptr ? err->message : "GStreamer 无法初始化";
      if (err != nullptr) g_error_free(err);
    }
  });
  if (!failure.empty()) return fail(failure);
  return {};
}

// One concat element per kind of stream, with a sink pad per run requested up front in run order: concat plays
// its pads in the order they were requested, whatever order the demuxers announce their streams in.
struct Branch {
  GstElement* concat = nullptr;
  std::vector<GstPad*> run_pads;  // the sink pad of each run's queue before concat
  GstCaps* first_caps = nullptr;  // what the muxer was first given; a later run must carry the same
};

struct Join {
  Branch video;
  Branch audio;
  GstElement* pipeline = nullptr;
};

struct RunDemux {
  Join* join;
  std::size_t run;
  bool linked_video = false;
  bool linked_audio = false;
};

void post_failure(GstElement* from, const std::string& text) {
  GError* err = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT, text.c_str());
  gst_element_post_message(from, gst_message_new_error(GST_OBJECT(from), err, text.c_str()));
  g_error_free(err);
}

void on_pad_added(GstElement* demux, GstPad* pad, gpointer data) {
  auto* run = static_cast<RunDemux*>(data);
  const gchar* name = GST_PAD_NAME(pad);
  const std::string pad_name = name != nullptr ? name : "";
  Branch* branch = nullptr;
  bool* linked = nullptr;
  if (pad_name.rfind("video_", 0) == 0) {
    branch = &run->join->video;
    linked = &run->linked_video;
  } else if (pad_name.rfind("audio_", 0) == 0) {
    branch = &run->join->audio;
    linked = &run->linked_audio;
  }
  if (branch == nullptr || *linked) {
    post_failure(demux, "录像含有无法合并的数据流: " + pad_name);
    return;
  }
  if (gst_pad_link(pad, branch->run_pads[run->run]) != GST_PAD_LINK_OK) {
    post_failure(demux, "录像数据流无法连接: " + pad_name);
    return;
  }
  *linked = true;
}

void on_no_more_pads(GstElement* demux, gpointer data) {
  const auto* run = static_cast<RunDemux*>(data);
  // Every run must bring a picture and a sound track: concat would wait for ever on a run that lacks one.
  if (!run->linked_video || !run->linked_audio)
    post_failure(demux, "第 " + std::to_string(run->run + 1) + " 段录像缺少画面或声音");
}

bool same_format(const GstStructure* a, const GstStructure* b) {
  if (!gst_structure_has_name(b, gst_structure_get_name(a))) return false;
  for (const char* field : {"codec_data", "width", "height", "rate", "channels", "stream-format"}) {
    const GValue* va = gst_structure_get_value(a, field);
    const GValue* vb = gst_structure_get_value(b, field);
    if ((va == nullptr) != (vb == nullptr)) return false;
    if (va != nullptr && gst_value_compare(va, vb) != GST_VALUE_EQUAL) return false;
  }
  return true;
}

// The muxer keeps the first run's stream description; a later run whose description differs only in what the
// demuxer derived (a frame rate, say) passes without it. A run encoded differently cannot be copied into the
// same track and fails the join.
GstPadProbeReturn on_caps(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* branch = static_cast<Branch*>(data);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  if (branch->first_caps == nullptr) {
    branch->first_caps = gst_caps_ref(caps);
    return GST_PAD_PROBE_OK;
  }
  if (gst_caps_is_equal(branch->first_caps, caps) != FALSE) return GST_PAD_PROBE_OK;
  if (same_format(gst_caps_get_structure(branch->first_caps, 0), gst_caps_get_structure(caps, 0)))
    return GST_PAD_PROBE_DROP;
  GstElement* parent = gst_pad_get_parent_element(pad);
  post_failure(parent, "各段录像的编码不同，无法直接合并");
  gst_object_unref(parent);
  return GST_PAD_PROBE_DROP;
}

GstElement* make(const char* factory) { return gst_element_factory_make(factory, nullptr); }

Result<void> run_to_end(GstElement* pipeline) {
  // A failed start leaves its cause on the bus, where it is read below.
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  Result<void> outcome = fail("合并录像超时");
  const auto types = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
  if (GstMessage* msg = gst_bus_timed_pop_filtered(bus, kJoinTimeLimit, types)) {
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gst_message_parse_error(msg, &err, nullptr);
      outcome = fail(err != nullptr ? err->message : "录像无法读取");
      if (err != nullptr) g_error_free(err);
    } else {
      outcome = {};
    }
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return outcome;
}

// Whether a run is an MP4 of headers only: a window closed right after its recorder started leaves its file type
// and movie header and no fragment. It adds nothing to the lesson, and the demuxer would refuse the whole join for
// it. Only the top-level box headers are read; anything else stays in the join, which tells what is wrong with it.
bool headers_only(const std::filesystem::path& run) {
  std::ifstream in(run, std::ios::binary);
  bool has_movie = false;
  for (;;) {
    std::array<unsigned char, 8> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) break;
    const std::uint64_t size = (std::uint64_t{head[0]} << 24) | (std::uint64_t{head[1]} << 16) |
                               (std::uint64_t{head[2]} << 8) | std::uint64_t{head[3]};
    const std::string type(reinterpret_cast<const char*>(head.data()) + 4, 4);
    if (type == "moof" || type == "mdat") return false;
    if (type == "moov")
      has_movie = true;
    else if (type != "ftyp" && type != "free" && type != "uuid")
      return false;
    if (size < 8) return false;  // a box that runs to the end, or a 64-bit size: not a header-only file
    in.seekg(static_cast<std::streamoff>(size - 8), std::ios::cur);
  }
  return has_movie;
}

class GstVideoJoiner : public VideoJoiner {
 public:
  Result<void> join(const std::vector<std::filesystem::path>& all_runs,
                    const std::filesystem::path& out) const override {
    if (Result<void> ready = init_gstreamer(); !ready) return ready;
    std::vector<std::filesystem::path> runs;
    for (const auto& run : all_runs)
      if (!headers_only(run)) runs.push_back(run);
    if (runs.empty()) return fail("没有可合并的录像");

    OwnedElement pipeline(gst_pipeline_new("join"));
    Join join;
    join.pipeline = pipeline.get();
    join.video.concat = make("concat");
    join.audio.concat = make("concat");
    GstElement* mux = make("mp4mux");
    GstElement* sink = make("filesink");
    if (join.video.concat == nullptr || join.audio.concat == nullptr || mux == nullptr || sink == nullptr) {
      for (GstElement* e : {join.video.concat, join.audio.concat, mux, sink})
        if (e != nullptr) gst_object_unref(e);
      return fail("缺少合并录像所需的 GStreamer 组件（concat、mp4mux）");
    }
    // The location is a property: a path is never read as pipeline text.
    g_object_set(sink, "location", out.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), join.video.concat, join.audio.concat, mux, sink, nullptr);

    Result<void> built;
    for (std::size_t i = 0; i < runs.size() && built; ++i) {
      for (Branch* branch : {&join.video, &join.audio}) {
        GstElement* queue = make("queue");
        GstPad* concat_pad = gst_element_request_pad_simple(branch->concat, "sink_%u");
        GstPad* queue_src = queue != nullptr ? gst_element_get_static_pad(queue, "src") : nullptr;
        if (queue != nullptr) gst_bin_add(GST_BIN(pipeline.get()), queue);
        if (queue_src == nullptr || concat_pad == nullptr || gst_pad_link(queue_src, concat_pad) != GST_PAD_LINK_OK)
          built = fail("录像合并组件无法连接");
        branch->run_pads.push_back(queue != nullptr ? gst_element_get_static_pad(queue, "sink") : nullptr);
        for (GstPad* p : {concat_pad, queue_src})
          if (p != nullptr) gst_object_unref(p);
      }
    }
    std::vector<std::unique_ptr<RunDemux>> demuxes;
    for (std::size_t i = 0; i < runs.size() && built; ++i) {
      GstElement* src = make("filesrc");
      GstElement* demux = make("qtdemux");
      if (src == nullptr || demux == nullptr) {
        if (src != nullptr) gst_object_unref(src);
        if (demux != nullptr) gst_object_unref(demux);
        built = fail("缺少合并录像所需的 GStreamer 组件（qtdemux）");
        break;
      }
      g_object_set(src, "location", runs[i].c_str(), nullptr);
      gst_bin_add_many(GST_BIN(pipeline.get()), src, demux, nullptr);
      if (gst_element_link(src, demux) == FALSE) built = fail("录像读取组件无法连接");
      demuxes.push_back(std::make_unique<RunDemux>(RunDemux{&join, i}));
      g_signal_connect(demux, "pad-added", G_CALLBACK(on_pad_added), demuxes.back().get());
      g_signal_connect(demux, "no-more-pads", G_CALLBACK(on_no_more_pads), demuxes.back().get());
    }
    if (built) {
      // concat → parser → queue → mp4mux, per kind: the parsers give the muxer the stream description it takes.
      for (auto [branch, parser_name, mux_pad_name] :
           {std::tuple{&join.video, "h264parse", "video_%u"}, std::tuple{&join.audio, "aacparse", "audio_%u"}}) {
        GstElement* parser = make(parser_name);
        GstElement* queue = make("queue");
        if (parser == nullptr || queue == nullptr) {
          if (parser != nullptr) gst_object_unref(parser);
          if (queue != nullptr) gst_object_unref(queue);
          built = fail("缺少合并录像所需的 GStreamer 组件（h264parse、aacparse）");
          break;
        }
        gst_bin_add_many(GST_BIN(pipeline.get()), parser, queue, nullptr);
        GstPad* concat_src = gst_element_get_static_pad(branch->concat, "src");
        gst_pad_add_probe(concat_src, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_caps, branch, nullptr);
        gst_object_unref(concat_src);
        GstPad* mux_pad = gst_element_request_pad_simple(mux, mux_pad_name);
        GstPad* queue_src = gst_element_get_static_pad(queue, "src");
        if (gst_element_link_many(branch->concat, parser, queue, nullptr) == FALSE || mux_pad == nullptr ||
            gst_pad_link(queue_src, mux_pad) != GST_PAD_LINK_OK)
          built = fail("录像合并组件无法连接");
        for (GstPad* p : {mux_pad, queue_src})
          if (p != nullptr) gst_object_unref(p);
        if (!built) break;
      }
      if (built && gst_element_link(mux, sink) == FALSE) built = fail("录像合并组件无法连接");
    }
    if (built)
      built = run_to_end(pipeline.get());
    else
      gst_element_set_state(pipeline.get(), GST_STATE_NULL);

    for (Branch* b : {&join.video, &join.audio}) {
      for (GstPad* p : b->run_pads)
        if (p != nullptr) gst_object_unref(p);
      if (b->first_caps != nullptr) gst_caps_unref(b->first_caps);
    }
    return built;
  }
};

}  // namespace

std::shared_ptr<const VideoJoiner> gstreamer_video_joiner() { return std::make_shared<GstVideoJoiner>(); }

}  // namespace qz
