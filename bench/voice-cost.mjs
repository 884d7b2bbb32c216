// What the client itself adds to a spoken answer, in the desktop program's window: the pupil holds the talk
// button (WebKit's mock microphone, held through real WebDriver pointer actions), the stand-in cloud recognises
// the question and streams the answer, and the first sentence is synthesised and played. Prints figures;
// nothing is asserted.
//
//   node bench/voice-cost.mjs --exe build-bench/learner-desk --web build-bench/web --cloud-port 18787
//                             [--turns 10] [--pause-ms 40] [--hold-ms 5000]
//
// It needs an X display (bench/run.sh voice gives one through xvfb-run) and the stand-in cloud on the port the
// program was built with (--cloud-port). Two figures per turn:
//   stream→tts  the stand-in's time from writing the stream block that completes the first sentence to the
//               arrival of the first synthesis request: the native stream reader, the event to the page, the
//               page's sentence splitting and speech queue, and the native synthesis command up to its request
//               (one clock: the stand-in's, from "/__control/requests");
//   bytes→play  the page's time from the first synthesised answer reaching the page's code (its Base64 text is
//               handed to the page's decoder, `atob`) to the start of its playback (AudioBufferSourceNode
//               start, or an audio element's play): decoding, the audio context and the player's queue.
// Both are observed from outside the front end: the stand-in's records, and wrappers around `atob` and the
// audio start functions installed in the page through WebDriver. The synthesis answers at once
// (ttsDelayMs 0) and the stream pauses --pause-ms after each block, as the stand-in does by default. The chain's
// turns run with the realtime socket failing at once (an error frame).
//
// Then as many realtime turns, each holding the button --hold-ms (5 s), with two figures per turn:
//   release→append  the talk button's release (a capturing pointerup listener, on the page's clock made absolute
//                   with its time origin) to the stand-in's record of the first "input_audio_buffer.append":
//                   the recorder's stop and WAV conversion, the board steps, the 24 kHz PCM conversion and Base64,
//                   the settings read, the socket's opening and the cloud's ready message (the stand-in answers at
//                   once), on one wall clock shared by the two processes; split into the recorder's stop event,
//                   the decoding, the 16 kHz rendering (wrappers of MediaRecorder.stop, decodeAudioData and
//                   startRendering), the recording's arrival at recognition, and the socket's handshake, first
//                   frame and first append (a wrapper of the page's WebSocket);
//   audio→play      the first "response.audio.delta" reaching the page (a message listener added before the
//                   page's own) to the player starting its first sound, and to the moment that sound is
//                   scheduled to be heard.
//
// The machine has no sound card: every real GStreamer sink is ranked out, so WebKit plays into GStreamer's
// clock-synchronised fake sink at once (as tests/e2e-desktop/voice.test.mjs does).
import os from 'node:os';
import path from 'node:path';
import { openDeskLesson, sleep, startStandIn, stopProcess, waitForPage, wd } from './bench.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const STREAM = '/api/student/ai/chat/stream';
const TTS = '/api/student/tts/speak';
const ASR = '/api/student/asr/transcribe';
const IDLE = '按住说话';
const RECORD_AGAIN = '语音处理失败，请重新录制。';
const SENTENCE_ENDS = /[。！？!?；;]/;
const NO_AUDIO_SINK = 'pulsesink:NONE,jackaudiosink:NONE,oss4sink:NONE,openalsink:NONE,osssink:NONE,alsasink:NONE';

function parseArgs(argv) {
  const opts = { turns: 10, pauseMs: 40, cloudPort: 18787, holdMs: 5000 };
  for (let i = 0; i < argv.length; i++) {
    const next = () => argv[++i];
    if (argv[i] === '--exe') opts.exe = path.resolve(next());
    else if (argv[i] === '--web') opts.web = path.resolve(next());
    else if (argv[i] === '--cloud-port') opts.cloudPort = Number(next());
    else if (argv[i] === '--turns') opts.turns = Number(next());
    else if (argv[i] === '--pause-ms') opts.pauseMs = Number(next());
    else if (argv[i] === '--hold-ms') opts.holdMs = Number(next());
  }
  if (!opts.exe || !opts.web) {
    throw new Error('usage: voice-cost.mjs --exe <learner-desk> --web <web build> --cloud-port <port>');
  }
  return opts;
}

function quantile(xs, q) {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  const at = (s.length - 1) * q;
  const lo = Math.floor(at);
  return s[lo] + (s[Math.min(lo + 1, s.length - 1)] - s[lo]) * (at - lo);
}

