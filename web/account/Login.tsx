import { useState, type KeyboardEvent } from 'react';
import { useNavigate } from 'react-router';
import { LogIn } from 'lucide-react';
import { loginStudent, signInLostText } from './api';
import { viewComposites } from '../core/bridge';
import { useAppStore } from '../core/useAppStore';
import { useSteppedFloat } from './stepped-float';

export const EMPTY_CREDENTIALS = '请输入学员账号和密码';

/** The text the pupil sees for a failed sign-in: a desktop failure is already text, a browser error shows its kind. */
export function failureText(err: unknown): string {
  return String(err);
}

/** Where the window does not composite the float is moved by timers, and under reduced motion not at all. */
function floatsInSteps(): boolean {
  if (viewComposites()) return false;
  return !(typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
}

export function Login() {
  const navigate = useNavigate();
  const [stepped] = useState(floatsInSteps);
  const floatOffset = useSteppedFloat(stepped);
  const setStudent = useAppStore((s) => s.setStudent);
  const [account, setAccount] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState(signInLostText);

  async function submit() {
    setMessage('');
    const name = account.trim();
    const pin = password.trim();
    if (!name || !pin) {
      setMessage(EMPTY_CREDENTIALS);
      return;
    }
    setBusy(true);
    try {
      const student = await loginStudent(name, pin);
      setStudent(student);
      navigate('/classroom');
    } catch (err) {
      setMessage(failureText(err));
    } finally {
      setBusy(false);
    }
  }

  // Enter submits even while a sign-in is in flight; only the button waits for it.
  function onKeyDown(e: KeyboardEvent<HTMLInputElement>) {
    if (e.key === 'Enter') void submit();
  }

  const field =
    'mt-1.5 w-full rounded-xl border border-brand-100 bg-white/90 px-4 py-3 text-base outline-none focus:border-brand-400';

  return (
    <div className="student-login-page flex h-full items-center justify-center overflow-y-auto px-6 py-10">
      <div className="flex w-full max-w-md flex-col items-center">
        <div
          className="animate-float-soft mb-5 overflow-hidden rounded-3xl bg-white/10 p-2 shadow-lg"
          style={stepped ? { transform: `translateY(${floatOffset}px)` } : undefined}
        >
          <img src="/brand/corvane-mark.png" alt="澄穗" width={96} height={96} className="h-24 w-24 rounded-2xl" />
        </div>
        <h1 className="text-3xl font-extrabold text-white">澄穗 学员端</h1>
        <p className="mt-2 text-sm text-brand-200">讲给 AI 学伴听，把知识讲清楚</p>
        <div className="glass mt-8 w-full rounded-3xl p-6">
          <label className="block text-sm font-semibold text-ink-700">
            学员账号
            <input
              className={field}
              type="text"
              name="account"
              autoComplete="username"
              placeholder="手机号"
              value={account}
              onChange={(e) => setAccount(e.target.value)}
              onKeyDown={onKeyDown}
            />
          </label>
          <label className="mt-4 block text-sm font-semibold text-ink-700">
            密码
            <input
              className={field}
              type="password"
              name="password"
              autoComplete="current-password"
              placeholder="请输入密码"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              onKeyDown={onKeyDown}
            />
          </label>
          {message ? (
            <p className="mt-3 text-sm text-coral-600" role="alert">
              {message}
            </p>
          ) : null}
          <button
            type="button"
            disabled={busy}
            onClick={() => void submit()}
            className="mt-5 flex w-full items-center justify-center gap-2 rounded-xl bg-gradient-to-r from-brand-400 to-brand-600 px-4 py-3 text-base font-bold text-white shadow-md transition hover:from-brand-300 hover:to-brand-500 disabled:cursor-not-allowed disabled:opacity-60"
          >
            <LogIn size={18} aria-hidden />
            {busy ? '登录中…' : '进入课堂'}
          </button>
        </div>
      </div>
    </div>
  );
}
