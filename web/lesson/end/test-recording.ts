// A recording for the desktop end-to-end tests. Test builds of the desktop program place an empty
// `__qzTestHooks` object on the window before the page starts; a product build and the browser form never do,
// and then nothing is offered. Through it a test hands the lesson a recorder whose recording is known bytes.
import type { RefObject } from 'react';
import type { StoppableRecorder } from './recording';

interface TestHooks {
  /** Gives the running lesson a recorder whose recording is `size` bytes of a fixed pattern. */
  plantLessonRecording?: (size: number, mime: string) => void;
}

/** Byte i of a planted recording; the tests compare the files and uploads against the same pattern. */
export const plantedByte = (i: number) => (i * 7 + 3) % 251;

function testHooks(): TestHooks | null {
  const hooks = (globalThis as { __qzTestHooks?: unknown }).__qzTestHooks;
  return typeof hooks === 'object' && hooks !== null ? (hooks as TestHooks) : null;
}

/** Offers the hook while the lesson is mounted; the returned function withdraws it. */
export function offerTestRecording(lessonRecorder: RefObject<unknown>): () => void {
  const hooks = testHooks();
  if (!hooks) return () => undefined;
  const plant = (size: number, mime: string) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = plantedByte(i);
    const blob = new Blob([bytes], { type: mime });
    const recorder: StoppableRecorder = { mime, stop: () => Promise.resolve(blob) };
    // The engine's own recorder, if one runs, is stopped as asked: the planted one takes its place.
    const replaced = lessonRecorder.current as Partial<StoppableRecorder> | null;
    if (replaced && typeof replaced.stop === 'function') void replaced.stop().catch(() => undefined);
    lessonRecorder.current = recorder;
  };
  hooks.plantLessonRecording = plant;
  return () => {
    if (hooks.plantLessonRecording === plant) delete hooks.plantLessonRecording;
  };
}
