// The lesson's recorded runs joined with GStreamer. The window records MP4 (H.264 and AAC) or, with a newer
// GStreamer under WebKit, WebM (VP8 with Vorbis or Opus); the joined file is in the first usable run's format.
// Each run is first read on its own (qtdemux or matroskademux into appsinks) to learn its tracks, their format
// and where its sound and its picture begin and end; a run that holds no sample is left out there and then. A
// run whose format differs from the lesson's (another camera after a restart, or the other container) is
// decoded and encoded again, that run alone, into the lesson's codecs, picture size and sound layout. Then every
// sample is copied, run after run, through appsrc into the lesson's muxer with its time rewritten: each run
// begins where the longer track of the run before ended, so picture and sound start together after every crash,
// and the shorter track's end is filled (silence; the picture held), as soon as that track has ended within its
// run. A sample whose time goes back (the recorder's last chunk repeats up to a second of sound) is left out, so
// no track of the joined file goes back in time.
#include "platform/video_join.h"

#include <unistd.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/data_folder.h"
#include "core/fd_io.h"
#include "core/text_util.h"
#include "platform/mp4_run_file.h"
#include "platform/webm_run_file.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

enum Kind : std::size_t { kVideo = 0, kAudio = 1 };
constexpr std::array<Kind, 2> kKinds{kVideo, kAudio};

enum class Container { kMp4, kWebm };

const char* demuxer_of(Container c) { return c == Container::kWebm ? "matroskademux" : "qtdemux"; }
const char* muxer_of(Container c) { return c == Container::kWebm ? "webmmux" : "mp4mux"; }

// A WebM run begins with the EBML header's id; anything else is read as MP4, whose own reading tells an empty,
// cut or headerless run. A file that cannot be opened or read is no sign of an empty run, and one that is no
// regular file (a FIFO in a run's place) is not waited on.
Result<Container> container_of(const fs::path& file) {
  std::uint64_t size = 0;
  Result<int> opened = open_regular_for_reading(file, size);
  if (!opened) return fail("无法打开: " + opened.error());
  const Fd fd(*opened);
  if (size < sizeof kEbmlMagic) return Container::kMp4;
  std::array<char, sizeof kEbmlMagic> head{};
  Result<void> read = pread_all(fd.get(), 0, head.data(), head.size());
  if (!read) return fail("读取失败: " + read.error());
  if (std::memcmp(head.data(), kEbmlMagic, head.size()) == 0) return Container::kWebm;
  return Container::kMp4;
}

struct ElementUnref {
  void operator()(GstElement* e) const {
    gst_element_set_state(e, GST_STATE_NULL);
    gst_object_unref(e);
  }
};
using OwnedPipeline = std::unique_ptr<GstElement, ElementUnref>;

struct CapsUnref {
  void operator()(GstCaps* c) const { gst_caps_unref(c); }
};
using OwnedCaps = std::unique_ptr<GstCaps, CapsUnref>;

struct BufferUnref {
  void operator()(GstBuffer* b) const { gst_buffer_unref(b); }
};
using OwnedBuffer = std::unique_ptr<GstBuffer, BufferUnref>;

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

std::string run_label(std::size_t index) { return "第 " + std::to_string(index + 1) + " 段录像"; }

// A run the join cannot read or finds damaged is named with its file, which stays in the course folder.
std::string run_named(std::size_t index, const fs::path& file) {
  return run_label(index) + "（" + path_text(file.filename()) + "）";
}

// A failure told of the run by its number, told again with its file.
std::string named_failure(std::size_t index, const fs::path& file, const std::string& error) {
  const std::string label = run_label(index);
  return run_named(index, file) + (error.rfind(label, 0) == 0 ? error.substr(label.size()) : error);
}

GstClockTime time_of(GstBuffer* buffer) {
  return GST_BUFFER_DTS_IS_VALID(buffer) ? GST_BUFFER_DTS(buffer) : GST_BUFFER_PTS(buffer);
}

// What one reading of a run learnt of one of its tracks. Samples going back in time are counted apart and do not
// move where the track begins or ends.
struct Track {
  OwnedCaps caps;
  std::uint64_t samples = 0;
  std::uint64_t backwards = 0;
  GstClockTime first = GST_CLOCK_TIME_NONE;  // the earliest time of a kept sample
  GstClockTime end = 0;                      // where the latest kept sample ends
  GstClockTime last = GST_CLOCK_TIME_NONE;   // the time of the last kept sample

  bool present() const { return samples > 0; }
};

struct RunInfo {
  std::size_t index = 0;  // in the order given
  fs::path source;        // what is read: the run itself, its trimmed copy or its copy in the lesson's format
  Container container = Container::kMp4;
  std::optional<std::uint64_t> samples_on_disk;
  std::array<Track, 2> tracks;

  GstClockTime zero() const {
    GstClockTime z = GST_CLOCK_TIME_NONE;
    for (const Track& t : tracks)
      if (t.present() && (z == GST_CLOCK_TIME_NONE || t.first < z)) z = t.first;
    return z == GST_CLOCK_TIME_NONE ? 0 : z;
  }
  // From where its tracks begin together to where the longer one ends.
  GstClockTime length() const {
    GstClockTime end = 0;
    for (const Track& t : tracks)
      if (t.present()) end = std::max(end, t.end);
    return end > zero() ? end - zero() : 0;
  }
  bool has_samples() const { return tracks[kVideo].present() || tracks[kAudio].present(); }
};

// ---- reading a run --------------------------------------------------------------------------------------------

