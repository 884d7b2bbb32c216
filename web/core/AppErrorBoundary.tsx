import { Component, type ErrorInfo, type ReactNode } from 'react';

interface Props {
  children?: ReactNode;
}

interface State {
  failed: boolean;
}

/**
 * Replaces the whole shell with one card after any rendering failure below it, a page module that
 * cannot be fetched included. Only a reload clears it: a half-rendered lesson is worse than none.
 */
export class AppErrorBoundary extends Component<Props, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.warn('Student runtime failed', error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="flex h-full items-center justify-center bg-sky-50 px-6 text-ink-800">
        <div className="max-w-md rounded-3xl border border-sky-100 bg-white p-6 shadow-xl">
          <div className="text-lg font-bold">学员端加载失败</div>
          <p className="mt-3 text-sm leading-7 text-ink-600">
            当前平板浏览器可能没有完整支持课堂页面需要的能力。请先刷新页面；如果仍然打不开，升级系统浏览器或 Chrome
            后再试。
          </p>
        </div>
      </div>
    );
  }
}
