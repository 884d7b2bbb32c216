import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import {
  ArrowLeft,
  Camera,
  CircleAlert,
  CircleCheck,
  CircleX,
  HardDrive,
  LoaderCircle,
  Mic,
  MonitorSmartphone,
  RotateCcw,
  ShieldCheck,
  Video,
  Wifi,
  type LucideIcon,
} from 'lucide-react';
import { useAppStore } from '../core/useAppStore';
import { Mascot } from '../tutor/Mascot';
import {
  inspectDeviceCapability,
  readDeviceCheckCache,
  writeDeviceCheckCache,
  type DeviceCheckItem,
  type DeviceCheckReport,
  type DeviceCheckStatus,
} from './device-capability';

const ROW_ICONS: Record<string, LucideIcon> = {
  'secure-context': ShieldCheck,
  network: Wifi,
  orientation: MonitorSmartphone,
  'pwa-installation': MonitorSmartphone,
  storage: HardDrive,
  camera: Camera,
  microphone: Mic,
  'media-recorder': Video,
};

export const STATUS_BADGES: Record<DeviceCheckStatus, { text: string; className: string; icon: LucideIcon }> = {
  pass: { text: '通过', className: 'bg-mint-50 text-mint-500', icon: CircleCheck },
  warning: { text: '注意', className: 'bg-sun-400/20 text-sun-600', icon: CircleAlert },
  blocked: { text: '需处理', className: 'bg-coral-50 text-coral-600', icon: CircleX },
  skipped: { text: '不需要', className: 'bg-ink-700/10 text-ink-700/60', icon: CircleCheck },
};

export function DeviceCheckRow({ item }: { item: DeviceCheckItem }) {
  const Icon = ROW_ICONS[item.id] ?? CircleAlert;
  const badge = STATUS_BADGES[item.status];
  const BadgeIcon = badge.icon;
  return (
    <li className="flex items-start gap-3 py-3" data-testid={`check-${item.id}`} data-status={item.status}>
      <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-xl bg-brand-50 text-brand-600">
        <Icon size={17} />
      </div>
      <div className="min-w-0 flex-1">
        <div className="text-sm">
          <span className="font-bold">{item.label}</span>
          {item.required && <span className="ml-2 text-xs text-ink-700/50">录像必需</span>}
        </div>
        <div className="mt-0.5 text-xs text-ink-700/80">{item.detail}</div>
      </div>
      <span className={`flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-xs ${badge.className}`}>
        <BadgeIcon size={13} />
        {badge.text}
      </span>
    </li>
  );
}