using SampleHandler = std::function<GstFlowReturn(Kind, GstSample*)>;

struct Reader {
  GstElement* pipeline = nullptr;
  const SampleHandler* handler = nullptr;
  std::array<bool, 2> linked{};
  std::vector<std::unique_ptr<std::pair<Reader*, Kind>>> sinks;
};

GstFlowReturn on_new_sample(GstAppSink* sink, gpointer data) {
  const auto& [reader, kind] = *static_cast<std::pair<Reader*, Kind>*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  const GstFlowReturn flow = (*reader->handler)(kind, sample);
  gst_sample_unref(sample);
  return flow;
}

// Only the first picture and the first sound track are read; anything else the demuxer offers stays unlinked.
void on_demux_pad(GstElement*, GstPad* pad, gpointer data) {
  auto* reader = static_cast<Reader*>(data);
  const gchar* name = GST_PAD_NAME(pad);
  const std::string pad_name = name != nullptr ? name : "";
  Kind kind = kVideo;
  if (pad_name.rfind("video_", 0) == 0)
    kind = kVideo;
  else if (pad_name.rfind("audio_", 0) == 0)
    kind = kAudio;
  else
    return;
  if (reader->linked[kind]) return;
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (sink == nullptr) return;
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  reader->sinks.push_back(std::make_unique<std::pair<Reader*, Kind>>(reader, kind));
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_new_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, reader->sinks.back().get(), nullptr);
  gst_bin_add(GST_BIN(reader->pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
  if (gst_pad_link(pad, sink_pad) == GST_PAD_LINK_OK) reader->linked[kind] = true;
  gst_object_unref(sink_pad);
}

std::string error_text(GstMessage* msg, const char* otherwise) {
  GError* err = nullptr;
  gst_message_parse_error(msg, &err, nullptr);
  std::string text = err != nullptr && err->message != nullptr ? err->message : otherwise;
  if (err != nullptr) g_error_free(err);
  return text;
}

gint64 time_left(gint64 deadline) { return std::max<gint64>(0, deadline - g_get_monotonic_time()); }

// Waits for the end of `pipeline`, and meanwhile for a failure of `also` (the muxer a reader feeds): a reader
// blocked on a full appsrc would otherwise wait for a muxer that has given up.
Result<void> wait_for_end(GstElement* pipeline, GstElement* also, gint64 deadline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstBus* also_bus = also != nullptr ? gst_element_get_bus(also) : nullptr;
  const auto types = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
  Result<void> outcome = fail("合并录像超时");
  for (;;) {
    const gint64 left = time_left(deadline);
    if (left == 0) break;
    const GstClockTime slice = also_bus != nullptr ? std::min<GstClockTime>(left * GST_USECOND, GST_SECOND / 10)
                                                   : static_cast<GstClockTime>(left) * GST_USECOND;
    if (GstMessage* msg = gst_bus_timed_pop_filtered(bus, slice, types)) {
      outcome = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR ? Result<void>(fail(error_text(msg, "录像无法读取")))
                                                           : Result<void>();
      gst_message_unref(msg);
      break;
    }
    if (also_bus != nullptr) {
      if (GstMessage* msg = gst_bus_pop_filtered(also_bus, GST_MESSAGE_ERROR)) {
        outcome = fail(error_text(msg, "合并后的录像无法写入"));
        gst_message_unref(msg);
        gst_element_set_state(also, GST_STATE_NULL);  // wakes a reader blocked on the muxer's input
        break;
      }
    }
  }
  if (also_bus != nullptr) gst_object_unref(also_bus);
  gst_object_unref(bus);
  return outcome;
}

Result<void> read_run(const fs::path& file, Container container, const SampleHandler& handler, GstElement* feeding,
                      gint64 deadline) {
  OwnedPipeline pipeline(gst_pipeline_new("run"));
  GstElement* src = gst_element_factory_make("filesrc", nullptr);
  GstElement* demux = gst_element_factory_make(demuxer_of(container), nullptr);
  if (src == nullptr || demux == nullptr) {
    if (src != nullptr) gst_object_unref(src);
    if (demux != nullptr) gst_object_unref(demux);
    return fail(std::string("缺少合并录像所需的 GStreamer 组件（") + demuxer_of(container) + "、appsink）");
  }
  // The location is a property: a path is never read as pipeline text.
  g_object_set(src, "location", file.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline.get()), src, demux, nullptr);
  if (gst_element_link(src, demux) == FALSE) return fail("录像读取组件无法连接");
  Reader reader;
  reader.pipeline = pipeline.get();
  reader.handler = &handler;
  g_signal_connect(demux, "pad-added", G_CALLBACK(on_demux_pad), &reader);
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  Result<void> outcome = wait_for_end(pipeline.get(), feeding, deadline);
  if (!outcome && feeding != nullptr) gst_element_set_state(feeding, GST_STATE_NULL);
  pipeline.reset();  // stops the streaming thread before `reader` goes
  return outcome;
}