// ---- in the page ----------------------------------------------------------------------------------

// Installed once; the page is one document for the whole run (hash routes). A synthesised answer is told
// apart from any other Base64 by the WAV header it decodes to.
const WATCH = `if (window.__qzVoiceBench) return;
  var log = (window.__qzVoiceBench = { answers: [], starts: [] });
  var at = function () { return performance.timeOrigin + performance.now(); };
  var atob = window.atob;
  window.atob = function (text) {
    var t = performance.now();
    var binary = atob.call(window, text);
    if (binary.slice(0, 4) === 'RIFF' && binary.slice(8, 12) === 'WAVE') log.answers.push(t);
    return binary;
  };
  var start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function () {
    if (!(this.context instanceof OfflineAudioContext)) log.starts.push(performance.now());
    return start.apply(this, arguments);
  };
  // The realtime turn: the talk button's release, the first audio piece of the answer as the page receives it
  // (a listener added before the page's own), and when each played sound is scheduled to be heard.
  log.releases = [];
  log.audioIn = [];
  window.addEventListener('pointerup', function () {
    log.releases.push(performance.timeOrigin + performance.now());
  }, true);
  var NativeSocket = window.WebSocket;
  var Socket = function (url, protocols) {
    log.socket = { created: at(), open: null, ready: null, firstAppend: null };
    var mark = log.socket;
    var ws = protocols === undefined ? new NativeSocket(url) : new NativeSocket(url, protocols);
    ws.addEventListener('open', function () { mark.open = at(); });
    ws.addEventListener('message', function () { if (mark.ready === null) mark.ready = at(); });
    var send = ws.send;
    ws.send = function (data) {
      if (mark.firstAppend === null && typeof data === 'string' && data.indexOf('input_audio_buffer.append') >= 0) mark.firstAppend = at();
      return send.apply(ws, arguments);
    };
    ws.addEventListener('message', function (ev) {
      if (typeof ev.data === 'string' && ev.data.indexOf('"response.audio.delta"') >= 0) log.audioIn.push(performance.now());
    });
    return ws;
  };
  Socket.prototype = NativeSocket.prototype;
  ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED'].forEach(function (k) { Socket[k] = NativeSocket[k]; });
  window.WebSocket = Socket;
  log.scheduled = [];
  // Where the release's time goes: the recorder's stop event, each decoding and each offline rendering, as
  // absolute times on the page's clock.
  log.stops = [];
  log.decodes = [];
  log.renders = [];
  var stopRecorder = MediaRecorder.prototype.stop;
  MediaRecorder.prototype.stop = function () {
    this.addEventListener('stop', function () { log.stops.push(at()); }, { once: true });
    return stopRecorder.apply(this, arguments);
  };
  var Base = window.BaseAudioContext || window.AudioContext;
  var decode = Base.prototype.decodeAudioData;
  Base.prototype.decodeAudioData = function () {
    var span = { start: at(), end: null };
    log.decodes.push(span);
    var p = decode.apply(this, arguments);
    p.then(function () { span.end = at(); }, function () {});
    return p;
  };
  var render = OfflineAudioContext.prototype.startRendering;
  OfflineAudioContext.prototype.startRendering = function () {
    var span = { start: at(), end: null };
    log.renders.push(span);
    var p = render.apply(this, arguments);
    p.then(function () { span.end = at(); }, function () {});
    return p;
  };
  var startSource = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (when) {
    if (!(this.context instanceof OfflineAudioContext)) {
      var now = performance.now();
      var ahead = typeof when === 'number' && when > this.context.currentTime ? (when - this.context.currentTime) * 1000 : 0;
      log.scheduled.push({ called: now, heard: now + ahead });
    }
    return startSource.apply(this, arguments);
  };
  var play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    log.starts.push(performance.now());
    return play.apply(this, arguments);
  };`;

// ---- one turn -------------------------------------------------------------------------------------

async function holdTalk(run, ms) {
  const found = await wd(run.base, 'POST', `/session/${run.sid}/element`, {
    using: 'css selector',
    value: '[data-testid="talk-button"]',
  });
  const actions = [
    { type: 'pointerMove', origin: { [ELEMENT]: found[ELEMENT] }, x: 0, y: 0 },
    { type: 'pointerDown', button: 0 },
    { type: 'pause', duration: ms },
    { type: 'pointerUp', button: 0 },
  ];
  await wd(
    run.base,
    'POST',
    `/session/${run.sid}/actions`,
    { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] },
    ms + 10000,
  );
  await wd(run.base, 'DELETE', `/session/${run.sid}/actions`);
}

