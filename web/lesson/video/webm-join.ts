// Joins the runs of one lesson's WebM recording into one stream as their chunks are stored. A recorder started
// again (after a reload or a crash) writes a whole new file: its own EBML header, Segment, Info and Tracks, and
// clusters whose clock starts again at zero. Laid after the stored bytes as they come, a player stops at the
// second header. The joiner drops a following run's head up to its first Cluster and moves every Cluster's
// Timecode on by the media time already stored, so the stored bytes are always one playable stream.
//
// Chunks of a media recorder end anywhere, even inside an element's ID, so the joiner hands out only whole
// elements and holds the rest back for the next chunk: the stored bytes end on an element boundary, and a run
// that follows after a crash never lands inside a half-written block.

const ID = {
  ebml: 0x1a45dfa3,
  segment: 0x18538067,
  info: 0x1549a966,
  timecodeScale: 0x2ad7b1,
  tracks: 0x1654ae6b,
  trackEntry: 0xae,
  trackNumber: 0xd7,
  trackUid: 0x73c5,
  cluster: 0x1f43b675,
  timecode: 0xe7,
  simpleBlock: 0xa3,
  blockGroup: 0xa0,
  block: 0xa1,
} as const;

const DEFAULT_TIMECODE_SCALE = 1_000_000;
/** The longest a recorder's frame lasts: audio packets of up to 60 ms, video at 10 frames a second or more. */
const MAX_FRAME_MS = 100;
const UNKNOWN_SIZE = Uint8Array.of(0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff);

export interface StoredTrack {
  number: number;
  /** The track's entry without its number and its random UID, as hexadecimal text. */
  signature: string;
}

/** What a following run must match, and where its clock must go on: read from what is stored. */
export interface StoredRun {
  tracks: StoredTrack[];
  timecodeScale: number;
  /** The first free time after the stored blocks, in timecode units. */
  endTimecode: number;
}

export class WebmJoinError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'WebmJoinError';
  }
}

interface Vint {
  length: number;
  value: number;
  unknown: boolean;
}

/** A variable-length integer at `at`, or null when the bytes end before it does. */
function readVint(bytes: Uint8Array, at: number, keepMarker: boolean): Vint | null {
  if (at >= bytes.length) return null;
  const first = bytes[at];
  let length = 1;
  let mask = 0x80;
  while (length <= 8 && (first & mask) === 0) {
    length += 1;
    mask >>= 1;
  }
  if (length > 8) throw new WebmJoinError('WebM 数据损坏：无效的长度编码');
  if (at + length > bytes.length) return null;
  let value = keepMarker ? first : first & (mask - 1);
  let unknown = (first & (mask - 1)) === mask - 1;
  for (let i = 1; i < length; i += 1) {
    value = value * 256 + bytes[at + i];
    if (bytes[at + i] !== 0xff) unknown = false;
  }
  return { length, value, unknown };
}

interface Header {
  id: number;
  /** Bytes of the ID and the size. */
  headLength: number;
  /** Null for an unknown size. */
  size: number | null;
}

function readHeader(bytes: Uint8Array, at: number): Header | null {
  const id = readVint(bytes, at, true);
  if (!id) return null;
  const size = readVint(bytes, at + id.length, false);
  if (!size) return null;
  return { id: id.value, headLength: id.length + size.length, size: size.unknown ? null : size.value };
}

function readUint(bytes: Uint8Array): number {
  let value = 0;
  for (const byte of bytes) value = value * 256 + byte;
  return value;
}

/** The children of a master element's body. */
function* children(body: Uint8Array): Generator<{ id: number; element: Uint8Array; data: Uint8Array }> {
  let at = 0;
  while (at < body.length) {
    const head = readHeader(body, at);
    if (!head || head.size === null || at + head.headLength + head.size > body.length)
      throw new WebmJoinError('WebM 数据损坏：元素超出其上级');
    const end = at + head.headLength + head.size;
    yield { id: head.id, element: body.subarray(at, end), data: body.subarray(at + head.headLength, end) };
    at = end;
  }
}

function hex(bytes: Uint8Array): string {
  let text = '';
  for (const byte of bytes) text += byte.toString(16).padStart(2, '0');
  return text;
}

/**
 * The tracks, each known by its entry without number and UID: two recorders of one camera differ only there
 * (each draws its own UIDs, and Chromium numbers the audio and video tracks in either order).
 */
