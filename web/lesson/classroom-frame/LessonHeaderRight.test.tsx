// The header's camera and microphone switches act on the lesson's stream; without one they are not offered.
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { mountEachTest } from '../../test/mount';
import { LessonHeaderRight, type LessonHeaderRightProps } from './LessonHeaderRight';

const mount = mountEachTest();

function media(lessonStreamReady: boolean): LessonHeaderRightProps['media'] {
  return {
    lessonStreamReady,
    recordingActive: false,
    recordingDisabled: false,
    cameraOverlayHidden: false,
    setCameraOverlayHidden: vi.fn(),
    cameraOn: true,
    micOn: true,
    toggleCamera: vi.fn(),
    toggleMic: vi.fn(),
  };
}

describe('the camera and microphone switches', () => {
  it.each([
    [false, []],
    [true, ['关闭摄像头', '关闭麦克风']],
  ])('with a lesson stream %s: %j', (ready, titles) => {
    act(() =>
      mount.root.render(
        <LessonHeaderRight
          autosaveIcon={null}
          inClass
          lessonEnding={false}
          lessonStatusText=""
          onEndLesson={() => undefined}
          media={media(ready)}
        />,
      ),
    );
    const shown = [...mount.container.querySelectorAll('button')]
      .map((b) => b.title)
      .filter((t) => t.includes('摄像头') || t.includes('麦克风'));
    expect(shown).toEqual(titles);
    // The end button stays whatever the stream.
    expect(mount.container.textContent).toContain('结束');
  });
});

describe('the end button', () => {
  it.each([
    [true, false, true],
    [false, false, false],
    [false, true, true],
  ])('in class %s, with an unfinished end %s: shown %s', (inClass, endUnfinished, shown) => {
    act(() =>
      mount.root.render(
        <LessonHeaderRight
          autosaveIcon={null}
          inClass={inClass}
          endUnfinished={endUnfinished}
          lessonEnding={false}
          lessonStatusText=""
          onEndLesson={() => undefined}
          media={media(false)}
        />,
      ),
    );
    expect(mount.container.textContent?.includes('结束')).toBe(shown);
  });
});
