// A GStreamer element named "autovideoflip" for GStreamer releases before 1.24, which do not have it.
// WebKitGTK's media recorder builds its video encoder around an element of that name; where it is missing,
// every recording with a video track ends as one empty chunk. This one is a bin around the stock
// "videoflip" of gst-plugins-good, with its pads ghosted and its "video-direction" passed through, which is
// all the recorder asks of it. The program puts the folder of this module on GST_PLUGIN_PATH at start.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <initializer_list>

namespace {

enum { kPropVideoDirection = 1 };

struct QzFlip {
  GstBin parent;
  GstElement* flip;
};

struct QzFlipClass {
  GstBinClass parent_class;
};

G_DEFINE_TYPE(QzFlip, qz_flip, GST_TYPE_BIN)

void qz_flip_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  auto* self = reinterpret_cast<QzFlip*>(object);
  if (id == kPropVideoDirection && self->flip) {
    g_object_set_property(G_OBJECT(self->flip), "video-direction", value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void qz_flip_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  auto* self = reinterpret_cast<QzFlip*>(object);
  if (id == kPropVideoDirection && self->flip) {
    g_object_get_property(G_OBJECT(self->flip), "video-direction", value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void qz_flip_class_init(QzFlipClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = qz_flip_set_property;
  object_class->get_property = qz_flip_get_property;
  g_object_class_install_property(
      object_class, kPropVideoDirection,
      g_param_spec_enum("video-direction", "Video direction", "The flip or rotation applied to the frames",
                        GST_TYPE_VIDEO_ORIENTATION_METHOD, GST_VIDEO_ORIENTATION_IDENTITY,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Video flip (automatic)", "Filter/Effect/Video",
                                        "Flips and rotates video frames through videoflip", "learner-desk");
  static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
  static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
  gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(klass), &sink);
  gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(klass), &src);
}

void qz_flip_init(QzFlip* self) {
  self->flip = gst_element_factory_make("videoflip", nullptr);
  if (!self->flip) {
    // Without gst-plugins-good the bin stays without pads: the recorder then fails to link it, as it would
    // without this element at all.
    g_warning("autovideoflip: the videoflip element is missing");
    return;
  }
  gst_bin_add(GST_BIN(self), self->flip);
  for (const char* name : {"sink", "src"}) {
    GstPad* target = gst_element_get_static_pad(self->flip, name);
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(self), name);
    gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new_from_template(name, target, templ));
    gst_object_unref(target);
  }
}

gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "autovideoflip", GST_RANK_NONE, qz_flip_get_type());
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, qzautovideoflip, "autovideoflip for GStreamer before 1.24",
                  plugin_init, "1.0", "Proprietary", "learner-desk", "learner-desk")