// `listed` is whether the run's boxes list samples: a demuxer that then fails reads the run as unusable, and the
// run must be kept rather than left out of a join after which it is removed.
Result<RunInfo> probe_run(std::size_t index, const fs::path& source, Container container, gint64 deadline,
                          bool listed = false) {
  RunInfo info;
  info.index = index;
  info.source = source;
  info.container = container;
  const SampleHandler count = [&info](Kind kind, GstSample* sample) {
    Track& t = info.tracks[kind];
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstClockTime at = buffer != nullptr ? time_of(buffer) : GST_CLOCK_TIME_NONE;
    if (at == GST_CLOCK_TIME_NONE) return GST_FLOW_OK;
    if (t.last != GST_CLOCK_TIME_NONE && at <= t.last) {
      ++t.backwards;
      return GST_FLOW_OK;
    }
    if (!t.caps)
      if (GstCaps* caps = gst_sample_get_caps(sample)) t.caps.reset(gst_caps_ref(caps));
    ++t.samples;
    t.last = at;
    GstClockTime start = at;
    GstClockTime end = at;
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
      start = std::min(start, GST_BUFFER_PTS(buffer));
      end = GST_BUFFER_PTS(buffer);
    }
    if (GST_BUFFER_DURATION_IS_VALID(buffer)) end += GST_BUFFER_DURATION(buffer);
    t.first = t.first == GST_CLOCK_TIME_NONE ? start : std::min(t.first, start);
    t.end = std::max(t.end, end);
    return GST_FLOW_OK;
  };
  Result<void> read = read_run(source, container, count, nullptr, deadline);
  if (!read && (listed || info.has_samples())) return fail(run_label(index) + "无法读取: " + read.error());
  return info;
}

// ---- formats ----------------------------------------------------------------------------------------------------

// A header packet that only carries tags (Vorbis' comment header, Opus' tags): the decoder does not need it, and an
// encoder fed by a demuxer fills it with the run's own tags.
bool only_tags(GstBuffer* packet) {
  GstMapInfo map{};
  if (gst_buffer_map(packet, &map, GST_MAP_READ) == FALSE) return false;
  const bool tags = (map.size >= 7 && std::memcmp(map.data, "\x03vorbis", 7) == 0) ||
                    (map.size >= 8 && std::memcmp(map.data, "OpusTags", 8) == 0);
  gst_buffer_unmap(packet, &map);
  return tags;
}

// The header packets of a stream description that its decoder needs, in order.
std::vector<GstBuffer*> decoder_headers(const GValue* headers) {
  std::vector<GstBuffer*> out;
  if (!GST_VALUE_HOLDS_ARRAY(headers)) return out;
  for (guint i = 0; i < gst_value_array_get_size(headers); ++i) {
    const GValue* packet = gst_value_array_get_value(headers, i);
    if (GST_VALUE_HOLDS_BUFFER(packet) && !only_tags(gst_value_get_buffer(packet)))
      out.push_back(gst_value_get_buffer(packet));
  }
  return out;
}

bool same_headers(const GValue* a, const GValue* b) {
  const std::vector<GstBuffer*> pa = decoder_headers(a);
  const std::vector<GstBuffer*> pb = decoder_headers(b);
  if (pa.size() != pb.size()) return false;
  for (std::size_t i = 0; i < pa.size(); ++i) {
    const gsize size = gst_buffer_get_size(pa[i]);
    if (size != gst_buffer_get_size(pb[i])) return false;
    GstMapInfo map{};
    if (gst_buffer_map(pa[i], &map, GST_MAP_READ) == FALSE) return false;
    const bool same = gst_buffer_memcmp(pb[i], 0, map.data, size) == 0;
    gst_buffer_unmap(pa[i], &map);
    if (!same) return false;
  }
  return true;
}

bool same_field(const GstStructure* a, const GstStructure* b, const char* field) {
  const GValue* va = gst_structure_get_value(a, field);
  const GValue* vb = gst_structure_get_value(b, field);
  if ((va == nullptr) != (vb == nullptr)) return false;
  if (va != nullptr && std::strcmp(field, "streamheader") == 0) return same_headers(va, vb);
  return va == nullptr || gst_value_compare(va, vb) == GST_VALUE_EQUAL;
}

// Whether a run's samples can go into the lesson's track as they are. Pictures of one size whose encoder
// settings differ (another set of H.264 parameter sets) can: each such run carries its own parameter sets in
// its key frames. Anything else is encoded again.
bool fits(GstCaps* lesson, GstCaps* run, Kind kind) {
  const GstStructure* a = gst_caps_get_structure(lesson, 0);
  const GstStructure* b = gst_caps_get_structure(run, 0);
  if (!gst_structure_has_name(b, gst_structure_get_name(a))) return false;
  if (kind == kVideo) {
    for (const char* field : {"width", "height", "stream-format"})
      if (!same_field(a, b, field)) return false;
    return true;
  }
  for (const char* field : {"codec_data", "streamheader", "rate", "channels", "stream-format", "mpegversion"})
    if (!same_field(a, b, field)) return false;
  return true;
}

// Whether two streams share their decoder set-up: H.264's parameter sets and AAC's configuration (codec_data),
// Vorbis' and Opus' header packets (streamheader).
bool same_codec_data(GstCaps* a, GstCaps* b) {
  const GstStructure* sa = gst_caps_get_structure(a, 0);
  const GstStructure* sb = gst_caps_get_structure(b, 0);
  return same_field(sa, sb, "codec_data") && same_field(sa, sb, "streamheader");
}

