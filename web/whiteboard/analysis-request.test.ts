// The analysis request made of a snapshot: the digests of the page's last strokes and the optional keys, and
// which answers count as a usable description.
import { describe, expect, it } from 'vitest';
import { buildAnalysisRequest, isUsableBoardAnalysis, recentStrokeDigests, strokeDigest } from './analysis-request';
import { strokeOf } from './test-strokes';
import type { BoardAnalysisSnapshot, WhiteboardAnalysisResponse } from './types';

describe('stroke digests', () => {
  it('give the tool, the point count and the box of the points; a stroke without points is all zeros', () => {
    expect(
      strokeDigest(
        strokeOf('eraser', [
          [30, 5],
          [-2, 40.5],
          [10, 12],
        ]),
      ),
    ).toEqual({ tool: 'eraser', point_count: 3, min_x: -2, min_y: 5, max_x: 30, max_y: 40.5 });
    expect(strokeDigest(strokeOf('pen', []))).toEqual({
      tool: 'pen',
      point_count: 0,
      min_x: 0,
      min_y: 0,
      max_x: 0,
      max_y: 0,
    });
  });

  it('are the last 12 strokes of the current page, oldest first', () => {
    const strokes = Array.from({ length: 20 }, (_, i) =>
      strokeOf(i % 2 ? 'pen' : 'eraser', [[i, i]], { page_key: i < 15 ? 'pdf-1:1' : 'whiteboard:blank' }),
    );
    const digests = recentStrokeDigests(strokes, 'pdf-1:1');
    expect(digests.map((d) => d.min_x)).toEqual([3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]);
    expect(recentStrokeDigests(strokes, 'whiteboard:blank').map((d) => d.min_x)).toEqual([15, 16, 17, 18, 19]);
  });
});

describe('the request', () => {
  const snapshot: BoardAnalysisSnapshot = {
    fingerprint: 'whiteboard:blank:1:1000:',
    strokeCount: 1,
    assetCount: 0,
    imageDataUrl: 'data:image/png;base64,AA',
    pageKey: 'whiteboard:blank',
  };

  it('leaves absent values out and the words out when they are blank', () => {
    const request = buildAnalysisRequest('c-1', snapshot, [strokeOf('pen', [[1, 2]])], ' \n');
    expect(Object.keys(request)).toEqual([
      'course_id',
      'fingerprint',
      'stroke_count',
      'asset_count',
      'recent_strokes',
      'image_data_url',
      'page_key',
    ]);
  });

  it('carries the background page, its name and the trimmed words', () => {
    const request = buildAnalysisRequest(
      'c-1',
      { ...snapshot, assetCount: 1, page: 2, fileName: 'a.pdf' },
      [],
      ' 对吗 ',
    );
    expect(request).toMatchObject({
      asset_count: 1,
      page: 2,
      file_name: 'a.pdf',
      user_text: '对吗',
      recent_strokes: [],
    });
  });
});

describe('a usable answer', () => {
  it.each<[string, unknown, boolean]>([
    ['feedback that was looked at', { feedback: '一个圆', activity: 'a', vision_used: true }, true],
    ['feedback without vision_used', { feedback: '一个圆', activity: 'a' }, true],
    ['feedback the cloud did not look at', { feedback: '一个圆', activity: 'a', vision_used: false }, false],
    ['blank feedback', { feedback: ' \n', activity: 'a', vision_used: true }, false],
    ['no feedback at all', { activity: 'a' }, false],
    ['no answer', null, false],
  ])('%s: %s', (_name, response, ok) => {
    expect(isUsableBoardAnalysis(response as WhiteboardAnalysisResponse | null)).toBe(ok);
  });
});