function readTracks(tracksBody: Uint8Array): StoredTrack[] {
  const tracks: StoredTrack[] = [];
  for (const entry of children(tracksBody)) {
    if (entry.id !== ID.trackEntry) continue;
    let number = 0;
    let signature = '';
    for (const field of children(entry.data)) {
      if (field.id === ID.trackNumber) number = readUint(field.data);
      else if (field.id !== ID.trackUid) signature += hex(field.element);
    }
    tracks.push({ number, signature });
  }
  return tracks;
}

/** The stored track number of each of the run's tracks; null when the two sets of tracks differ. */
function matchTracks(run: StoredTrack[], stored: StoredTrack[]): Map<number, number> | null {
  if (run.length !== stored.length) return null;
  const free = [...stored];
  const numbers = new Map<number, number>();
  for (const track of run) {
    const index = free.findIndex((s) => s.signature === track.signature);
    if (index < 0) return null;
    numbers.set(track.number, free[index].number);
    free.splice(index, 1);
  }
  return numbers;
}

function timecodeElement(value: number): Uint8Array {
  const digits: number[] = [];
  let rest = Math.max(0, Math.round(value));
  do {
    digits.unshift(rest % 256);
    rest = Math.floor(rest / 256);
  } while (rest > 0);
  return Uint8Array.of(ID.timecode, 0x80 | digits.length, ...digits);
}

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

type Level = 'top' | 'segment' | 'cluster';

export interface WebmJoiner {
  /** The whole elements the chunk completes, ready to be stored after what is stored. */
  push(chunk: Uint8Array): Uint8Array;
  /** What a run following the bytes handed out so far must match; null before the run's Tracks. */
  stored(): StoredRun | null;
  /** Bytes of the input that ended in whole elements (the rest is held back). */
  consumed(): number;
}

/**
 * A joiner for one run of the recorder. With `previous` (what is stored before it) the run is joined on: its head
 * is checked against the stored tracks and dropped, and its clock moved on. Without, the run is the stream's
 * first and passes unchanged. Throws `WebmJoinError` when the run's tracks or clock differ from the stored ones.
 */
