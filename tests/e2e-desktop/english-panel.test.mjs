// The English side panel in the desktop window: with the lesson in class made an English one at the stand-in, one
// realtime voice turn lists the pupil's and the AI's English lines beside the board, each translated exactly once
// however often the lesson clock re-renders the page, and each replayable: the pupil's line in 小穗's voice, the
// AI's in the lesson persona's (小澄), as the speech requests at the stand-in show. In a window narrower than the
// wide layout the panel is a sheet that its button opens and closes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';

const IN_CLASS = 'course-1001';
const PUPIL_LINE = 'My name is Tom.';
const AI_LINE = 'Nice to meet you, Tom! How old are you?';
const TRANSLATE = '/api/student/ai/translate';
const TTS = '/api/student/tts/speak';
const NO_AUDIO_SINK = {
  GST_PLUGIN_FEATURE_RANK: 'pulsesink:NONE,jackaudiosink:NONE,oss4sink:NONE,openalsink:NONE,osssink:NONE,alsasink:NONE',
};

const app = useDesktopProgram('qz-desk-english-', { env: NO_AUDIO_SINK });
const { page } = app;

async function posted(path) {
  const log = await app.cloud.requests();
  return log.filter((r) => r.method === 'POST' && r.path === path).map((r) => JSON.parse(r.body));
}

const panelItems = () =>
  app.wd.execute(`return [...document.querySelectorAll('[data-testid="english-item"]')].map((item) => ({
    role: item.dataset.role,
    text: item.innerText,
    translation: item.querySelector('[data-testid="english-translation"]')?.textContent ?? null,
  }))`);

// Whether the panel takes up room on screen (the narrow layout hides the closed sheet).
const sheetShown = () =>
  app.wd.execute(`const panel = document.querySelector('[data-testid="english-panel"]');
    return !!panel && getComputedStyle(panel).display !== 'none' && panel.getBoundingClientRect().height > 0`);

// A tap at the middle of the button with this text: whether the open sheet's box reaches over that point, and
// whether the tap reaches the button, not whatever lies over it.
const tapAtButton = (text) =>
  app.wd.execute(
    `const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
     const box = button.getBoundingClientRect();
     const x = box.left + box.width / 2;
     const y = box.top + box.height / 2;
     const sheet = document.querySelector('[data-testid="english-panel"]').getBoundingClientRect();
     return {
       underSheet: x > sheet.left && x < sheet.right && y > sheet.top && y < sheet.bottom,
       onButton: button.contains(document.elementFromPoint(x, y)),
     }`,
    [text],
  );