// The H.264 parameter sets of a stream description (avcC), each with a 4-byte length as the samples carry them;
// empty when the description is not one this knows.
std::vector<guint8> parameter_sets(GstCaps* caps) {
  std::vector<guint8> out;
  const GValue* value = gst_structure_get_value(gst_caps_get_structure(caps, 0), "codec_data");
  if (value == nullptr || !GST_VALUE_HOLDS_BUFFER(value)) return out;
  GstMapInfo map{};
  GstBuffer* data = gst_value_get_buffer(value);
  if (gst_buffer_map(data, &map, GST_MAP_READ) == FALSE) return out;
  const guint8* p = map.data;
  const std::size_t size = map.size;
  bool ok = size >= 7 && p[0] == 1 && (p[4] & 0x3U) == 3;
  std::size_t at = 5;
  for (int list = 0; ok && list < 2; ++list) {
    if (at >= size) {
      ok = false;
      break;
    }
    const unsigned count = list == 0 ? (p[at] & 0x1fU) : p[at];
    ++at;
    for (unsigned i = 0; ok && i < count; ++i) {
      if (at + 2 > size) {
        ok = false;
        break;
      }
      const std::size_t length = (std::size_t{p[at]} << 8) | p[at + 1];
      at += 2;
      if (at + length > size) {
        ok = false;
        break;
      }
      for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<guint8>(length >> shift));
      out.insert(out.end(), p + at, p + at + length);
      at += length;
    }
  }
  gst_buffer_unmap(data, &map);
  if (!ok) out.clear();
  return out;
}

Result<OwnedPipeline> launch(const std::string& description) {
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  if (err != nullptr) {
    const std::string text = err->message != nullptr ? err->message : "";
    g_error_free(err);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return fail("缺少合并录像所需的 GStreamer 组件: " + text);
  }
  if (pipeline == nullptr) return fail("缺少合并录像所需的 GStreamer 组件");
  return OwnedPipeline(pipeline);
}

void set_location(GstElement* pipeline, const char* element, const fs::path& file) {
  GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), element);
  g_object_set(e, "location", file.c_str(), nullptr);
  gst_object_unref(e);
}

int int_field(GstCaps* caps, const char* field) {
  int value = 0;
  gst_structure_get_int(gst_caps_get_structure(caps, 0), field, &value);
  return value;
}

// The encoder of the lesson's picture codec, as the window's recorder sets it.
std::string video_encoder(GstCaps* video) {
  if (gst_structure_has_name(gst_caps_get_structure(video, 0), "video/x-vp8"))
    return "vp8enc target-bitrate=1200000 deadline=1";
  return "openh264enc bitrate=1200000 ! h264parse";
}

std::int32_t le32(const guint8* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                                   (std::uint32_t{p[3]} << 24));
}

// Encoders that may give the lesson's own sound stream, the likeliest first. AAC's configuration follows from its
// rate and layout alone; Vorbis' header packets follow from the encoder's mode and bit rate, which its first
// header tells only in part, so the usual settings are each tried.
std::vector<std::string> sound_encoders(GstCaps* audio) {
  const GstStructure* s = gst_caps_get_structure(audio, 0);
  if (gst_structure_has_name(s, "audio/x-opus")) return {"opusenc bitrate=96000"};
  if (!gst_structure_has_name(s, "audio/x-vorbis")) return {"voaacenc bitrate=96000 ! aacparse"};
  std::vector<std::string> out{"vorbisenc bitrate=96000", "vorbisenc"};
  const GValue* headers = gst_structure_get_value(s, "streamheader");
  if (headers != nullptr && GST_VALUE_HOLDS_ARRAY(headers) && gst_value_array_get_size(headers) > 0) {
    const GValue* first = gst_value_array_get_value(headers, 0);
    GstMapInfo map{};
    GstBuffer* buffer = GST_VALUE_HOLDS_BUFFER(first) ? gst_value_get_buffer(first) : nullptr;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ) != FALSE) {
      if (map.size >= 28 && map.data[0] == 1 && std::memcmp(map.data + 1, "vorbis", 6) == 0) {
        const std::int32_t most = le32(map.data + 16);
        const std::int32_t nominal = le32(map.data + 20);
        const std::int32_t least = le32(map.data + 24);
        if (nominal > 0) out.push_back("vorbisenc bitrate=" + std::to_string(nominal));
        if (nominal > 0 && most > 0 && least > 0)
          out.push_back("vorbisenc managed=true bitrate=" + std::to_string(nominal) +
                        " max-bitrate=" + std::to_string(most) + " min-bitrate=" + std::to_string(least));
      }
      gst_buffer_unmap(buffer, &map);
    }
  }
  for (int tenth = 0; tenth <= 10; ++tenth)
    out.push_back("vorbisenc quality=" + std::to_string(tenth / 10) + "." + std::to_string(tenth % 10));
  return out;
}

// One frame of encoded silence in the lesson's sound format, to fill where a run's sound ends before its picture
// or is missing.
struct Silence {
  OwnedBuffer frame;
  GstClockTime duration = 0;
};

// The first of the encoders that gives the lesson's own stream description, with a frame of its silence.
struct SoundEncoder {
  std::string description;
  Silence silence;
};

