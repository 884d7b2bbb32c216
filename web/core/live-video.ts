// Ending a camera stream that a video element is showing.
//
// WebKitGTK without accelerated compositing paints each camera frame on the page's thread: the media pipeline's
// streaming thread hands the frame over and waits until the page has drawn it. Stopping a track while the
// element still plays it makes the pipeline rebuild itself on the page's thread, which then waits for the very
// streaming thread that waits for it: the web process hangs for good (seen right after a photo is drawn from the
// frame). Taking the stream off the element first ends its player, which lets a waiting frame go; the tracks are
// stopped only once nothing shows them.

/** Detaches `stream` from `video` (when it shows it) and then stops every track of the stream. */
export function stopLiveVideo(video: HTMLVideoElement | null | undefined, stream: MediaStream | null | undefined) {
  if (video && (!stream || video.srcObject === stream)) video.srcObject = null;
  stream?.getTracks().forEach((track) => track.stop());
}

/**
 * Ends a stream that any video element of the page may be showing (the camera overlay's preview, say), when the
 * code that ends it does not hold the element: every element showing it lets go first, then the tracks stop.
 */
export function endLiveStream(
  stream: MediaStream | null | undefined,
  root: ParentNode | undefined = globalThis.document,
) {
  if (!stream) return;
  for (const video of root?.querySelectorAll('video') ?? []) {
    if (video.srcObject === stream) video.srcObject = null;
  }
  stream.getTracks().forEach((track) => track.stop());
}
