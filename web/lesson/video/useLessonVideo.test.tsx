// The page's hold on the browser recording when it is hidden, left or reloaded for a new version: the recorder
// is asked for its data, and a reload the app starts itself waits until that data is stored.
import { act } from 'react';
import { expect, it } from 'vitest';
import { mountEachTest } from '../../test/mount';
import { saveBeforeReload } from '../autosave/environment';
import type { ClassroomLesson } from '../classroom-frame/lesson-context';
import { useLessonVideo } from './useLessonVideo';

const mount = mountEachTest();

function Page({ lesson }: { lesson: ClassroomLesson }) {
  useLessonVideo(lesson);
  return null;
}

/** A running recording whose flush stores its data after a database write's while. */
function recordingThatStoresSlowly() {
  const flushes: string[] = [];
  const handle = {
    pause: () => undefined,
    resume: () => undefined,
    stop: async () => new Blob(),
    flush: () =>
      new Promise<void>((resolve) =>
        setTimeout(() => {
          flushes.push('stored');
          resolve();
        }, 200),
      ),
  };
  const lesson = { media: { lessonRecorder: { current: handle } } } as unknown as ClassroomLesson;
  return { lesson, flushes };
}

it('a reload for a new version waits until the running recording has stored its data', async () => {
  const { lesson, flushes } = recordingThatStoresSlowly();
  act(() => mount.root.render(<Page lesson={lesson} />));
  await saveBeforeReload(3000);
  expect(flushes).toEqual(['stored']);
});

it('hiding the page asks the recorder for its data', async () => {
  const { lesson, flushes } = recordingThatStoresSlowly();
  act(() => mount.root.render(<Page lesson={lesson} />));
  Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
  Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
  await new Promise((r) => setTimeout(r, 300));
  expect(flushes).toEqual(['stored']);
});