std::optional<SoundEncoder> lesson_sound_encoder(GstCaps* audio, gint64 deadline) {
  const int rate = int_field(audio, "rate");
  const int channels = int_field(audio, "channels");
  if (rate <= 0 || channels <= 0) return std::nullopt;
  for (const std::string& encoder : sound_encoders(audio)) {
    Result<OwnedPipeline> pipeline = launch(
        "audiotestsrc wave=silence num-buffers=12 samplesperbuffer=1024 ! audio/x-raw,rate=" + std::to_string(rate) +
        ",channels=" + std::to_string(channels) + " ! " + encoder + " ! appsink name=out sync=false");
    if (!pipeline) continue;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline->get()), "out");
    gst_element_set_state(pipeline->get(), GST_STATE_PLAYING);
    std::optional<SoundEncoder> found;
    // A frame from the middle: the encoder's first frames carry its start-up, not plain silence.
    for (int n = 0; n < 8; ++n) {
      GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink),
                                                       static_cast<GstClockTime>(time_left(deadline)) * GST_USECOND);
      if (sample == nullptr) break;
      GstCaps* caps = gst_sample_get_caps(sample);
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (n == 6 && caps != nullptr && buffer != nullptr && same_codec_data(caps, audio)) {
        const GstClockTime duration = GST_BUFFER_DURATION_IS_VALID(buffer)
                                          ? GST_BUFFER_DURATION(buffer)
                                          : gst_util_uint64_scale_int(1024, GST_SECOND, rate);
        found = SoundEncoder{encoder, Silence{OwnedBuffer(gst_buffer_copy(buffer)), duration}};
      }
      gst_sample_unref(sample);
    }
    gst_object_unref(sink);
    if (found) return found;
    if (time_left(deadline) == 0) break;
  }
  return std::nullopt;
}

// A run recorded in another format, decoded and encoded again, with the recorder's own encoders, into the
// lesson's container, codecs, picture size and sound layout. Only the pipeline's numbers come from the runs;
// paths are properties.
Result<void> encode_in_format(const RunInfo& run, Container lesson, GstCaps* video, GstCaps* audio, const fs::path& out,
                              gint64 deadline) {
  std::string description = std::string("filesrc name=in ! ") + demuxer_of(run.container) + " name=demux " +
                            muxer_of(lesson) + " name=mux ! filesink name=out";
  if (run.tracks[kVideo].present() && video != nullptr)
    description += " demux.video_0 ! queue ! decodebin ! videoconvert ! videoscale ! video/x-raw,width=" +
                   std::to_string(int_field(video, "width")) + ",height=" + std::to_string(int_field(video, "height")) +
                   ",pixel-aspect-ratio=1/1 ! " + video_encoder(video) + " ! queue ! mux.";
  if (run.tracks[kAudio].present() && audio != nullptr) {
    const std::optional<SoundEncoder> encoder = lesson_sound_encoder(audio, deadline);
    description += " demux.audio_0 ! queue ! decodebin ! audioconvert ! audioresample ! audio/x-raw,rate=" +
                   std::to_string(int_field(audio, "rate")) +
                   ",channels=" + std::to_string(int_field(audio, "channels")) + " ! " +
                   (encoder ? encoder->description : sound_encoders(audio).front()) + " ! queue ! mux.";
  }
  Result<OwnedPipeline> pipeline = launch(description);
  if (!pipeline) return fail(pipeline.error());
  set_location(pipeline->get(), "in", run.source);
  set_location(pipeline->get(), "out", out);
  gst_element_set_state(pipeline->get(), GST_STATE_PLAYING);
  return wait_for_end(pipeline->get(), nullptr, deadline);
}

std::optional<Silence> make_silence(GstCaps* audio, gint64 deadline) {
  std::optional<SoundEncoder> encoder = lesson_sound_encoder(audio, deadline);
  if (!encoder) return std::nullopt;
  return std::move(encoder->silence);
}

// ---- writing the joined file ---------------------------------------------------------------------------------

