#!/usr/bin/env node
// Tallies one test layer for scripts/test.sh from the report its tool wrote and the tool's exit status.
//   node tools/test-report/count-results.mjs <ctest|vitest|playwright|tap> <report file> <exit status>
// prints "<passed> <failed>". A layer must never look clean by accident: a missing or unreadable report,
// a report without a single test, errors outside any test (a web server that never started, a file that
// failed to load) or a failing exit status with no failed test each count as one failure.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

function xmlCount(xml, attribute) {
  const m = xml.match(new RegExp(`<testsuite\\b[^>]*?\\s${attribute}="(\\d+)"`));
  return m ? Number(m[1]) : null;
}

const readers = {
  ctest(text) {
    const tests = xmlCount(text, 'tests');
    const failures = xmlCount(text, 'failures');
    if (tests === null || failures === null) return null;
    const notRun = (xmlCount(text, 'skipped') ?? 0) + (xmlCount(text, 'disabled') ?? 0);
    return { total: tests, passed: tests - failures - notRun, failed: failures };
  },
  vitest(text) {
    const r = JSON.parse(text);
    if (typeof r.numPassedTests !== 'number' || typeof r.numFailedTests !== 'number') return null;
    let failed = r.numFailedTests;
    if (failed === 0 && (r.success === false || r.numFailedTestSuites > 0)) failed = 1;
    return { total: r.numPassedTests + failed, passed: r.numPassedTests, failed };
  },
  playwright(text) {
    const r = JSON.parse(text);
    const s = r.stats;
    if (!s || typeof s.expected !== 'number') return null;
    const failed = (s.unexpected ?? 0) + (s.flaky ?? 0) + (Array.isArray(r.errors) ? r.errors.length : 0);
    return { total: s.expected + failed, passed: s.expected, failed };
  },
  tap(text) {
    // Top-level results only: a failing subtest also fails its parent.
    const passed = (text.match(/^ok /gm) ?? []).length;
    const failed = (text.match(/^not ok /gm) ?? []).length;
    return { total: passed + failed, passed, failed };
  },
};

/** [passed, failed] for a layer; `report` is the report's text, or null when the tool wrote none. */
export function countLayer(kind, report, exitStatus) {
  const read = readers[kind];
  if (!read) throw new Error(`unknown report kind ${kind}`);
  let tally = null;
  if (report !== null) {
    try {
      tally = read(report);
    } catch {
      tally = null;
    }
  }
  if (!tally) return [0, 1];
  let { passed, failed } = tally;
  passed = Math.max(0, passed);
  if (tally.total === 0 && failed === 0) failed = 1;
  if (Number(exitStatus) !== 0 && failed === 0) failed = 1;
  return [passed, failed];
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const [kind, file, status] = process.argv.slice(2);
  let report = null;
  try {
    report = readFileSync(file, 'utf8');
  } catch {
    report = null;
  }
  const [passed, failed] = countLayer(kind, report, status ?? '0');
  process.stdout.write(`${passed} ${failed}\n`);
}
