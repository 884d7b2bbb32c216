// The device check before a lesson: what the page context, the screen, the storage and, for recorded lessons, the
// camera, microphone and recorder allow. Nothing is recorded or kept; the camera and microphone are held only
// between the stream request and its stop.
import { isDesktopShell } from '../core/bridge';

export type DeviceCheckStatus = 'pass' | 'warning' | 'blocked' | 'skipped';

export interface DeviceCheckItem {
  id: string;
  label: string;
  status: DeviceCheckStatus;
  detail: string;
  required?: boolean;
}

export interface DeviceCheckReport {
  checks: DeviceCheckItem[];
  canEnter: boolean;
  selectedVideoMime: string | null;
  capturedResolution: string | null;
}

/** Room for 45 minutes of lesson video. */
export const MIN_AVAILABLE_BYTES = 800 * 1024 * 1024;

export const VIDEO_MIME_PREFERENCE = [
  'video/webm;codecs=vp8,opus',
  'video/webm;codecs=vp9,opus',
  'video/webm',
  'video/mp4;codecs=avc1,mp4a',
  'video/mp4',
];

export const DEVICE_CHECK_CACHE_KEY = 'qz_device_capability_check_v1';

const GIB = 1024 * 1024 * 1024;
const MIB = 1024 * 1024;

export function formatStorageSize(bytes?: number | null): string {
  if (bytes === undefined || bytes === null || !(bytes > 0)) return '未知';
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  return `${Math.round(bytes / MIB)} MB`;
}

export function mediaErrorText(error: unknown): string {
  const name = error instanceof DOMException ? error.name : '';
  switch (name) {
    case 'NotAllowedError':
    case 'SecurityError':
      return '权限被拒绝。请在浏览器地址栏或系统设置中允许摄像头和麦克风后重新检查。';
    case 'NotFoundError':
      return '未找到可用的摄像头或麦克风。请连接设备后重新检查。';
    case 'NotReadableError':
      return '摄像头或麦克风正在被其他应用占用。请关闭其他应用后重新检查。';
    default:
      return '暂时无法打开媒体设备。请确认浏览器权限、设备连接和网络环境后重新检查。';
  }
}

export function pickVideoMime(isSupported: (mime: string) => boolean): string | null {
  return VIDEO_MIME_PREFERENCE.find((mime) => isSupported(mime)) ?? null;
}

function matches(query: string): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
}

export function isStandaloneDisplay(): boolean {
  return matches('(display-mode: standalone)') || (navigator as { standalone?: boolean }).standalone === true;
}

function item(id: string, label: string, status: DeviceCheckStatus, detail: string, required = false): DeviceCheckItem {
  return { id, label, status, detail, required };
}

async function storageItem(minAvailableBytes: number): Promise<DeviceCheckItem> {
  const label = '本地可用空间';
  if (typeof navigator.storage?.estimate !== 'function') {
    return item('storage', label, 'warning', '当前浏览器不提供可用空间估算。');
  }
  // A failing estimate is not handled here: it ends the run without a report.
  const estimate = await navigator.storage.estimate();
  const free = Math.max(0, (estimate.quota ?? 0) - (estimate.usage ?? 0));
  if (free >= minAvailableBytes) {
    return item('storage', label, 'pass', `检测到约 ${formatStorageSize(free)} 可用空间。`);
  }
  return item(
    'storage',
    label,
    'warning',
    `检测到约 ${formatStorageSize(free)} 可用空间；45 分钟录像建议至少预留 ${formatStorageSize(minAvailableBytes)}。`,
  );
}

