import { lazy, Suspense } from 'react';
import { Navigate, Route, Routes, useLocation } from 'react-router';
import { useAppStore } from '../core/useAppStore';
import { gateDecision } from './gate';
import { MUTED_CENTER, PageLoadingFallback } from '../core/PageLoadingFallback';

// Each page is fetched the first time its route is shown.
const Login = lazy(() => import('../account/Login').then((m) => ({ default: m.Login })));
const Classroom = lazy(() => import('../lesson/classroom-frame/Classroom').then((m) => ({ default: m.Classroom })));
const Preflight = lazy(() => import('../offline/Preflight').then((m) => ({ default: m.Preflight })));

export function RouteGate() {
  const ready = useAppStore((s) => s.ready);
  const student = useAppStore((s) => s.student);
  const { pathname } = useLocation();
  const decision = gateDecision(pathname, student !== null, ready);
  if (decision.kind === 'restoring') return <div className={MUTED_CENTER}>正在恢复登录状态…</div>;
  if (decision.kind === 'redirect') return <Navigate to={decision.to} replace />;
  return (
    <Suspense fallback={<PageLoadingFallback />}>
      <Routes>
        <Route path="/login" element={<Login />} />
        <Route path="/courses" element={<Navigate to="/classroom" replace />} />
        <Route path="/preflight" element={<Preflight />} />
        <Route path="/preflight/:courseId" element={<Preflight />} />
        <Route path="/classroom/:courseId" element={<Classroom />} />
        <Route path="/classroom" element={<Classroom />} />
        <Route path="*" element={<Navigate to="/classroom" replace />} />
      </Routes>
    </Suspense>
  );
}
