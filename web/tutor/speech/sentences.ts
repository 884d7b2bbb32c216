// Cutting an answer into sentences for speech, and which pieces are worth speaking.

const SENTENCE_ENDS = new Set(['。', '！', '？', '!', '?', '；', ';']);
const WHITE = /\s/;
const DIGIT = /[0-9]/;
const SPEAKABLE_CHAR = /[\u3400-\u9FFFA-Za-z0-9]/;

export interface SplitResult {
  sentences: string[];
  /** The unfinished piece, untrimmed. */
  rest: string;
}

/**
 * Splits text into finished sentences and the unfinished rest. A "." ends a sentence when white space
 * follows it or it is the text's last character. With `more` set, more text is still to come: a "." that
 * ends the text right after a digit stays in the rest, because the next piece may carry the decimals
 * ("3." then "14" is one number, not two sentences).
 */
export function splitSentences(text: string, more = false): SplitResult {
  const chars = Array.from(text);
  const sentences: string[] = [];
  let piece = '';
  const end = () => {
    const t = piece.trim();
    if (t !== '') sentences.push(t);
    piece = '';
  };
  for (let i = 0; i < chars.length; i++) {
    const c = chars[i];
    piece += c;
    if (SENTENCE_ENDS.has(c)) {
      end();
    } else if (c === '.') {
      const last = i === chars.length - 1;
      if (last && more && i > 0 && DIGIT.test(chars[i - 1])) continue;
      if (last || WHITE.test(chars[i + 1])) end();
    } else if (c === '\n' && Array.from(piece.trim()).length >= 4) {
      end();
    }
  }
  return { sentences, rest: piece };
}

/** Every run of white space becomes one space; trimmed. This is the text that is synthesised and cached. */
export function normalizeSpeechText(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

export function isSpeakable(text: string): boolean {
  const t = text.trim();
  return Array.from(t).length >= 2 && SPEAKABLE_CHAR.test(t);
}
