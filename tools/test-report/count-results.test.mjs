// @vitest-environment node
// The test runner's tally of each layer: a layer whose tool failed, or whose report is missing, empty or
// carries errors outside any test, is never counted as a clean "0 passed, 0 failed".
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { countLayer } from './count-results.mjs';

const ctestXml = (tests, failures, extra = '') =>
  `<?xml version="1.0"?>\n<testsuite name="(empty)"\n\ttests="${tests}"\n\tfailures="${failures}"\n\tdisabled="0"\n\t` +
  `skipped="0"${extra}\n\t>\n</testsuite>\n`;
const vitestJson = (passed, failed, success, failedSuites = 0) =>
  JSON.stringify({
    numTotalTests: passed + failed,
    numPassedTests: passed,
    numFailedTests: failed,
    numFailedTestSuites: failedSuites,
    success,
  });
const playwrightJson = (stats, errors = []) =>
  JSON.stringify({ stats: { expected: 0, unexpected: 0, flaky: 0, skipped: 0, ...stats }, errors });
const tap = (lines) => `TAP version 13\n${lines.join('\n')}\n1..${lines.length}\n`;

describe('countLayer', () => {
  const cases = [
    // [name, kind, report text (null: no file), tool exit status, expected [passed, failed]]
    ['ctest, all pass', 'ctest', ctestXml(159, 0), 0, [159, 0]],
    ['ctest, two fail', 'ctest', ctestXml(159, 2), 8, [157, 2]],
    ['ctest, skipped tests are not passes', 'ctest', ctestXml(10, 0).replace('skipped="0"', 'skipped="3"'), 0, [7, 0]],
    ['ctest crashed before its report', 'ctest', null, 8, [0, 1]],
    ['ctest found no tests', 'ctest', ctestXml(0, 0), 0, [0, 1]],
    ['ctest failed with a clean-looking report', 'ctest', ctestXml(5, 0), 8, [5, 1]],
    ['vitest, all pass', 'vitest', vitestJson(196, 0, true), 0, [196, 0]],
    ['vitest, one fails', 'vitest', vitestJson(195, 1, false), 1, [195, 1]],
    ['vitest, a file fails to load', 'vitest', vitestJson(10, 0, false, 1), 1, [10, 1]],
    ['vitest wrote no report', 'vitest', null, 1, [0, 1]],
    ['vitest report unreadable', 'vitest', '{"numPassed', 1, [0, 1]],
    ['playwright, all pass', 'playwright', playwrightJson({ expected: 9 }), 0, [9, 0]],
    ['playwright, one fails, one flaky', 'playwright', playwrightJson({ expected: 7, unexpected: 1, flaky: 1 }), 1, [7, 2]],
    [
      'playwright web server never started',
      'playwright',
      playwrightJson({}, [{ message: 'Error: Process from config.webServer was not able to start.' }]),
      1,
      [0, 1],
    ],
    ['playwright ran nothing', 'playwright', playwrightJson({}), 0, [0, 1]],
    ['playwright wrote no report', 'playwright', null, 1, [0, 1]],
    ['tap, all pass', 'tap', tap(['ok 1 - a', 'ok 2 - b', '    ok 1 - nested']), 0, [2, 0]],
    ['tap, one fails', 'tap', tap(['ok 1 - a', 'not ok 2 - b']), 1, [1, 1]],
    ['tap, empty report', 'tap', '', 1, [0, 1]],
    ['tap, no report', 'tap', null, 1, [0, 1]],
    ['tap, runner failed with every test ok', 'tap', tap(['ok 1 - a']), 1, [1, 1]],
  ];
  it.each(cases)('%s', (_name, kind, report, status, expected) => {
    expect(countLayer(kind, report, status)).toEqual(expected);
  });

  it('refuses a kind it does not know', () => {
    expect(() => countLayer('junit', '', 0)).toThrow();
  });
});

describe('command line', () => {
  const script = path.resolve(import.meta.dirname, 'count-results.mjs');
  const dir = mkdtempSync(path.join(tmpdir(), 'qz-count-'));

  it('prints "passed failed" for a report file and an exit status', () => {
    const file = path.join(dir, 'ctest.xml');
    writeFileSync(file, ctestXml(4, 1));
    expect(execFileSync(process.execPath, [script, 'ctest', file, '8'], { encoding: 'utf8' })).toBe('3 1\n');
  });

  it('counts a missing report file as one failure', () => {
    const file = path.join(dir, 'absent.json');
    expect(execFileSync(process.execPath, [script, 'playwright', file, '1'], { encoding: 'utf8' })).toBe('0 1\n');
  });
});
