import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fake-shell';
import {
  DEVICE_CHECK_CACHE_KEY,
  MIN_AVAILABLE_BYTES,
  formatStorageSize,
  inspectDeviceCapability,
  pickVideoMime,
  readDeviceCheckCache,
  writeDeviceCheckCache,
  type DeviceCheckReport,
} from './device-capability';

function setSecure(secure: boolean) {
  Object.defineProperty(window, 'isSecureContext', { value: secure, configurable: true });
}

function track(kind: string, settings: MediaTrackSettings = {}) {
  return { kind, stop: vi.fn(), getSettings: () => settings };
}

function fakeStream(tracks: ReturnType<typeof track>[]) {
  return {
    getTracks: () => tracks,
    getVideoTracks: () => tracks.filter((t) => t.kind === 'video'),
    getAudioTracks: () => tracks.filter((t) => t.kind === 'audio'),
  };
}

const getUserMedia = vi.fn();
const estimate = vi.fn();

beforeEach(() => {
  setSecure(true);
  getUserMedia.mockReset();
  estimate.mockReset().mockResolvedValue({ quota: 4 * 1024 ** 3, usage: 0 });
  Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
  Object.defineProperty(navigator, 'storage', { value: { estimate }, configurable: true });
  vi.stubGlobal('MediaRecorder', { isTypeSupported: (mime: string) => mime === 'video/webm;codecs=vp9,opus' });
  localStorage.clear();
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const status = (report: DeviceCheckReport) => Object.fromEntries(report.checks.map((c) => [c.id, c.status]));
const detail = (report: DeviceCheckReport, id: string) => report.checks.find((c) => c.id === id)?.detail;

describe('formatStorageSize', () => {
  it.each([
    [undefined, '未知'],
    [0, '未知'],
    [-5, '未知'],
    [MIN_AVAILABLE_BYTES, '800 MB'],
    [1024 ** 3 - 1, '1024 MB'],
    [1024 ** 3, '1.0 GB'],
    [1.5 * 1024 ** 3, '1.5 GB'],
  ])('%s bytes read %s', (bytes, text) => expect(formatStorageSize(bytes)).toBe(text));
});

describe('pickVideoMime', () => {
  it('takes the first supported type in order of preference, or none', () => {
    expect(pickVideoMime((m) => m === 'video/mp4')).toBe('video/mp4');
    expect(pickVideoMime((m) => m.startsWith('video/webm'))).toBe('video/webm;codecs=vp8,opus');
    expect(pickVideoMime(() => false)).toBeNull();
  });
});

describe('inspectDeviceCapability', () => {
  it('a lesson without recording asks for no device and may be entered even insecure and offline', async () => {
    setSecure(false);
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    const report = await inspectDeviceCapability({ requiresRecording: false });
    expect(getUserMedia).not.toHaveBeenCalled();
    expect(report.checks.map((c) => c.id)).toEqual([
      'secure-context',
      'network',
      'orientation',
      'pwa-installation',
      'storage',
      'camera',
      'microphone',
      'media-recorder',
    ]);
    expect(status(report)).toMatchObject({
      'secure-context': 'warning',
      network: 'warning',
      camera: 'skipped',
      microphone: 'skipped',
      'media-recorder': 'skipped',
    });
    expect(report).toMatchObject({ canEnter: true, selectedVideoMime: null, capturedResolution: null });
  });

  it('a recorded lesson: stream stopped at once, resolution and format reported', async () => {
    const tracks = [track('video', { width: 1280, height: 720 }), track('audio')];
    getUserMedia.mockResolvedValue(fakeStream(tracks));
    const report = await inspectDeviceCapability({ requiresRecording: true });
    expect(status(report)).toMatchObject({ camera: 'pass', microphone: 'pass', 'media-recorder': 'pass' });
    expect(detail(report, 'camera')).toBe('可用，当前分辨率 1280 x 720。');
    expect(report).toMatchObject({
      canEnter: true,
      capturedResolution: '1280 x 720',
      selectedVideoMime: 'video/webm;codecs=vp9,opus',
    });
    for (const t of tracks) expect(t.stop).toHaveBeenCalled();
  });

  it('a refused camera blocks camera and microphone with the permission text', async () => {
    getUserMedia.mockRejectedValue(new DOMException('no', 'NotAllowedError'));
    const report = await inspectDeviceCapability({ requiresRecording: true });
    const text = '权限被拒绝。请在浏览器地址栏或系统设置中允许摄像头和麦克风后重新检查。';
    expect([detail(report, 'camera'), detail(report, 'microphone')]).toEqual([text, text]);
    expect(report.checks.filter((c) => c.status === 'blocked')).toHaveLength(2);
    expect(report.canEnter).toBe(false);
  });

  it('an insecure page blocks a recorded lesson without asking for devices', async () => {
    setSecure(false);
    const report = await inspectDeviceCapability({ requiresRecording: true });
    expect(getUserMedia).not.toHaveBeenCalled();
    expect(status(report)).toMatchObject({ 'secure-context': 'blocked', camera: 'blocked', microphone: 'blocked' });
    expect(report.canEnter).toBe(false);
  });

  it('no media recorder blocks the recording format', async () => {
    vi.stubGlobal('MediaRecorder', undefined);
    getUserMedia.mockResolvedValue(fakeStream([track('video'), track('audio')]));
    const report = await inspectDeviceCapability({ requiresRecording: true });
    expect(status(report)['media-recorder']).toBe('blocked');
    expect(detail(report, 'camera')).toBe('可用。');
    expect(report).toMatchObject({ canEnter: false, selectedVideoMime: null, capturedResolution: null });
  });

  it.each([
    [{ quota: MIN_AVAILABLE_BYTES, usage: 0 }, 'pass', '检测到约 800 MB 可用空间。'],
    [{ quota: MIN_AVAILABLE_BYTES, usage: 1 }, 'warning', '检测到约 800 MB 可用空间；45 分钟录像建议至少预留 800 MB。'],
    [{ usage: 10 }, 'warning', '检测到约 未知 可用空间；45 分钟录像建议至少预留 800 MB。'],
  ])('storage %j is %s', async (answer, expected, text) => {
    estimate.mockResolvedValue(answer);
    const report = await inspectDeviceCapability({ requiresRecording: false });
    expect(status(report).storage).toBe(expected);
    expect(detail(report, 'storage')).toBe(text);
  });

  it('a failing storage estimate ends the run without a report', async () => {
    estimate.mockRejectedValue(new Error('quota manager down'));
    await expect(inspectDeviceCapability({ requiresRecording: false })).rejects.toThrow('quota manager down');
  });
});

describe('the cached report', () => {
  const passing: DeviceCheckReport = { checks: [], canEnter: true, selectedVideoMime: null, capturedResolution: null };

  it('the browser form neither writes nor reads local storage', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    const getItem = vi.spyOn(Storage.prototype, 'getItem');
    writeDeviceCheckCache(true, passing);
    expect(readDeviceCheckCache(true)).toBeNull();
    expect(setItem).not.toHaveBeenCalled();
    expect(getItem).not.toHaveBeenCalled();
  });

  it('the desktop form reads back only a record for the same kind of lesson', () => {
    installFakeShell();
    writeDeviceCheckCache(true, passing);
    const stored = JSON.parse(localStorage.getItem(DEVICE_CHECK_CACHE_KEY)!);
    expect(stored).toMatchObject({ requiresRecording: true, report: passing });
    expect(new Date(stored.checkedAt).toISOString()).toBe(stored.checkedAt);
    expect(readDeviceCheckCache(true)).toEqual(passing);
    expect(readDeviceCheckCache(false)).toBeNull();
  });

  it.each([
    ['not JSON', '{'],
    ['no report', JSON.stringify({ requiresRecording: true })],
    ['a string flag', JSON.stringify({ requiresRecording: 'true', report: {} })],
    ['null', 'null'],
  ])('a stored record that is %s is not used', (_name, text) => {
    installFakeShell();
    localStorage.setItem(DEVICE_CHECK_CACHE_KEY, text);
    expect(readDeviceCheckCache(true)).toBeNull();
  });

  it('storage that refuses access is ignored', () => {
    installFakeShell();
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => writeDeviceCheckCache(true, passing)).not.toThrow();
    expect(readDeviceCheckCache(true)).toBeNull();
  });
});