// Every push into the muxer's inputs waits for room only until the join's deadline or the muxer's failure: a
// muxer that stops taking samples (a disk that stops answering, a muxer waiting for a kind that is not coming)
// must end the join, not hold its thread for ever. The inputs therefore never block; room is waited for here.
class Writer {
 public:
  Result<void> open(Container container, const std::array<GstCaps*, 2>& caps, const fs::path& out, guint64 queued_bytes,
                    gint64 deadline) {
    queued_bytes_ = queued_bytes;
    deadline_ = deadline;
    pipeline_.reset(gst_pipeline_new("join"));
    GstBus* bus = gst_element_get_bus(pipeline_.get());
    gst_bus_set_sync_handler(bus, on_message, this, nullptr);
    gst_object_unref(bus);
    GstElement* mux = gst_element_factory_make(muxer_of(container), nullptr);
    GstElement* sink = gst_element_factory_make("filesink", nullptr);
    if (mux == nullptr || sink == nullptr) {
      if (mux != nullptr) gst_object_unref(mux);
      if (sink != nullptr) gst_object_unref(sink);
      return fail(std::string("缺少合并录像所需的 GStreamer 组件（") + muxer_of(container) + "）");
    }
    g_object_set(sink, "location", out.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline_.get()), mux, sink, nullptr);
    if (gst_element_link(mux, sink) == FALSE) return fail("录像合并组件无法连接");
    for (Kind kind : kKinds) {
      if (caps[kind] == nullptr) continue;
      GstElement* src = gst_element_factory_make("appsrc", nullptr);
      if (src == nullptr) return fail("缺少合并录像所需的 GStreamer 组件（appsrc）");
      g_object_set(src, "caps", caps[kind], "format", GST_FORMAT_TIME, "block", FALSE, "max-bytes", queued_bytes,
                   nullptr);
      GstAppSrcCallbacks callbacks{};
      callbacks.need_data = on_need_data;
      gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, this, nullptr);
      gst_bin_add(GST_BIN(pipeline_.get()), src);
      GstPad* mux_pad = gst_element_request_pad_simple(mux, kind == kVideo ? "video_%u" : "audio_%u");
      GstPad* src_pad = gst_element_get_static_pad(src, "src");
      const bool linked = mux_pad != nullptr && gst_pad_link(src_pad, mux_pad) == GST_PAD_LINK_OK;
      gst_object_unref(src_pad);
      if (mux_pad != nullptr) gst_object_unref(mux_pad);
      if (!linked) return fail("录像合并组件无法连接");
      src_[kind] = GST_APP_SRC(src);
    }
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    return {};
  }

  GstElement* pipeline() const { return pipeline_.get(); }
  bool has(Kind kind) const { return src_[kind] != nullptr; }

  // Takes `buffer` at `pts`/`dts` of the joined file, unless it would go back in time in its track.
  GstFlowReturn put(Kind kind, GstBuffer* buffer, GstClockTime pts, GstClockTime dts) {
    if (last_[kind] != GST_CLOCK_TIME_NONE && dts <= last_[kind]) return GST_FLOW_OK;
    GstBuffer* copy = gst_buffer_copy(buffer);
    GST_BUFFER_PTS(copy) = pts;
    GST_BUFFER_DTS(copy) = dts;
    last_[kind] = dts;
    if (GST_BUFFER_DURATION_IS_VALID(copy)) end_[kind] = std::max(end_[kind], pts + GST_BUFFER_DURATION(copy));
    if (kind == kAudio) return push(kind, copy);
    // The last picture is kept back: at the end it is held until the longer track ends.
    GstBuffer* previous = held_video_;
    held_video_ = copy;
    return previous != nullptr ? push(kind, previous) : GST_FLOW_OK;
  }

  // Why the muxer took no more, if it stopped: its own error, or the deadline passed while waiting for room.
  std::string failure(const std::string& otherwise) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failure_.empty() ? otherwise : failure_;
  }

  // Silence from where the sound ends to `until` (within half a frame).
  GstFlowReturn fill_sound(GstClockTime until) {
    if (!has(kAudio) || !silence_) return GST_FLOW_OK;
    GstClockTime at = std::max(end_[kAudio], start_of_fill_);
    GstFlowReturn flow = GST_FLOW_OK;
    while (flow == GST_FLOW_OK && at + silence_->duration / 2 < until) {
      GstBuffer* frame = gst_buffer_copy(silence_->frame.get());
      GST_BUFFER_DURATION(frame) = silence_->duration;
      flow = put(kAudio, frame, at, at);
      gst_buffer_unref(frame);
      at += silence_->duration;
    }
    return flow;
  }

  void set_silence(std::optional<Silence> silence) { silence_ = std::move(silence); }
  // Where a fill of sound may begin when no sound has been written yet.
  void set_fill_start(GstClockTime at) { start_of_fill_ = std::max(start_of_fill_, at); }

  Result<void> finish(GstClockTime end, gint64 deadline) {
    if (held_video_ != nullptr) {
      const GstClockTime at = GST_BUFFER_PTS(held_video_);
      if (end > at) GST_BUFFER_DURATION(held_video_) = end - at;
      GstBuffer* last = held_video_;
      held_video_ = nullptr;
      if (push(kVideo, last) != GST_FLOW_OK) return fail(failure("合并后的录像无法写入"));
    }
    for (Kind kind : kKinds)
      if (src_[kind] != nullptr) gst_app_src_end_of_stream(src_[kind]);
    return wait_for_end(pipeline_.get(), nullptr, deadline);
  }

  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  Writer(Writer&&) = delete;
  Writer& operator=(Writer&&) = delete;

  ~Writer() {
    if (pipeline_) {
      // Stopped before its callbacks lose what they point at.
      gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
      GstBus* bus = gst_element_get_bus(pipeline_.get());
      gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
      gst_object_unref(bus);
    }
    if (held_video_ != nullptr) gst_buffer_unref(held_video_);
  }

 private:
  // Takes `buffer` over. An input's level falls as the muxer takes its samples; it says so only when an input runs
  // dry, so the level is looked at again now and then.
  GstFlowReturn push(Kind kind, GstBuffer* buffer) {
    for (;;) {
      if (!failure("").empty()) break;
      if (gst_app_src_get_current_level_bytes(src_[kind]) < queued_bytes_)
        return gst_app_src_push_buffer(src_[kind], buffer);
      const gint64 left = time_left(deadline_);
      std::unique_lock<std::mutex> lock(mutex_);
      if (left == 0) {
        if (failure_.empty()) failure_ = "合并录像超时";
        break;
      }
      room_.wait_for(lock, std::chrono::microseconds(std::min<gint64>(left, kLookAgainUs)));
    }
    gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }

  static void on_need_data(GstAppSrc*, guint, gpointer self) { static_cast<Writer*>(self)->room_.notify_all(); }

  static GstBusSyncReply on_message(GstBus*, GstMessage* msg, gpointer data) {
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      auto* self = static_cast<Writer*>(data);
      {
        const std::lock_guard<std::mutex> lock(self->mutex_);
        if (self->failure_.empty()) self->failure_ = error_text(msg, "合并后的录像无法写入");
      }
      self->room_.notify_all();
    }
    return GST_BUS_PASS;  // still seen by whoever waits on the bus
  }

  static constexpr gint64 kLookAgainUs = G_USEC_PER_SEC / 20;

  guint64 queued_bytes_ = 0;
  gint64 deadline_ = 0;
  std::mutex mutex_;
  std::condition_variable room_;
  std::string failure_;
  OwnedPipeline pipeline_;
  std::array<GstAppSrc*, 2> src_{};
  std::array<GstClockTime, 2> last_{GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE};
  std::array<GstClockTime, 2> end_{};
  GstClockTime start_of_fill_ = 0;
  GstBuffer* held_video_ = nullptr;
  std::optional<Silence> silence_;
};

