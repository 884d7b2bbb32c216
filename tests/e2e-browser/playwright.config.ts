import { defineConfig } from '@playwright/test';
import path from 'node:path';

const repoRoot = path.resolve(import.meta.dirname, '../..');
// A port of its own per checkout, so two test runs on one machine do not meet.
const PORT = Number(process.env.QZ_E2E_BROWSER_PORT || 18788);
// The built front end that the stand-in cloud serves; the test build writes it to build-test/web.
const webDist = process.env.QZ_E2E_WEB_DIST ?? 'build-test/web';

export default defineConfig({
  testDir: '.',
  testMatch: /.*\.spec\.ts$/,
  fullyParallel: false,
  workers: 1,
  retries: 0,
  timeout: 60_000,
  outputDir: path.join(repoRoot, 'test-results/e2e-browser'),
  use: {
    baseURL: `http://127.0.0.1:${PORT}`,
    browserName: 'chromium',
    launchOptions: {
      // Debian's own Chromium; no browser is ever downloaded.
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
        '--use-fake-ui-for-media-stream',
        '--use-fake-device-for-media-stream',
        // The AI's speech plays without a click first, as on a page the pupil has already pressed.
        '--autoplay-policy=no-user-gesture-required',
      ],
    },
  },
  webServer: {
    command: `node tools/stand-in-cloud/server.mjs --port ${PORT} --web ${webDist}`,
    cwd: repoRoot,
    url: `http://127.0.0.1:${PORT}/`,
    reuseExistingServer: false,
    timeout: 30_000,
    stdout: 'ignore',
    stderr: 'pipe',
  },
});
