// @vitest-environment node
// The test runner's tally of each layer: a layer whose tool failed, or whose report is missing, empty or
// carries errors outside any test, is never counted as a clean "0 passed, 0 failed", and a skipped test is
// counted apart from the passed ones.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { countLayer } from './count-results.mjs';

const ctestXml = (tests, failures, extra = '') =>
  `<?xml version="1.0"?>\n<testsuite name="(empty)"\n\ttests="${tests}"\n\tfailures="${failures}"\n\tdisabled="0"\n\t` +
  `skipped="0"${extra}\n\t>\n</testsuite>\n`;
const vitestJson = (passed, failed, success, failedSuites = 0, pending = 0, todo = 0) =>
  JSON.stringify({
    numTotalTests: passed + failed + pending + todo,
    numPassedTests: passed,
    numFailedTests: failed,
    numPendingTests: pending,
    numTodoTests: todo,
    numFailedTestSuites: failedSuites,
    success,
  });
const playwrightJson = (stats, errors = []) =>
  JSON.stringify({ stats: { expected: 0, unexpected: 0, flaky: 0, skipped: 0, ...stats }, errors });
const tap = (lines) => `TAP version 13\n${lines.join('\n')}\n1..${lines.length}\n`;
// As node --test writes it: subtests before their parent, one level of four blanks deeper, with YAML blocks.
const nodeTap = [
  'TAP version 13',
  '# Subtest: the lesson in the window',
  '    # Subtest: the board',
  '    ok 1 - the board',
  '      ---',
  '      duration_ms: 12.5',
  '      ...',
  '    # Subtest: the record reaches the cloud',
  '    ok 2 - the record reaches the cloud # SKIP the cloud is away',
  '    # Subtest: the video is uploaded',
  '    ok 3 - the video is uploaded # SKIP the cloud is away',
  '    1..3',
  'ok 1 - the lesson in the window',
  '# Subtest: signing out',
  '    # Subtest: the Login page',
  '    not ok 1 - the Login page',
  '      ---',
  "      error: 'ok 1 - not a result'",
  '      ...',
  '    1..1',
  'not ok 2 - signing out',
  '  ---',
  "  failureType: 'subtestsFailed'",
  '  ...',
  '# Subtest: a plain test',
  'ok 3 - a plain test',
  '1..3',
  '# tests 7',
  '',
].join('\n');

describe('countLayer', () => {
  const cases = [
    // [name, kind, report text (null: no file), tool exit status, expected [passed, failed, skipped]]
    ['ctest, all pass', 'ctest', ctestXml(159, 0), 0, [159, 0, 0]],
    ['ctest, two fail', 'ctest', ctestXml(159, 2), 8, [157, 2, 0]],
    ['ctest, skipped tests are not passes', 'ctest', ctestXml(10, 0).replace('skipped="0"', 'skipped="3"'), 0, [7, 0, 3]],
    ['ctest, disabled tests are not passes', 'ctest', ctestXml(10, 0).replace('disabled="0"', 'disabled="2"'), 0, [8, 0, 2]],
    // Every test that did not run: the layer fails, however clean the rest of the report looks.
    ['ctest, every test skipped', 'ctest', ctestXml(3, 0).replace('skipped="0"', 'skipped="3"'), 0, [0, 1, 3]],
    ['ctest, every test disabled', 'ctest', ctestXml(2, 0).replace('disabled="0"', 'disabled="2"'), 0, [0, 1, 2]],
    ['ctest crashed before its report', 'ctest', null, 8, [0, 1, 0]],
    ['ctest found no tests', 'ctest', ctestXml(0, 0), 0, [0, 1, 0]],
    ['ctest failed with a clean-looking report', 'ctest', ctestXml(5, 0), 8, [5, 1, 0]],
    ['vitest, all pass', 'vitest', vitestJson(196, 0, true), 0, [196, 0, 0]],
    ['vitest, one fails', 'vitest', vitestJson(195, 1, false), 1, [195, 1, 0]],
    ['vitest, a file fails to load', 'vitest', vitestJson(10, 0, false, 1), 1, [10, 1, 0]],
    ['vitest wrote no report', 'vitest', null, 1, [0, 1, 0]],
    ['vitest report unreadable', 'vitest', '{"numPassed', 1, [0, 1, 0]],
    ['playwright, all pass', 'playwright', playwrightJson({ expected: 9 }), 0, [9, 0, 0]],
    ['playwright, one fails, one flaky', 'playwright', playwrightJson({ expected: 7, unexpected: 1, flaky: 1 }), 1, [7, 2, 0]],
    [
      'playwright web server never started',
      'playwright',
      playwrightJson({}, [{ message: 'Error: Process from config.webServer was not able to start.' }]),
      1,
      [0, 1, 0],
    ],
    ['playwright ran nothing', 'playwright', playwrightJson({}), 0, [0, 1, 0]],
    ['playwright wrote no report', 'playwright', null, 1, [0, 1, 0]],
    ['tap, all pass', 'tap', tap(['ok 1 - a', '    ok 1 - nested', 'ok 2 - b']), 0, [2, 0, 0]],
    ['tap, one fails', 'tap', tap(['ok 1 - a', 'not ok 2 - b']), 1, [1, 1, 0]],
    ['tap, empty report', 'tap', '', 1, [0, 1, 0]],
    ['tap, no report', 'tap', null, 1, [0, 1, 0]],
    ['tap, runner failed with every test ok', 'tap', tap(['ok 1 - a']), 1, [1, 1, 0]],
    ['vitest, skipped and todo tests are not passes', 'vitest', vitestJson(5, 0, true, 0, 2, 1), 0, [5, 0, 3]],
    ['vitest, every test skipped', 'vitest', vitestJson(0, 0, true, 0, 4, 1), 0, [0, 1, 5]],
    ['playwright, skipped tests are not passes', 'playwright', playwrightJson({ expected: 4, skipped: 2 }), 0, [4, 0, 2]],
    ['playwright, every test skipped', 'playwright', playwrightJson({ skipped: 3 }), 0, [0, 1, 3]],
    ['tap, a skipped test', 'tap', tap(['ok 1 - a', 'ok 2 - b # SKIP not here', 'ok 3 - c # TODO']), 0, [1, 0, 2]],
    ['tap, subtests that skip inside a passing test', 'tap', nodeTap, 0, [2, 1, 2]],
    ['tap, every test skipped', 'tap', tap(['ok 1 - a # SKIP no', '    ok 1 - b # SKIP no', 'ok 2 - c']), 0, [0, 1, 2]],
    ['tap, a parent failing in a hook after passing subtests', 'tap', tap(['    ok 1 - a1', 'not ok 1 - a']), 1, [1, 1, 0]],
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

  it('prints "passed failed skipped" for a report file and an exit status', () => {
    const file = path.join(dir, 'ctest.xml');
    writeFileSync(file, ctestXml(4, 1));
    expect(execFileSync(process.execPath, [script, 'ctest', file, '8'], { encoding: 'utf8' })).toBe('3 1 0\n');
  });

  it('counts a missing report file as one failure', () => {
    const file = path.join(dir, 'absent.json');
    expect(execFileSync(process.execPath, [script, 'playwright', file, '1'], { encoding: 'utf8' })).toBe('0 1 0\n');
  });
});
