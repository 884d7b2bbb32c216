// What ffprobe and ffmpeg read from a recorded WebM: a recorder's live stream carries no total length, so its
// length is where the last packet of any stream ends, and a stream that decodes to its end has no errors to show.
import { execFileSync, spawnSync } from 'node:child_process';

export interface ProbedVideo {
  /** End of the last packet, in seconds. */
  seconds: number;
  kinds: string[];
  /** Each stream's packet times in seconds, in the order read. */
  times: Record<string, number[]>;
  /** What ffmpeg complains of while decoding the whole file. */
  decodeErrors: string;
}

export function probeWebm(file: string): ProbedVideo {
  const out = execFileSync(
    'ffprobe',
    [
      '-v',
      'error',
      '-show_entries',
      'stream=index,codec_type:packet=stream_index,pts_time,duration_time',
      '-of',
      'json',
      file,
    ],
    { encoding: 'utf8', timeout: 30_000 },
  );
  const info = JSON.parse(out) as {
    streams?: { index: number; codec_type: string }[];
    packets?: { stream_index: number; pts_time?: string; duration_time?: string }[];
  };
  const kinds = (info.streams ?? []).map((s) => s.codec_type);
  const times: Record<string, number[]> = {};
  let seconds = 0;
  for (const packet of info.packets ?? []) {
    const kind = kinds[packet.stream_index] ?? String(packet.stream_index);
    const at = Number(packet.pts_time);
    (times[kind] ??= []).push(at);
    seconds = Math.max(seconds, at + (Number(packet.duration_time) || 0));
  }
  const decode = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'], {
    encoding: 'utf8',
    timeout: 60_000,
  });
  // The null muxer's note on two frames of one millisecond is about timestamps Chromium writes itself (its own
  // recordings carry them), not a fault of the stream.
  const decodeErrors = decode.stderr
    .split('\n')
    .filter((line) => line.trim() !== '' && !line.includes('non monotonically increasing dts'))
    .join('\n');
  return { seconds, kinds, times, decodeErrors };
}
