// @vitest-environment node
// The stand-in's realtime voice socket: the token check of its address, the order of its frames, real PCM16
// audio, one "response.done" per "response.create", the switches that break it, and the frame record.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { useStandInServer } from './test-server.mjs';

let base;
let token;

const standIn = useStandInServer();
beforeAll(() => {
  ({ host: base } = standIn);
});

beforeEach(async () => {
  await fetch(`http://${base}/__control/reset`, { method: 'POST' });
  const login = await fetch(`http://${base}/api/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ phone: 'demo', password: '123456' }),
  });
  token = (await login.json()).data.token;
});

const setSwitches = (realtime) =>
  fetch(`http://${base}/__control/state`, { method: 'POST', body: JSON.stringify({ realtime }) });
const controlState = async () => (await fetch(`http://${base}/__control/state`)).json();

/** Opens a socket; resolves with it and a list that collects every parsed frame, or rejects on refusal. */
function connect(tok = token) {
  const ws = new WebSocket(
    `ws://${base}/api/student/ai/realtime?course_id=c-1&persona=%E5%B0%8F%E7%A9%97&token=${tok}`,
  );
  const frames = [];
  ws.on('message', (data) => frames.push(JSON.parse(data.toString())));
  const closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
  return new Promise((resolve, reject) => {
    ws.on('open', () => resolve({ ws, frames, closed }));
    ws.on('unexpected-response', (_req, res) => reject(new Error(`HTTP ${res.statusCode}`)));
    ws.on('error', reject);
  });
}

const waitFor = async (check, ms = 3000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 10));
  }
};

function turn(ws, audio = Buffer.alloc(4800).toString('base64'), response = { modalities: ['text', 'audio'] }) {
  ws.send(JSON.stringify({ type: 'input_audio_buffer.append', audio }));
  ws.send(JSON.stringify({ type: 'input_audio_buffer.commit' }));
  ws.send(JSON.stringify({ type: 'response.create', response }));
}

describe('the realtime socket', () => {
  it.each([
    ['no token', ''],
    ['an unknown token', 'nope'],
  ])('refuses %s with 401 before any frame', async (_name, tok) => {
    await expect(connect(tok)).rejects.toThrow('HTTP 401');
  });

  it('sends ready first, the transcript after the commit, then text, PCM16 audio and one done', async () => {
    const { ws, frames } = await connect();
    await waitFor(() => frames.length > 0);
    expect(frames[0]).toMatchObject({ type: 'qz.realtime.ready', model: 'stand-in-realtime', voice: 'stand-in-kid' });
    turn(ws);
    await waitFor(() => frames.some((f) => f.type === 'response.done'));
    const types = frames.map((f) => f.type);
    expect(types.indexOf('conversation.item.input_audio_transcription.completed')).toBeLessThan(
      types.indexOf('response.text.delta'),
    );
    const text = frames
      .filter((f) => f.type === 'response.text.delta')
      .map((f) => f.delta)
      .join('');
    expect(text).toBe('我们先看看题目。你觉得第一步应该做什么？');
    const pcm = Buffer.concat(
      frames.filter((f) => f.type === 'response.audio.delta').map((f) => Buffer.from(f.delta, 'base64')),
    );
    // Whole 16-bit samples at 24 kHz: 20 characters at 80 ms, 1.6 s; and a real signal, not silence.
    expect(pcm.length).toBe(24000 * 2 * 1.6);
    const peak = Math.max(...Array.from({ length: 2000 }, (_, i) => Math.abs(pcm.readInt16LE(2 * (i * 19)))));
    expect(peak).toBeGreaterThan(2000);
    expect(frames.filter((f) => f.type === 'response.done')).toHaveLength(1);
    ws.close(1000, 'done');
  });

  it('answers each response.create with exactly one done; a fixed sentence and a board observation get their own text', async () => {
    const { ws, frames } = await connect();
    await waitFor(() => frames.length > 0);
    turn(ws, undefined, {
      modalities: ['text', 'audio'],
      instructions: 'Say exactly this sentence and nothing else: "好，我们一起核对一下。"',
      max_output_tokens: 24,
    });
    ws.send(
      JSON.stringify({
        type: 'conversation.item.create',
        item: { type: 'message', role: 'user', content: [{ type: 'input_text', text: '内部白板观察：\n写了 1+1' }] },
      }),
    );
    ws.send(JSON.stringify({ type: 'response.create', response: { modalities: ['text', 'audio'] } }));
    await waitFor(() => frames.filter((f) => f.type === 'response.done').length === 2);
    const dones = frames.filter((f) => f.type === 'response.done').map((f) => f.response.output[0].content[0].text);
    expect(dones).toEqual(['好，我们一起核对一下。', '我看到白板上的内容了，我们接着算。']);
    ws.close();
  });

  it('records every frame both ways with its time, audio by its length, and the close', async () => {
    const { ws, frames } = await connect();
    await waitFor(() => frames.length > 0);
    turn(ws, Buffer.alloc(48000).toString('base64'));
    await waitFor(() => frames.some((f) => f.type === 'response.done'));
    ws.close(1000, 'done');
    await waitFor(() => false, 100).catch(() => {});
    const [conn] = (await controlState()).realtimeLog.connections;
    expect(conn.query).toEqual({ course_id: 'c-1', persona: '小穗' });
    expect(conn.audioBytes).toBe(48000);
    expect(conn.closed).toMatchObject({ code: 1000, reason: 'done' });
    const inbound = conn.frames.filter((f) => f.dir === 'in');
    expect(inbound.map((f) => f.type)).toEqual([
      'input_audio_buffer.append',
      'input_audio_buffer.commit',
      'response.create',
    ]);
    expect(inbound[0].frame.audio).toBe('<64000 chars>');
    expect(conn.frames.filter((f) => f.dir === 'out')).toHaveLength(frames.length);
    expect(conn.frames.every((f, i) => i === 0 || f.t >= conn.frames[i - 1].t)).toBe(true);
    // The token of the address is not kept in the request log.
    const upgrade = (await (await fetch(`http://${base}/__control/requests`)).json()).find((r) => r.upgrade);
    expect(upgrade.query.token).toBe('<redacted>');
  });
});

