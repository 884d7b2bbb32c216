import { describe, expect, it } from 'vitest';
import { gateDecision } from './gate';

describe('gateDecision', () => {
  // path, signed in -> decision once ready
  it.each<[string, boolean, string]>([
    ['/login', false, 'routes'],
    ['/login', true, 'routes'],
    ['/login/', false, '/login'],
    ['/classroom', false, '/login'],
    ['/classroom/42', false, '/login'],
    ['/classroom/42', true, 'routes'],
    ['/', false, '/login'],
    ['/', true, 'routes'],
    ['/courses', true, 'routes'],
    ['/preflight', false, 'routes'],
    ['/preflight/42', false, 'routes'],
    ['/preflightx', false, 'routes'],
    ['/pwa-recovery', true, '/classroom'],
    ['/pwa-recovery/deep', true, '/classroom'],
    ['/pwa-recovery', false, '/login'],
    ['/anything', false, '/login'],
  ])('%s signed in=%s -> %s', (path, signedIn, expected) => {
    const d = gateDecision(path, signedIn, true);
    expect(d.kind === 'redirect' ? d.to : d.kind).toBe(expected);
  });

  it.each(['/classroom/42', '/login', '/pwa-recovery', '/'])('waits on %s while the session is unknown', (path) => {
    expect(gateDecision(path, false, false)).toEqual({ kind: 'restoring' });
    expect(gateDecision(path, true, false)).toEqual({ kind: 'restoring' });
  });
});