// Copies a run's samples into the joined file from `offset` on. Once the run's sound has ended (at once for a
// run without sound; a microphone unplugged while the camera goes on), silence goes in as its pictures go, so the
// muxer never waits on a sound that is not coming while the pictures fill their input.
Result<void> copy_run(Writer& writer, const RunInfo& run, GstClockTime offset, const std::vector<guint8>& in_band,
                      gint64 deadline) {
  const GstClockTime zero = run.zero();
  writer.set_fill_start(offset);
  // Every sound sample the reading of the run found, those going back included: only after the last of them is
  // the sound over, and silence put in before it would push its real sound out as going back in time.
  const std::uint64_t sound_samples = run.tracks[kAudio].samples + run.tracks[kAudio].backwards;
  std::uint64_t sound_seen = 0;
  const SampleHandler copy = [&](Kind kind, GstSample* sample) {
    if (kind == kAudio) ++sound_seen;
    if (!writer.has(kind)) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer == nullptr || time_of(buffer) == GST_CLOCK_TIME_NONE || time_of(buffer) < zero) return GST_FLOW_OK;
    const GstClockTime dts = time_of(buffer) - zero + offset;
    const GstClockTime pts = GST_BUFFER_PTS_IS_VALID(buffer) && GST_BUFFER_PTS(buffer) >= zero
                                 ? GST_BUFFER_PTS(buffer) - zero + offset
                                 : dts;
    if (kind == kVideo && sound_seen >= sound_samples) {
      const GstFlowReturn flow = writer.fill_sound(dts);
      if (flow != GST_FLOW_OK) return flow;
    }
    if (kind == kVideo && !in_band.empty() && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
      // This run's own parameter sets ahead of each key frame: the lesson's track describes another encoder's.
      GstBuffer* with_sets = gst_buffer_new_memdup(in_band.data(), in_band.size());
      gst_buffer_copy_into(with_sets, buffer, static_cast<GstBufferCopyFlags>(GST_BUFFER_COPY_METADATA), 0, -1);
      with_sets = gst_buffer_append(with_sets, gst_buffer_ref(buffer));
      const GstFlowReturn flow = writer.put(kind, with_sets, pts, dts);
      gst_buffer_unref(with_sets);
      return flow;
    }
    return writer.put(kind, buffer, pts, dts);
  };
  Result<void> read = read_run(run.source, run.container, copy, writer.pipeline(), deadline);
  if (!read) return fail(run_label(run.index) + "无法读取: " + writer.failure(read.error()));
  return {};
}

// Work files of one join, named after its output and removed when the join is done, whatever its outcome.
class WorkFiles {
 public:
  explicit WorkFiles(fs::path out) : out_(std::move(out)) {}
  fs::path next() {
    files_.push_back(out_.parent_path() / (out_.filename().string() + "-" + std::to_string(files_.size() + 1)));
    return files_.back();
  }
  ~WorkFiles() {
    for (const fs::path& f : files_) {
      std::error_code ec;
      fs::remove(f, ec);
    }
  }

 private:
  fs::path out_;
  std::vector<fs::path> files_;
};

std::uint64_t samples_read(const RunInfo& info) {
  return info.tracks[kVideo].samples + info.tracks[kVideo].backwards + info.tracks[kAudio].samples +
         info.tracks[kAudio].backwards;
}

// A WebM run's samples, or nothing when it holds none (headers alone, or a part of them). Bytes that are no element
// before the end of the file, or a demuxer that reads fewer samples than the blocks wholly on disk, mean a damaged
// run: the join fails and the run is kept as it is.
Result<std::optional<RunInfo>> usable_webm_run(std::size_t index, const fs::path& file, gint64 deadline) {
  Result<WebmRunFile> shape = inspect_webm_run(file);
  if (!shape) return fail(run_named(index, file) + "无法读取: " + shape.error());
  if (shape->shape == WebmRunFile::Shape::kDamaged)
    return fail(run_named(index, file) + "已损坏，从第 " + std::to_string(shape->damaged_at) + " 字节起无法识别");
  if (shape->shape == WebmRunFile::Shape::kNoSamples) return std::optional<RunInfo>();
  Result<RunInfo> info = probe_run(index, file, Container::kWebm, deadline, true);
  if (!info) return fail(named_failure(index, file, info.error()));
  if (samples_read(*info) < shape->blocks)
    return fail(run_named(index, file) + "只读出 " + std::to_string(samples_read(*info)) + " 帧，文件中有 " +
                std::to_string(shape->blocks) + " 帧");
  return std::optional<RunInfo>(std::move(*info));
}

// How long a join may take: its floor, or longer for a lesson whose bytes take longer at the slowest rate allowed.
gint64 join_deadline(const VideoJoinLimits& limits, const std::vector<fs::path>& runs) {
  std::uint64_t bytes = 0;
  for (const fs::path& run : runs) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(run, ec);
    if (!ec) bytes += size;
  }
  const std::int64_t floor_us = std::chrono::duration_cast<std::chrono::microseconds>(limits.time).count();
  const std::int64_t by_size_us =
      limits.bytes_per_second > 0 ? static_cast<std::int64_t>(bytes / limits.bytes_per_second) * G_USEC_PER_SEC : 0;
  return g_get_monotonic_time() + std::max(floor_us, by_size_us);
}

class GstVideoJoiner : public VideoJoiner {
 public:
  explicit GstVideoJoiner(VideoJoinLimits limits) : limits_(limits) {}