export async function inspectDeviceCapability({
  requiresRecording,
  minAvailableBytes = MIN_AVAILABLE_BYTES,
}: {
  requiresRecording: boolean;
  minAvailableBytes?: number;
}): Promise<DeviceCheckReport> {
  const secure = window.isSecureContext === true;
  const online = navigator.onLine !== false;
  const checks: DeviceCheckItem[] = [
    item(
      'secure-context',
      '安全连接',
      secure ? 'pass' : requiresRecording ? 'blocked' : 'warning',
      secure ? '当前页面处于安全上下文，可请求媒体权限。' : '摄像头和麦克风只能在 HTTPS 或本机安全上下文中使用。',
      requiresRecording,
    ),
    item(
      'network',
      '网络状态',
      online ? 'pass' : 'warning',
      online ? '当前浏览器已联网。' : '当前离线；本阶段尚不提供媒体离线续传。',
    ),
    matches('(orientation: landscape)')
      ? item('orientation', '屏幕方向', 'pass', '当前为横屏，适合课堂白板布局。')
      : item('orientation', '屏幕方向', 'warning', '建议切换横屏后进入课堂。'),
    isStandaloneDisplay()
      ? item('pwa-installation', '应用安装状态', 'pass', '当前以已安装应用方式运行。')
      : item('pwa-installation', '应用安装状态', 'warning', '可将本页添加到主屏幕，以独立应用方式打开。'),
    await storageItem(minAvailableBytes),
  ];

  let selectedVideoMime: string | null = null;
  let capturedResolution: string | null = null;
  if (!requiresRecording) {
    for (const [id, label] of [
      ['camera', '摄像头'],
      ['microphone', '麦克风'],
      ['media-recorder', '录像编码'],
    ]) {
      checks.push(item(id, label, 'skipped', '本课程不要求录像。'));
    }
  } else {
    checks.push(...(await mediaItems((resolution) => (capturedResolution = resolution))));
    const recorder = typeof MediaRecorder === 'undefined' ? null : MediaRecorder;
    selectedVideoMime = recorder ? pickVideoMime((mime) => recorder.isTypeSupported(mime)) : null;
    checks.push(
      selectedVideoMime
        ? item('media-recorder', '录像编码', 'pass', `浏览器支持 ${selectedVideoMime}。`, true)
        : item('media-recorder', '录像编码', 'blocked', '当前浏览器不支持可用的课堂录像格式。', true),
    );
  }
  return {
    checks,
    canEnter: !checks.some((c) => c.required && c.status === 'blocked'),
    selectedVideoMime,
    capturedResolution,
  };
}

async function mediaItems(setResolution: (resolution: string) => void): Promise<DeviceCheckItem[]> {
  const camera = (status: DeviceCheckStatus, detail: string) => item('camera', '摄像头', status, detail, true);
  const microphone = (status: DeviceCheckStatus, detail: string) => item('microphone', '麦克风', status, detail, true);
  if (!window.isSecureContext || typeof navigator.mediaDevices?.getUserMedia !== 'function') {
    return [camera('blocked', '当前浏览器无法请求摄像头。'), microphone('blocked', '当前浏览器无法请求麦克风。')];
  }
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      video: { width: { ideal: 1280 }, height: { ideal: 720 }, facingMode: 'user' },
      audio: { echoCancellation: true, noiseSuppression: true },
    });
  } catch (err) {
    const text = mediaErrorText(err);
    return [camera('blocked', text), microphone('blocked', text)];
  }
  try {
    const video = stream.getVideoTracks()[0];
    const audio = stream.getAudioTracks()[0];
    const settings = video?.getSettings?.() ?? {};
    const resolution = settings.width && settings.height ? `${settings.width} x ${settings.height}` : null;
    if (resolution) setResolution(resolution);
    return [
      video
        ? camera('pass', `可用${resolution ? `，当前分辨率 ${resolution}` : ''}。`)
        : camera('blocked', '未获得视频轨道。'),
      audio ? microphone('pass', '可用。') : microphone('blocked', '未获得音频轨道。'),
    ];
  } finally {
    for (const track of stream.getTracks()) track.stop();
  }
}

interface CachedCheck {
  requiresRecording: boolean;
  report: DeviceCheckReport;
  checkedAt: string;
}

/** The desktop form's stored report for the same kind of lesson; the browser form never reads local storage. */
export function readDeviceCheckCache(requiresRecording: boolean): DeviceCheckReport | null {
  if (!isDesktopShell()) return null;
  try {
    const text = window.localStorage.getItem(DEVICE_CHECK_CACHE_KEY);
    if (!text) return null;
    const cached = JSON.parse(text) as Partial<CachedCheck> | null;
    if (!cached || cached.requiresRecording !== requiresRecording || !cached.report) return null;
    return cached.report;
  } catch {
    return null;
  }
}

export function writeDeviceCheckCache(requiresRecording: boolean, report: DeviceCheckReport): void {
  if (!isDesktopShell()) return;
  const record: CachedCheck = { requiresRecording, report, checkedAt: new Date().toISOString() };
  try {
    window.localStorage.setItem(DEVICE_CHECK_CACHE_KEY, JSON.stringify(record));
  } catch {
    // Storage refused: the next visit simply checks again.
  }
}
