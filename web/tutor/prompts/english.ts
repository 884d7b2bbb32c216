// English lessons: which lessons count as English, and the filter that keeps the AI's realtime English
// answers free of Chinese glosses, full-width punctuation and emoji.

export function isEnglishLesson(subject?: string | null): boolean {
  const s = subject ?? '';
  return s.includes('英语') || s.toLowerCase().includes('english');
}

export const ENGLISH_REPLY_RULE =
  'This is an English lesson. Reply only in natural, age-appropriate English. Do not add a Chinese translation.';

// A bracketed gloss: an opening bracket, no closing bracket inside, at least one CJK character.
const BRACKETED_GLOSS = /[（(][^）)]*[\u3400-\u9FFF][^）)]*[）)]/g;
const CJK_AND_FULL_WIDTH = /[\u3400-\u9FFF\u3000-\u303F\uFF00-\uFFEF]/g;
const EMOJI_AND_SYMBOLS = /[\u{1F000}-\u{1FAFF}\u{2600}-\u{27FF}]/gu;
const WHITE_RUN = /\s+/g;

/** In an English lesson: glosses become one space, CJK and emoji go, white runs shrink to one space (untrimmed). */
export function filterEnglishText(text: string, subject?: string | null): string {
  if (!isEnglishLesson(subject)) return text;
  return text
    .replace(BRACKETED_GLOSS, ' ')
    .replace(CJK_AND_FULL_WIDTH, '')
    .replace(EMOJI_AND_SYMBOLS, '')
    .replace(WHITE_RUN, ' ');
}