  Result<void> join(const std::vector<fs::path>& all_runs, const fs::path& out) const override {
    if (Result<void> ready = init_gstreamer(); !ready) return ready;
    const gint64 deadline = join_deadline(limits_, all_runs);
    WorkFiles work(out);

    // Which runs hold samples: the file's boxes say so at once for an empty, cut or headerless run, a reading
    // of each for the rest.
    std::vector<RunInfo> runs;
    for (std::size_t i = 0; i < all_runs.size(); ++i) {
      Result<Container> container = container_of(all_runs[i]);
      if (!container) return fail(run_named(i, all_runs[i]) + "无法读取: " + container.error());
      if (*container == Container::kWebm) {
        Result<std::optional<RunInfo>> webm = usable_webm_run(i, all_runs[i], deadline);
        if (!webm) return fail(webm.error());
        if (*webm) runs.push_back(std::move(**webm));
        continue;
      }
      const Mp4RunFile file = inspect_mp4_run(all_runs[i]);
      // A run that cannot be read, or is damaged, may hold video: the join fails and names it, and it stays.
      if (file.shape == Mp4RunFile::Shape::kUnreadable)
        return fail(run_named(i, all_runs[i]) + "无法读取: " + file.unreadable);
      if (file.shape != Mp4RunFile::Shape::kPlayable) continue;
      fs::path source = all_runs[i];
      if (file.needs_trimming(file.size)) {
        source = work.next();
        if (Result<void> trimmed = write_trimmed_mp4_run(all_runs[i], file, source); !trimmed)
          return fail(run_named(i, all_runs[i]) + trimmed.error());
      }
      Result<RunInfo> info = probe_run(i, source, Container::kMp4, deadline, file.samples > 0);
      if (!info) return fail(info.error());
      // Every sample wholly on disk must come out of the demuxer, or the run is kept for another try: one whose
      // boxes list samples the demuxer cannot find is damaged, not empty.
      const std::uint64_t read = samples_read(*info);
      if (read < file.samples)
        return fail(run_label(i) + "只读出 " + std::to_string(read) + " 帧，文件中有 " + std::to_string(file.samples) +
                    " 帧");
      if (!info->has_samples()) continue;
      runs.push_back(std::move(*info));
    }
    if (runs.empty()) return fail(kNoRunToJoin);

    // The lesson's format is its first usable run's: its container, and per kind its codec and layout.
    const Container container = runs.front().container;
    std::array<GstCaps*, 2> lesson{};
    for (Kind kind : kKinds)
      for (const RunInfo& run : runs)
        if (lesson[kind] == nullptr && run.tracks[kind].present()) lesson[kind] = run.tracks[kind].caps.get();
    std::vector<OwnedCaps> keep_lesson;
    for (Kind kind : kKinds)
      if (lesson[kind] != nullptr) keep_lesson.emplace_back(gst_caps_ref(lesson[kind]));

    for (RunInfo& run : runs) {
      bool fit = true;
      for (Kind kind : kKinds)
        if (run.tracks[kind].present() && !fits(lesson[kind], run.tracks[kind].caps.get(), kind)) fit = false;
      if (fit) continue;
      const fs::path encoded = work.next();
      if (Result<void> done = encode_in_format(run, container, lesson[kVideo], lesson[kAudio], encoded, deadline);
          !done)
        return fail(run_label(run.index) + "的格式与第一段不同，无法转换: " + done.error());
      Result<RunInfo> again = probe_run(run.index, encoded, container, deadline);
      if (!again) return fail(again.error());
      for (Kind kind : kKinds)
        if (run.tracks[kind].present() &&
            (!again->tracks[kind].present() || !fits(lesson[kind], again->tracks[kind].caps.get(), kind)))
          return fail(run_label(run.index) + "的格式与第一段不同，无法转换");
      run = std::move(*again);
    }

    Writer writer;
    if (Result<void> opened = writer.open(container, lesson, out, limits_.queued_bytes, deadline); !opened)
      return opened;
    bool needs_silence = false;
    for (const RunInfo& run : runs)
      if (run.tracks[kAudio].end - std::min(run.tracks[kAudio].end, run.zero()) < run.length()) needs_silence = true;
    if (lesson[kAudio] != nullptr && needs_silence) writer.set_silence(make_silence(lesson[kAudio], deadline));

    // Once one run's pictures were encoded with other parameter sets, every run carries its own in its key
    // frames: a decoder keeps the last sets it saw, and the next run must bring back its own.
    bool sets_differ = false;
    for (const RunInfo& run : runs)
      if (run.tracks[kVideo].present() && !same_codec_data(lesson[kVideo], run.tracks[kVideo].caps.get()))
        sets_differ = true;
    GstClockTime offset = 0;
    for (const RunInfo& run : runs) {
      std::vector<guint8> in_band;
      if (sets_differ && run.tracks[kVideo].present()) {
        in_band = parameter_sets(run.tracks[kVideo].caps.get());
        if (in_band.empty()) return fail(run_label(run.index) + "的画面编码无法并入");
      }
      if (Result<void> copied = copy_run(writer, run, offset, in_band, deadline); !copied) return copied;
      offset += run.length();
      if (writer.fill_sound(offset) != GST_FLOW_OK) return fail(writer.failure("合并后的录像无法写入"));
    }
    return writer.finish(offset, deadline);
  }

 private:
  VideoJoinLimits limits_;
};

}  // namespace

std::shared_ptr<const VideoJoiner> gstreamer_video_joiner(VideoJoinLimits limits) {
  return std::make_shared<GstVideoJoiner>(limits);
}

}  // namespace qz