async function until(what, probe, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what}: timed out`);
    await sleep(50);
  }
}

/**
 * One voice turn whose answer is `deltas`. WebKit's recorder now and then closes a recording without a single
 * audio frame; the page then asks to record again, and so does this.
 */
async function oneTurn(run, cloud, deltas) {
  const exec = (script) => wd(run.base, 'POST', `/session/${run.sid}/execute/sync`, { script, args: [] });
  const requests = async () => (await fetch(`${cloud}/__control/requests`)).json();
  await fetch(`${cloud}/__control/state`, {
    method: 'POST',
    // The chain alone: the realtime socket answers these turns with an error frame at once.
    body: JSON.stringify({
      tutor: { streamDeltas: deltas, streamPauseMs: run.pauseMs, ttsDelayMs: 0 },
      realtime: { errorFrame: 'bench: the chain only' },
    }),
  });
  await exec('window.__qzVoiceBench.answers = []; window.__qzVoiceBench.starts = [];');
  const before = (await requests()).length;
  for (let attempt = 0; ; attempt++) {
    const asked = (await requests()).filter((r) => r.path === ASR).length;
    await holdTalk(run, 1000);
    const outcome = await until('the recording', async () => {
      if ((await requests()).filter((r) => r.path === ASR).length > asked) return 'sent';
      if (await exec(`return document.body.textContent.includes(${JSON.stringify(RECORD_AGAIN)})`)) return 'again';
      return null;
    });
    if (outcome === 'sent') break;
    if (attempt === 2) throw new Error('three recordings in a row came out empty');
    await sleep(3500);
  }
  // The turn is over when every sentence was synthesised and played and the button is idle again.
  const sentences = deltas.join('').split(SENTENCE_ENDS).filter(Boolean).length;
  const seen = await until('the spoken answer', async () => {
    const log = (await requests()).slice(before);
    const page = await exec(
      `var b = window.__qzVoiceBench, l = document.querySelector('[data-testid="talk-label"]');
       return { answers: b.answers, starts: b.starts, label: l ? l.textContent : null };`,
    );
    const tts = log.filter((r) => r.path === TTS);
    return tts.length >= sentences && page.starts.length >= sentences && page.label === IDLE ? { log, page } : null;
  });
  const stream = seen.log.find((r) => r.path === STREAM);
  const firstTts = seen.log.find((r) => r.path === TTS);
  // The delta block after which the text first holds a whole sentence.
  let text = '';
  const completing = stream.sent.find((s) => {
    const m = /^event: delta\r?\ndata: (.*)$/m.exec(s.block);
    if (!m) return false;
    text += JSON.parse(m[1]).text;
    return SENTENCE_ENDS.test(text);
  });
  const answered = seen.page.answers[0];
  const started = seen.page.starts.find((t) => t >= answered);
  return {
    streamToTts: firstTts.t - completing.t,
    bytesToPlay: started - answered,
    firstText: JSON.parse(firstTts.body).text,
  };
}

/**
 * One realtime turn of a `holdMs` recording: the release of the talk button to the first audio piece on the
 * wire (the stand-in's record), and the first audio piece of the answer reaching the page to its first
 * sample being played (when the player calls start, and when the scheduled sound is heard).
 */
async function oneRealtimeTurn(run, cloud, holdMs) {
  const exec = (script) => wd(run.base, 'POST', `/session/${run.sid}/execute/sync`, { script, args: [] });
  const state = async () => (await fetch(`${cloud}/__control/state`)).json();
  // No reset: it would forget the pupil's token. The turn's records are the ones after these counts.
  await fetch(`${cloud}/__control/state`, {
    method: 'POST',
    body: JSON.stringify({ realtime: { pauseMs: run.pauseMs } }),
  });
  const connsBefore = (await state()).realtimeLog.connections.length;
  const requestsBefore = (await (await fetch(`${cloud}/__control/requests`)).json()).length;
  await exec(
    'var b = window.__qzVoiceBench; b.releases = []; b.audioIn = []; b.scheduled = []; b.stops = []; b.decodes = []; b.renders = []; b.socket = null;',
  );
  let conn = null;
  for (let attempt = 0; !conn; attempt++) {
    await holdTalk(run, holdMs);
    conn = await until('the realtime turn', async () => {
      const c = (await state()).realtimeLog.connections[connsBefore];
      if (c?.closed) return c;
      if (await exec(`return document.body.textContent.includes(${JSON.stringify(RECORD_AGAIN)})`)) return 'again';
      return null;
    });
    if (conn === 'again') {
      if (attempt === 2) throw new Error('three recordings in a row came out empty');
      conn = null;
      await sleep(3500);
    }
  }
  if (conn.closed.reason !== 'done')
    throw new Error(`the realtime turn did not finish: ${JSON.stringify(conn.closed)}`);
  const audioPieces = conn.frames.filter((f) => f.dir === 'out' && f.type === 'response.audio.delta').length;
  const page = await until('the played answer', async () => {
    const b = await exec(
      `var b = window.__qzVoiceBench, l = document.querySelector('[data-testid="talk-label"]');
       return { releases: b.releases, audioIn: b.audioIn, scheduled: b.scheduled, stops: b.stops, decodes: b.decodes,
         renders: b.renders, socket: b.socket, label: l ? l.textContent : null };`,
    );
    return b.scheduled.length >= audioPieces && b.label === IDLE ? b : null;
  });
  const release = page.releases.at(-1);
  const firstAppend = conn.frames.find((f) => f.dir === 'in' && f.type === 'input_audio_buffer.append');
  const requests = (await (await fetch(`${cloud}/__control/requests`)).json()).slice(requestsBefore);
  const upgrade = requests.find((r) => r.upgrade);
  const received = page.audioIn[0];
  const first = page.scheduled.find((x) => x.called >= received);
  // The turn's own recognition starts as soon as the recording is handed over (the board is empty): it marks
  // the end of the recorder's stop and WAV conversion, before the PCM conversion of the realtime turn.
  const recognition = requests.find((r) => r.path === ASR);
  const stopped = page.stops.at(-1);
  const decoded = page.decodes.at(-1);
  const rendered = page.renders.at(-1);
  const sock = page.socket;
  return {
    socketToOpen: sock?.open ? sock.open - sock.created : NaN,
    openToReady: sock?.ready && sock.open ? sock.ready - sock.open : NaN,
    readyToAppendSent: sock?.firstAppend && sock.ready ? sock.firstAppend - sock.ready : NaN,
    appendSentToArrival: sock?.firstAppend ? firstAppend.t - sock.firstAppend : NaN,
    releaseToStopped: stopped - release,
    stoppedToDecoded: decoded?.end ? decoded.end - stopped : NaN,
    decodedToRendered: rendered?.end && decoded?.end ? rendered.end - decoded.end : NaN,
    renderedToHandover: recognition && rendered?.end ? recognition.t - rendered.end : NaN,
    handoverToAppend: recognition ? firstAppend.t - recognition.t : NaN,
    releaseToHandover: recognition ? recognition.t - release : NaN,
    releaseToSocket: upgrade.t - release,
    releaseToAppend: firstAppend.t - release,
    audioToStart: first.called - received,
    audioToHeard: first.heard - received,
    pcmBytes: conn.audioBytes,
  };
}

// ---- the desktop program --------------------------------------------------------------------------

async function runDesk(opts) {
  if (!process.env.DISPLAY) throw new Error('no X display for the desktop program: run it under xvfb-run');
  const cloudUrl = `http://127.0.0.1:${opts.cloudPort}`;
  const cloud = await startStandIn(opts.cloudPort, opts.web);
  let lesson;
  try {
    await fetch(`${cloudUrl}/__control/reset`, { method: 'POST' });
    // A copy of the program with a data folder of its own: it starts signed out, with no speech cached.
    lesson = await openDeskLesson(opts.exe, {
      prefix: 'qz-voice-desk-',
      env: { GST_PLUGIN_FEATURE_RANK: NO_AUDIO_SINK },
    });
    const { base, sid } = lesson;
    const run = { base, sid, pauseMs: opts.pauseMs };
    await waitForPage(
      run,
      'the idle talk button',
      `var l = document.querySelector('[data-testid="talk-label"]'); return !!l && l.textContent === '${IDLE}';`,
    );
    await wd(base, 'POST', `/session/${sid}/execute/sync`, { script: WATCH, args: [] });
    const rows = [];
    // One warm-up turn, then the measured ones. Every answer is new, so no sentence comes from the speech cache.
    for (let i = 0; i <= opts.turns; i++) {
      const deltas = ['我们先看', `看第${i + 1}题。你`, `觉得第${i + 1}步`, '应该做什么？'];
      let row;
      try {
        row = await oneTurn(run, cloudUrl, deltas);
      } catch (e) {
        // A turn that never comes back (once: an empty recording whose decoding never settled) ends the run;
        // the turns measured so far still count.
        process.stderr.write(`desk turn ${i || 'warm-up'} failed, stopping here: ${e.message.split('\n')[0]}\n`);
        rows.failure = `turn ${i} failed: ${e.message.split('\n')[0]}`;
        break;
      }
      if (i > 0) rows.push(row);
      process.stderr.write(
        `desk turn ${i || 'warm-up'}: stream→tts ${row.streamToTts.toFixed(1)} ms, bytes→play ${row.bytesToPlay.toFixed(1)} ms (${row.firstText})\n`,
      );
      await sleep(500);
    }
    // The same number of realtime turns, each of a 5 s recording.
    const realtimeRows = [];
    rows.realtime = realtimeRows;
    for (let i = 0; i <= opts.turns; i++) {
      let row;
      try {
        row = await oneRealtimeTurn(run, cloudUrl, opts.holdMs);
      } catch (e) {
        process.stderr.write(`realtime turn ${i || 'warm-up'} failed, stopping here: ${e.message.split('\n')[0]}\n`);
        realtimeRows.failure = `turn ${i} failed: ${e.message.split('\n')[0]}`;
        break;
      }
      if (i > 0) realtimeRows.push(row);
      process.stderr.write(
        `realtime turn ${i || 'warm-up'}: release→socket ${row.releaseToSocket.toFixed(1)} ms, release→append ${row.releaseToAppend.toFixed(1)} ms, ` +
          `audio→start ${row.audioToStart.toFixed(1)} ms, audio→heard ${row.audioToHeard.toFixed(1)} ms (${row.pcmBytes} PCM bytes)\n`,
      );
      await sleep(500);
    }
    return rows;
  } catch (e) {
    if (lesson) e.message += `\n${lesson.output()}`;
    throw e;
  } finally {
    await lesson?.close();
    await stopProcess(cloud);
  }
}

