// The desktop's video of a lesson as earlier page runs left it in the course folder, for an end that finds no
// recorder running: the runs are joined into one file as at any end, so a lesson ended again after class, or
// after a restart whose camera never came up, still sends what was recorded.
import type { CourseVideoSink, SavedVideo } from './course-video-sink';

/** A sink on the lesson's files for a recording of the given MIME type. */
export type LessonSinkFor = (mime: string) => CourseVideoSink;

export async function keptLessonVideo(sinkFor: LessonSinkFor): Promise<SavedVideo | null> {
  // The window records MP4; a WebM lesson is looked for too, since the name carries the type.
  for (const mime of ['video/mp4', 'video/webm']) {
    const { saved } = await sinkFor(mime).settle();
    const whole = saved?.whole ? await saved.whole() : null;
    if (whole && whole.size > 0) return whole;
  }
  return null;
}
