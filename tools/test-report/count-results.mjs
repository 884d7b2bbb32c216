#!/usr/bin/env node
// Tallies one test layer for scripts/test.sh from the report its tool wrote and the tool's exit status.
//   node tools/test-report/count-results.mjs <ctest|vitest|playwright|tap> <report file> <exit status>
// prints "<passed> <failed> <skipped>". A layer must never look clean by accident: a missing or unreadable
// report, a report without a single test that ran, errors outside any test (a web server that never started,
// a file that failed to load) or a failing exit status with no failed test each count as one failure. A
// skipped test is not a pass: it is counted apart, so a layer whose tests skip themselves shows it.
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
    return { total: tests - notRun, passed: tests - failures - notRun, failed: failures, skipped: notRun };
  },
  vitest(text) {
    const r = JSON.parse(text);
    if (typeof r.numPassedTests !== 'number' || typeof r.numFailedTests !== 'number') return null;
    let failed = r.numFailedTests;
    if (failed === 0 && (r.success === false || r.numFailedTestSuites > 0)) failed = 1;
    const skipped = (r.numPendingTests ?? 0) + (r.numTodoTests ?? 0);
    return { total: r.numPassedTests + failed, passed: r.numPassedTests, failed, skipped };
  },
  playwright(text) {
    const r = JSON.parse(text);
    const s = r.stats;
    if (!s || typeof s.expected !== 'number') return null;
    const failed = (s.unexpected ?? 0) + (s.flaky ?? 0) + (Array.isArray(r.errors) ? r.errors.length : 0);
    return { total: s.expected + failed, passed: s.expected, failed, skipped: s.skipped ?? 0 };
  },
  tap(text) {
    // Leaves are counted, at any depth, so a subtest that skips itself inside a passing test is seen. A
    // parent counts only when it failed without a failing leaf of its own (a hook, or an error after them).
    const results = [];
    for (const line of text.split('\n')) {
      const m = line.match(/^( *)(not ok|ok) \d+\b(.*)$/);
      if (m) results.push({ depth: m[1].length, ok: m[2] === 'ok', skip: /#\s*(SKIP|TODO)\b/i.test(m[3]) });
    }
    let passed = 0;
    let failed = 0;
    let skipped = 0;
    // TAP writes a parent's line after its subtests': walking backwards, each line's children follow it.
    const open = [];
    const settle = (r) => {
      const parent = open[open.length - 1];
      let failedHere = 0;
      if (r.children === 0) {
        if (r.skip) skipped += 1;
        else if (r.ok) passed += 1;
        else failedHere = 1;
      } else if (!r.ok && !r.skip && r.failedBelow === 0) {
        failedHere = 1;
      }
      failed += failedHere;
      if (parent) parent.failedBelow += r.failedBelow + failedHere;
    };
    for (let i = results.length - 1; i >= 0; i -= 1) {
      const r = results[i];
      while (open.length > 0 && open[open.length - 1].depth >= r.depth) settle(open.pop());
      r.children = 0;
      r.failedBelow = 0;
      if (open.length > 0) open[open.length - 1].children += 1;
      open.push(r);
    }
    while (open.length > 0) settle(open.pop());
    return { total: passed + failed, passed, failed, skipped };
  },
};

/** [passed, failed, skipped] for a layer; `report` is the report's text, or null when the tool wrote none. */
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
  if (!tally) return [0, 1, 0];
  let { passed, failed } = tally;
  passed = Math.max(0, passed);
  if (tally.total === 0 && failed === 0) failed = 1;
  if (Number(exitStatus) !== 0 && failed === 0) failed = 1;
  return [passed, failed, Math.max(0, tally.skipped ?? 0)];
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const [kind, file, status] = process.argv.slice(2);
  let report = null;
  try {
    report = readFileSync(file, 'utf8');
  } catch {
    report = null;
  }
  const [passed, failed, skipped] = countLayer(kind, report, status ?? '0');
  process.stdout.write(`${passed} ${failed} ${skipped}\n`);
}