test('an English lesson in the window: the panel lists, translates once and replays in the right voice', async (t) => {
  await app.cloud.state({
    courseSubjects: { [IN_CLASS]: '英语' },
    realtime: { transcript: PUPIL_LINE, reply: AI_LINE },
  });
  await app.launch();
  await page.signIn(PUPIL.account, PUPIL.password);
  await page.waitForHash('#/classroom');
  assert.ok(await page.lessonShown(), 'the lesson did not open');
  const placeholder = await eventually(() =>
    app.wd.execute(`return document.querySelector('[data-testid="english-panel"]')?.textContent ?? null`),
  );
  assert.match(placeholder ?? '', /英语课互动后，这里会显示学员和 AI 的英文文本。/);

  await t.test('in a narrower window the panel is a sheet that its button opens and closes', async () => {
    await app.wd.setWindowRect({ width: 1100, height: 760 });
    try {
      const narrow = await eventually(async () =>
        (await app.wd.execute('return window.innerWidth')) < 1280 ? 1 : null,
      );
      assert.ok(narrow, 'the window did not become narrower');
      assert.equal(await sheetShown(), false, 'the narrow layout shows the sheet before it is opened');

      await page.clickElement(await page.findButton('打开英语文本'));
      assert.ok(await eventually(sheetShown), 'the button did not open the sheet');
      // The open sheet reaches over the button's corner: the pupil's tap there must land on the button.
      const closer = await page.findButton('收起英语文本');
      const tap = await tapAtButton('收起英语文本');
      assert.equal(tap.underSheet, true, 'the open sheet does not reach over its button: the tap proves nothing');
      assert.equal(tap.onButton, true, 'the open sheet covers its own button');
      await page.clickElement(closer);
      assert.ok(await eventually(async () => !(await sheetShown())), 'the button did not close the sheet');
    } finally {
      // The rest of the lesson runs in the window's own size, whatever happened above.
      await app.wd.setWindowRect({ width: 1280, height: 800 });
    }
    const wide = await eventually(async () => ((await app.wd.execute('return window.innerWidth')) >= 1280 ? 1 : null));
    assert.ok(wide, 'the window did not take its width back');
    assert.ok(await eventually(sheetShown), 'the wide window does not show the panel');
  });

  await page.watchSounds();

  await t.test("one voice turn lists the pupil's and the AI's lines, each with its translation", async () => {
    let items = null;
    for (let attempt = 0; attempt < 3 && !items; attempt++) {
      await page.holdTalk(1000);
      items = await eventually(async () => ((await panelItems()).length >= 2 ? panelItems() : null), {
        attempts: 150,
      });
      // WebKit's recorder now and then closes an MP4 without audio; the page asks to record again.
      if (!items) await new Promise((r) => setTimeout(r, 3500));
    }
    assert.ok(items, 'the turn put no lines in the panel');
    const translated = await eventually(
      async () => {
        const now = await panelItems();
        return now.every((item) => item.translation) ? now : null;
      },
      { attempts: 150 },
    );
    assert.ok(translated, `not every line was translated: ${JSON.stringify(await panelItems())}`);
    assert.deepEqual(
      translated.map(({ role, translation }) => [role, translation]),
      [
        ['user', `译文：${PUPIL_LINE}`],
        ['assistant', `译文：${AI_LINE}`],
      ],
    );
    assert.match(translated[0].text, /^学员[\s\S]*My name is Tom\./);
    assert.match(translated[1].text, /^AI[\s\S]*Nice to meet you, Tom!/);
  });

  await t.test('several clock ticks later each line has had one translation request', async () => {
    await new Promise((r) => setTimeout(r, 4000));
    const texts = (await posted(TRANSLATE)).map((body) => body.text);
    assert.deepEqual(texts.toSorted(), [AI_LINE, PUPIL_LINE].toSorted());
  });

  await t.test("the pupil's line is spoken in 小穗's voice, the AI's in 小澄's, and a replay plays", async () => {
    const spoken = await eventually(async () => {
      const bodies = await posted(TTS);
      const pupil = bodies.filter((b) => b.text === PUPIL_LINE);
      const ai = bodies.filter((b) => b.text === AI_LINE);
      return pupil.length && ai.length ? { pupil, ai } : null;
    });
    assert.ok(spoken, 'the lines were not synthesised');
    assert.deepEqual([...new Set(spoken.pupil.map((b) => b.persona))], ['小穗']);
    assert.deepEqual([...new Set(spoken.ai.map((b) => b.persona))], ['小澄']);
    assert.notEqual(spoken.pupil[0].instruction, spoken.ai[0].instruction);
    for (const body of [...spoken.pupil, ...spoken.ai]) assert.equal(body.course_id, IN_CLASS);

    const before = await page.sounds();
    const requestsBefore = (await posted(TTS)).filter((b) => b.text === PUPIL_LINE).length;
    await app.wd.execute(
      `document.querySelector('[data-testid="english-item"][data-role="user"] button[aria-label="重播这句英语"]').click()`,
    );
    const played = await eventually(async () => {
      const s = await page.sounds();
      return s.started > before.started ? s : null;
    });
    assert.ok(played, 'the replay played nothing');
    // The replay came from the cache the panel filled: no new request, and none in another voice.
    const again = (await posted(TTS)).filter((b) => b.text === PUPIL_LINE);
    assert.equal(again.length, requestsBefore, 'the replay asked for the line again');
    assert.deepEqual([...new Set(again.map((b) => b.persona))], ['小穗']);
  });
});
