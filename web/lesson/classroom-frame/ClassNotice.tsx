/** The one-line notice above the talk button; polite so a screen reader does not interrupt the pupil. */
export function ClassNotice({ text }: { text: string }) {
  return (
    <div aria-live="polite" className="min-h-[1.25rem] text-xs font-semibold text-coral-600">
      {text}
    </div>
  );
}