describe('switches', () => {
  it('refuse answers the upgrade with 503', async () => {
    await setSwitches({ refuse: true });
    await expect(connect()).rejects.toThrow('HTTP 503');
  });

  it('errorFrame answers the request for an answer with an error frame', async () => {
    await setSwitches({ errorFrame: '实时服务繁忙' });
    const { ws, frames } = await connect();
    await waitFor(() => frames.length > 0);
    turn(ws);
    await waitFor(() => frames.some((f) => f.type === 'error'));
    expect(frames.at(-1)).toEqual({ type: 'error', error: { type: 'server_error', message: '实时服务繁忙' } });
    ws.close();
  });

  it.each([
    ['closeBeforeText', 0],
    ['closeAfterText', 2],
  ])('%s closes the socket after %i text pieces, without done', async (name, count) => {
    await setSwitches({ [name]: true });
    const { ws, frames, closed } = await connect();
    await waitFor(() => frames.length > 0);
    turn(ws);
    expect(await closed).toBe(1011);
    expect(frames.filter((f) => f.type === 'response.text.delta')).toHaveLength(count);
    expect(frames.some((f) => f.type === 'response.done')).toBe(false);
  });

  it('closeAfterFixedSentence closes the socket once a fixed sentence is done, and leaves other answers alone', async () => {
    await setSwitches({ closeAfterFixedSentence: true, pauseMs: 0 });
    const plain = await connect();
    await waitFor(() => plain.frames.length > 0);
    turn(plain.ws);
    await waitFor(() => plain.frames.some((f) => f.type === 'response.done'));
    await new Promise((r) => setTimeout(r, 100));
    expect(plain.ws.readyState).toBe(WebSocket.OPEN);
    plain.ws.close();

    const bridged = await connect();
    await waitFor(() => bridged.frames.length > 0);
    turn(bridged.ws, undefined, {
      modalities: ['text', 'audio'],
      instructions: 'Say exactly this sentence and nothing else: "好，我们一起核对一下。"',
    });
    expect(await bridged.closed).toBe(1011);
    expect(bridged.frames.at(-1)).toMatchObject({ type: 'response.done' });
    expect(bridged.frames.find((f) => f.type === 'response.text.done').text).toBe('好，我们一起核对一下。');
  });

  it('noReady sends nothing; firstFrameDelayMs holds the first frame back; sessionToo adds a session message', async () => {
    await setSwitches({ noReady: true });
    const silent = await connect();
    await new Promise((r) => setTimeout(r, 150));
    expect(silent.frames).toEqual([]);
    silent.ws.close();

    await setSwitches({ noReady: false, firstFrameDelayMs: 300, sessionToo: true });
    const started = Date.now();
    const slow = await connect();
    await waitFor(() => slow.frames.length === 2);
    expect(Date.now() - started).toBeGreaterThanOrEqual(290);
    expect(slow.frames.map((f) => f.type)).toEqual(['qz.realtime.ready', 'session.created']);
    slow.ws.close();
  });
});