export function Preflight() {
  const navigate = useNavigate();
  const { courseId } = useParams();
  const course = useAppStore((s) => s.todayCourses.find((c) => c.course_id === courseId));
  // A course that is not known here is taken to be recorded: the stricter check.
  const requiresRecording = course?.record_enabled !== false;
  const [report, setReport] = useState<DeviceCheckReport | null>(null);
  const [checking, setChecking] = useState(false);

  // The run whose outcome the page still wants. Leaving the page or turning to another course while a check runs
  // moves it on, so that run's outcome is dropped instead of carrying the pupil into a classroom after all.
  const wantedRun = useRef(0);

  const run = useCallback(async () => {
    const id = ++wantedRun.current;
    setChecking(true);
    setReport(null);
    try {
      const next = await inspectDeviceCapability({ requiresRecording });
      if (wantedRun.current !== id) return;
      writeDeviceCheckCache(requiresRecording, next);
      setReport(next);
      if (courseId && next.canEnter) navigate(`/classroom/${courseId}`, { replace: true });
    } catch (err) {
      if (wantedRun.current !== id) return;
      // A check that could not finish leaves no report; the pupil may start it again.
      console.warn('Device check failed', err);
    } finally {
      if (wantedRun.current === id) setChecking(false);
    }
  }, [courseId, requiresRecording, navigate]);

  useEffect(() => {
    const dropRunningCheck = () => {
      wantedRun.current += 1;
      setChecking(false);
    };
    if (!courseId) return dropRunningCheck;
    const cached = readDeviceCheckCache(requiresRecording);
    if (cached?.canEnter) {
      // eslint-disable-next-line react-hooks/set-state-in-effect -- the cached report is shown while the page leaves
      setReport(cached);
      navigate(`/classroom/${courseId}`, { replace: true });
      return dropRunningCheck;
    }
    void run();
    return dropRunningCheck;
    // Only a change of course or of the kind of lesson starts a new run, not a new `run` closure.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [courseId, requiresRecording]);

  const blocked = report?.checks.filter((c) => c.status === 'blocked').length ?? 0;
  return (
    <main className="flex-1 overflow-y-auto px-4 py-6">
      <div className="mx-auto flex max-w-3xl flex-col gap-4">
        <header className="flex items-center justify-between">
          <button
            type="button"
            className="flex items-center gap-1 rounded-xl px-3 py-2 text-sm text-ink-800"
            onClick={() => navigate(-1)}
          >
            <ArrowLeft size={17} />
            返回
          </button>
          <div className="flex items-center gap-3">
            <div className="text-right">
              <div className="text-xs text-ink-700/60">课前准备</div>
              <h1 className="text-lg font-bold text-ink-900">设备检查</h1>
            </div>
            <Mascot persona="小穗" size={40} />
          </div>
        </header>

        <section className="glass rounded-3xl p-5">
          <div className="text-xs text-ink-700/60">{requiresRecording ? '录像课堂' : '非录像课堂'}</div>
          <h2 className="mt-1 text-base font-bold text-ink-900">{course?.chapter ?? '平板设备检查'}</h2>
          <p className="mt-2 text-sm text-ink-700">
            开始检查后才会临时请求摄像头和麦克风权限。检测不会录制、保存或上传任何媒体内容。
          </p>
          {!report && !checking && (
            <button
              type="button"
              data-testid="start-check"
              className="mt-4 flex items-center gap-2 rounded-xl bg-brand-500 px-4 py-2 text-sm text-white"
              onClick={() => void run()}
            >
              <ShieldCheck size={17} />
              开始检查
            </button>
          )}
          {checking && (
            <div data-testid="checking" className="mt-4 flex items-center gap-2 text-sm text-ink-700">
              <LoaderCircle size={17} className="animate-spin" />
              正在检查设备与浏览器能力…
            </div>
          )}
        </section>

        {report && (
          <section className="glass rounded-3xl p-5" data-testid="check-result">
            <div className="flex items-start justify-between gap-3">
              <div>
                <h2 className="text-base font-bold text-ink-900">检查结果</h2>
                <p className="mt-1 text-sm text-ink-700" data-testid="check-summary">
                  {report.canEnter ? '基础条件已满足；注意项不会伪装成已解决。' : `发现 ${blocked} 个需要处理的项目。`}
                </p>
              </div>
              <span
                className={`shrink-0 rounded-full px-3 py-1 text-xs ${report.canEnter ? 'bg-mint-50 text-mint-500' : 'bg-coral-50 text-coral-600'}`}
              >
                {report.canEnter ? '可以继续' : '暂不能进入'}
              </span>
            </div>
            <ul className="mt-3 divide-y divide-ink-700/10">
              {report.checks.map((c) => (
                <DeviceCheckRow key={c.id} item={c} />
              ))}
            </ul>
            <div className="mt-4 flex gap-3">
              <button
                type="button"
                data-testid="retry-check"
                disabled={checking}
                className="flex items-center gap-2 rounded-xl bg-white/70 px-4 py-2 text-sm text-ink-800 disabled:opacity-50"
                onClick={() => void run()}
              >
                <RotateCcw size={17} />
                重新检查
              </button>
              {report.canEnter && courseId && (
                <button
                  type="button"
                  data-testid="enter-classroom"
                  className="flex items-center gap-2 rounded-xl bg-brand-500 px-4 py-2 text-sm text-white"
                  onClick={() => navigate(`/classroom/${courseId}`)}
                >
                  <CircleCheck size={17} />
                  进入课堂白板
                </button>
              )}
            </div>
          </section>
        )}
      </div>
    </main>
  );
}