export function createWebmJoiner(previous: StoredRun | null): WebmJoiner {
  const following = previous !== null;
  const offset = previous?.endTimecode ?? 0;
  let held = new Uint8Array(0);
  let consumedBefore = 0;
  let level: Level = 'top';
  let clusterEnd: number | null = null; // input position where a cluster of known size ends
  let clusterTimecode = 0;
  let pendingClusterHead: Uint8Array | null = null;
  let pendingInputLength = 0;
  let tracks: StoredTrack[] | null = previous?.tracks ?? null;
  // The stored number of each of a following run's tracks, where they differ.
  let renumber: Map<number, number> | null = null;
  let timecodeScale = previous?.timecodeScale ?? DEFAULT_TIMECODE_SCALE;
  let runScale: number | null = null;
  let endTimecode = offset;
  const lastBlock = new Map<number, { at: number; step: number }>();

  /** Notes the block's time, and gives it the stored number of its track. */
  function takeBlock(body: Uint8Array) {
    const track = readVint(body, 0, false);
    if (!track || body.length < track.length + 2) return;
    const number = renumber?.get(track.value);
    if (number !== undefined && number !== track.value) {
      if (number >= 2 ** (7 * track.length) - 1) throw new WebmJoinError('新一段录像的轨道编号无法改写');
      for (let i = track.length - 1, rest = number; i >= 0; i -= 1, rest = Math.floor(rest / 256)) body[i] = rest % 256;
      body[0] |= 0x80 >> (track.length - 1);
    }
    const relative = (((body[track.length] << 8) | body[track.length + 1]) << 16) >> 16;
    const at = clusterTimecode + offset + relative;
    const key = number ?? track.value;
    const last = lastBlock.get(key);
    const step = last && at > last.at ? at - last.at : (last?.step ?? 1);
    lastBlock.set(key, { at, step });
    // A block lasts until the track's next one; the last one is taken to last as long as the one before, but a
    // camera that stalled between frames must not leave a gap of that length in the joined video.
    const lasts = Math.min(step, Math.round((MAX_FRAME_MS * 1_000_000) / timecodeScale));
    endTimecode = Math.max(endTimecode, at + lasts);
  }

  function checkHead(id: number, body: Uint8Array) {
    if (id === ID.info) {
      for (const field of children(body)) if (field.id === ID.timecodeScale) runScale = readUint(field.data);
      return;
    }
    const runTracks = readTracks(body);
    const scale = runScale ?? DEFAULT_TIMECODE_SCALE;
    if (following) {
      renumber = matchTracks(runTracks, tracks ?? []);
      if (!renumber) throw new WebmJoinError('新一段录像的音视频轨道与已保存的不同，无法接续');
      if (scale !== timecodeScale) throw new WebmJoinError('新一段录像的时间刻度与已保存的不同，无法接续');
    } else {
      tracks = runTracks;
      timecodeScale = scale;
    }
  }

  function push(chunk: Uint8Array): Uint8Array {
    const bytes = held.length === 0 ? chunk : concat([held, chunk]);
    const out: Uint8Array[] = [];
    let at = 0;
    for (;;) {
      if (level === 'cluster' && clusterEnd !== null && consumedBefore + at >= clusterEnd) {
        level = 'segment';
        clusterEnd = null;
      }
      const head = readHeader(bytes, at);
      if (!head) break;
      const start = at;
      const bodyStart = at + head.headLength;
      if (level === 'top') {
        if (head.id === ID.segment) {
          // The joined stream grows past any length the first run wrote: its Segment has no size.
          if (!following) out.push(bytes.subarray(start, start + idLength(bytes, start)), UNKNOWN_SIZE);
          level = 'segment';
          at = bodyStart;
          continue;
        }
        if (head.size === null) throw new WebmJoinError('WebM 数据损坏：顶层元素长度未知');
        if (bodyStart + head.size > bytes.length) break;
        if (!following) out.push(bytes.subarray(start, bodyStart + head.size));
        at = bodyStart + head.size;
        continue;
      }
      if (head.id === ID.cluster) {
        // A moved Timecode may take more bytes than the one it replaces, so a following run's clusters have no
        // size. The head waits for the cluster's first child: stored bytes never end in an empty cluster.
        pendingClusterHead = following
          ? concat([bytes.subarray(start, start + idLength(bytes, start)), UNKNOWN_SIZE])
          : bytes.slice(start, bodyStart);
        pendingInputLength = head.headLength;
        level = 'cluster';
        clusterEnd = head.size === null || following ? null : consumedBefore + bodyStart + head.size;
        at = bodyStart;
        continue;
      }
      if (level === 'cluster' && isSegmentChild(head.id)) {
        // An unknown-size cluster ends where the next element of the segment begins.
        level = 'segment';
        clusterEnd = null;
        continue;
      }
      if (head.size === null) throw new WebmJoinError('WebM 数据损坏：元素长度未知');
      if (bodyStart + head.size > bytes.length) break;
      const element = bytes.subarray(start, bodyStart + head.size);
      const body = bytes.subarray(bodyStart, bodyStart + head.size);
      at = bodyStart + head.size;
      if (level === 'segment') {
        if (head.id === ID.info || head.id === ID.tracks) checkHead(head.id, body);
        // A following run's head (and any index of positions, which no longer hold) is left out.
        if (!following) out.push(element);
        continue;
      }
      if (pendingClusterHead) {
        out.push(pendingClusterHead);
        pendingClusterHead = null;
      }
      if (head.id === ID.timecode) {
        clusterTimecode = readUint(body);
        out.push(offset === 0 ? element : timecodeElement(clusterTimecode + offset));
        continue;
      }
      if (head.id === ID.simpleBlock || head.id === ID.blockGroup) {
        // Renumbering writes into the block: it is a copy, never the recorder's own chunk.
        const copy = renumber ? element.slice() : element;
        const copyBody = copy.subarray(head.headLength);
        if (head.id === ID.simpleBlock) takeBlock(copyBody);
        else for (const field of children(copyBody)) if (field.id === ID.block) takeBlock(field.data);
        out.push(copy);
        continue;
      }
      out.push(element);
    }
    held = bytes.slice(at);
    consumedBefore += at;
    return concat(out);
  }

  return {
    push,
    stored: () => (tracks === null ? null : { tracks, timecodeScale, endTimecode }),
    // A cluster's head alone is not yet handed out: the bytes before it are the whole ones.
    consumed: () => consumedBefore - (pendingClusterHead ? pendingInputLength : 0),
  };
}

function idLength(bytes: Uint8Array, at: number): number {
  return (readVint(bytes, at, true) as Vint).length;
}

const SEGMENT_CHILDREN = new Set([
  0x114d9b74, // SeekHead
  ID.info,
  ID.tracks,
  0x1c53bb6b, // Cues
  0x1941a469, // Attachments
  0x1043a770, // Chapters
  0x1254c367, // Tags
  ID.cluster,
]);

function isSegmentChild(id: number): boolean {
  return SEGMENT_CHILDREN.has(id);
}
