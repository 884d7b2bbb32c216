// What the client itself adds to a spoken answer, in the desktop program's window: the pupil holds the talk
// button (WebKit's mock microphone, held through real WebDriver pointer actions), the stand-in cloud recognises
// the question and streams the answer, and the first sentence is synthesised and played. Prints figures;
// nothing is asserted.
//
//   node bench/voice-cost.mjs --exe build-bench/learner-desk --web build-bench/web --cloud-port 18787
//                             [--turns 10] [--pause-ms 40]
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
// (ttsDelayMs 0) and the stream pauses --pause-ms after each block, as the stand-in does by default.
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
  const opts = { turns: 10, pauseMs: 40, cloudPort: 18787 };
  for (let i = 0; i < argv.length; i++) {
    const next = () => argv[++i];
    if (argv[i] === '--exe') opts.exe = path.resolve(next());
    else if (argv[i] === '--web') opts.web = path.resolve(next());
    else if (argv[i] === '--cloud-port') opts.cloudPort = Number(next());
    else if (argv[i] === '--turns') opts.turns = Number(next());
    else if (argv[i] === '--pause-ms') opts.pauseMs = Number(next());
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
    body: JSON.stringify({ tutor: { streamDeltas: deltas, streamPauseMs: run.pauseMs, ttsDelayMs: 0 } }),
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
  for (const [name, key] of [
    ['last byte of sentence 1 → first tts request', 'streamToTts'],
    ['first tts answer in the page → playback start', 'bytesToPlay'],
  ]) {
    const xs = rows.map((r) => r[key]);
    console.log(
      `  ${name.padEnd(46)} ${fmt(quantile(xs, 0.5))} ${fmt(quantile(xs, 0.9))} ${fmt(Math.min(...xs))} ${fmt(Math.max(...xs))}`,
    );
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