const fmt = (x) => (Number.isFinite(x) ? x.toFixed(1) : 'n/a').padStart(7);

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const rows = await runDesk(opts);
  console.log(
    `\nvoice turn, client overhead of the first sentence: ${rows.length} turns in the desktop window against the` +
      ` stand-in (stream pause ${opts.pauseMs} ms, synthesis at once); ms; ${os.cpus().length} CPUs,` +
      ` load average ${os.loadavg()[0].toFixed(1)}`,
  );
  if (rows.failure) console.log(`  (incomplete: ${rows.failure})`);
  console.log('  goal: each median under 50 ms');
  console.log('  figure                                          median     p90     min     max');
  const table = (list, figures) => {
    for (const [name, key] of figures) {
      const xs = list.map((r) => r[key]);
      console.log(
        `  ${name.padEnd(46)} ${fmt(quantile(xs, 0.5))} ${fmt(quantile(xs, 0.9))} ${fmt(Math.min(...xs))} ${fmt(Math.max(...xs))}`,
      );
    }
  };
  table(rows, [
    ['chain: last byte of sentence 1 → first tts req', 'streamToTts'],
    ['chain: first tts answer → playback start', 'bytesToPlay'],
  ]);
  const rt = rows.realtime ?? [];
  console.log(
    `\nrealtime turn, client share: ${rt.length} turns of a ${opts.holdMs / 1000} s recording (24 kHz PCM16 in Base64` +
      ` pieces, stand-in pause ${opts.pauseMs} ms); ms`,
  );
  if (rt.failure) console.log(`  (incomplete: ${rt.failure})`);
  console.log('  goal: release → first append and audio → first sample each under 30 ms');
  console.log('  figure                                          median     p90     min     max');
  table(rt, [
    ['release → recording handed over (recognition)', 'releaseToHandover'],
    ['  of it: release → recorder stop event', 'releaseToStopped'],
    ['  of it: stop event → recording decoded', 'stoppedToDecoded'],
    ['  of it: decoded → 16 kHz rendered', 'decodedToRendered'],
    ['  of it: rendered → WAV at recognition', 'renderedToHandover'],
    ['recording handed over → first append on wire', 'handoverToAppend'],
    ['  socket created → open (handshake)', 'socketToOpen'],
    ['  open → first frame (ready)', 'openToReady'],
    ['  ready → first append sent by the page', 'readyToAppendSent'],
    ['  first append sent → at the stand-in', 'appendSentToArrival'],
    ['release of the button → socket opened', 'releaseToSocket'],
    ['release of the button → first append on wire', 'releaseToAppend'],
    ['first audio delta in page → player start()', 'audioToStart'],
    ['first audio delta in page → first sample heard', 'audioToHeard'],
  ]);
  console.log('  (the player schedules each piece that meets silence 30 ms ahead, so the last row includes that lead)');
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
