// What ffprobe reads from a recorded file: its length in seconds and the kinds of its streams. The window's
// recorder writes fragmented MP4 (mp4mux in 1 s fragments, with no total length in its header): ffprobe adds the
// fragments up. GStreamer's discoverer plays such a file to the end but reports the first fragment's length, so it
// cannot judge the length here.
import { execFileSync } from 'node:child_process';

export function probeVideo(file) {
  const out = execFileSync(
    'ffprobe',
    ['-v', 'error', '-show_entries', 'format=duration:stream=codec_type', '-of', 'json', file],
    { encoding: 'utf8', timeout: 30_000 },
  );
  const info = JSON.parse(out);
  return { seconds: Number(info.format?.duration), kinds: (info.streams ?? []).map((s) => s.codec_type), out };
}

// Each stream of a file as ffprobe reads it: its kind, where it starts and ends in seconds (its start time plus its
// duration), and its picture size or sound channels.
export function probeStreams(file) {
  const out = execFileSync(
    'ffprobe',
    [
      '-v',
      'error',
      '-show_entries',
      'stream=codec_type,start_time,duration,width,height,channels',
      '-of',
      'json',
      file,
    ],
    { encoding: 'utf8', timeout: 30_000 },
  );
  const streams = (JSON.parse(out).streams ?? []).map((s) => ({
    kind: s.codec_type,
    start: Number(s.start_time),
    end: Number(s.start_time) + Number(s.duration),
    width: s.width,
    height: s.height,
    channels: s.channels,
  }));
  return { streams, out };
}
