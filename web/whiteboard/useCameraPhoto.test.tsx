import { act, createRef } from 'react';
import { afterEach, expect, it, vi } from 'vitest';
import { mountEachTest } from '../test/mount';
import { useCameraPhoto } from './useCameraPhoto';

const mount = mountEachTest();

afterEach(() => vi.unstubAllGlobals());

/** A camera whose stream arrives only when the test says so, with tracks that tell whether they were stopped. */
function slowCamera() {
  const stop = vi.fn();
  const stream = { getTracks: () => [{ stop }] } as unknown as MediaStream;
  let deliver!: () => void;
  const asked = new Promise<MediaStream>((resolve) => {
    deliver = () => resolve(stream);
  });
  vi.stubGlobal('navigator', { mediaDevices: { getUserMedia: () => asked } });
  return { stop, deliver };
}

type CameraApi = ReturnType<typeof useCameraPhoto>;

/** Renders a board that holds the camera hook; the hook's latest functions are read from `api()`. */
function renderBoard() {
  let api: CameraApi | null = null;
  function Board() {
    api = useCameraPhoto({
      videoRef: createRef<HTMLVideoElement>(),
      notice: () => undefined,
      update: () => undefined,
      openPanel: () => undefined,
      newId: (prefix) => prefix,
    });
    return null;
  }
  act(() => mount.root.render(<Board />));
  return () => api!;
}

it.each([
  ['the dialog is closed', (api: CameraApi) => api.closeCamera()],
  ['the board goes away', () => mount.root.render(null)],
])('a camera stream that arrives after %s is stopped at once', async (_, leave) => {
  const camera = slowCamera();
  const api = renderBoard();
  let opening!: Promise<void>;
  act(() => {
    opening = api().openCamera();
  });
  act(() => leave(api()));
  await act(async () => {
    camera.deliver();
    await opening;
  });
  expect(camera.stop).toHaveBeenCalledTimes(1);
});

it('a camera stream for the open dialog stays on until the dialog closes', async () => {
  const camera = slowCamera();
  const api = renderBoard();
  await act(async () => {
    const opening = api().openCamera();
    camera.deliver();
    await opening;
  });
  expect(camera.stop).not.toHaveBeenCalled();
  act(() => api().closeCamera());
  expect(camera.stop).toHaveBeenCalledTimes(1);
});
