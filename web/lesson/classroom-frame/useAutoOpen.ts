import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { autoOpenRoute, type AutoOpenInput } from '../clock/auto-open';

/**
 * While the page waits without a course, a lesson whose class window has begun is opened through its own
 * route, replacing the waiting page in the history so "back" does not return to it.
 */
export function useAutoOpen(input: AutoOpenInput): void {
  const navigate = useNavigate();
  const route = autoOpenRoute(input);
  useEffect(() => {
    if (route) void navigate(route, { replace: true });
  }, [route, navigate]);
}
