// The sign-in gate's rule: what the app shows for a path, once it knows whether a pupil is signed in.

export type GateDecision = { kind: 'restoring' } | { kind: 'redirect'; to: string } | { kind: 'routes' };

/** Pages a pupil may see without signing in: the Login page and the device check. */
export function isPublicPath(path: string): boolean {
  return path === '/login' || path.startsWith('/preflight');
}

export function gateDecision(path: string, signedIn: boolean, ready: boolean): GateDecision {
  // Nothing is decided before the session is known, or a restored pupil would be sent to sign in.
  if (!ready) return { kind: 'restoring' };
  if (!signedIn && !isPublicPath(path)) return { kind: 'redirect', to: '/login' };
  if (path.startsWith('/pwa-recovery')) return { kind: 'redirect', to: signedIn ? '/classroom' : '/login' };
  return { kind: 'routes' };
}
