// Level of a pupil by completed lessons, shown after the nickname in the classroom header.
export const levelThresholds = [0, 20, 50, 100, 150, 200, 300, 500, 800, 1200];
export const levelTitles = [
  '一星级',
  '二星级',
  '三星级',
  '四星级',
  '五星级',
  '六星级',
  '七星级',
  '八星级',
  '九星级',
  '十星级',
];

export function lessonLevel(count: unknown): number {
  const c = Math.floor(Number(count));
  const n = Number.isNaN(c) ? 0 : Math.max(0, c);
  const level = levelThresholds.filter((t) => t <= n).length;
  return Math.min(10, Math.max(1, level));
}

export function levelTitle(count: unknown): string {
  return levelTitles[lessonLevel(count) - 1] ?? levelTitles[0];
}
