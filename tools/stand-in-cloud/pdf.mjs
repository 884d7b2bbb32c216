// Small real PDF files made in code: the stand-in's converted documents, and fixtures for tests and
// benchmarks. Every page shows its number in large letters over a band of its own colour, so a rendered
// page can be told from the others by its pixels.

/** The colour of page n's band (1-based), as 0..1 RGB components. */
export function pageColor(n) {
  const colors = [
    [0.96, 0.49, 0.0],
    [0.15, 0.39, 0.92],
    [0.15, 0.65, 0.6],
    [0.49, 0.23, 0.93],
    [0.94, 0.33, 0.31],
  ];
  return colors[(n - 1) % colors.length];
}

const WIDTH = 595;
const HEIGHT = 842;

function pageContent(n, label) {
  const [r, g, b] = pageColor(n);
  return [
    `${r} ${g} ${b} rg`,
    `40 ${HEIGHT - 360} ${WIDTH - 80} 320 re f`,
    '0.1 0.1 0.1 rg',
    'BT /F1 64 Tf',
    `60 ${HEIGHT - 480} Td`,
    `(${label} ${n}) Tj`,
    'ET',
  ].join('\n');
}

/**
 * A PDF of `pages` pages (Helvetica text, filled bands). `javascript`: a script the document asks to run
 * when it is opened and when its link is followed (a viewer must never run it). `padding`: bytes of an
 * unused stream object, to reach a given file size.
 */
export function makePdf({ pages = 3, label = 'Page', javascript = null, padding = 0 } = {}) {
  const objects = [];
  const add = (body) => {
    objects.push(body);
    return objects.length;
  };
  const catalog = add(null);
  const pageTree = add(null);
  const font = add(Buffer.from('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'));
  let action = null;
  if (javascript !== null) {
    const escaped = javascript.replace(/[\\()]/g, (c) => `\\${c}`);
    action = add(Buffer.from(`<< /Type /Action /S /JavaScript /JS (${escaped}) >>`));
  }
  const kids = [];
  for (let n = 1; n <= pages; n++) {
    const content = Buffer.from(pageContent(n, label), 'latin1');
    const stream = add(
      Buffer.concat([Buffer.from(`<< /Length ${content.length} >>\nstream\n`), content, Buffer.from('\nendstream')]),
    );
    const annots =
      action === null
        ? ''
        : ` /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 ${WIDTH} ${HEIGHT}] /A ${action} 0 R >>]`;
    kids.push(
      add(
        Buffer.from(
          `<< /Type /Page /Parent ${pageTree} 0 R /MediaBox [0 0 ${WIDTH} ${HEIGHT}] ` +
            `/Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${stream} 0 R${annots} >>`,
        ),
      ),
    );
  }
  if (padding > 0) {
    const filler = Buffer.alloc(padding);
    // Not compressible and not all one byte, like the pictures a real document carries.
    let x = 0x2545f491;
    for (let i = 0; i < padding; i++) {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      filler[i] = x & 0xff;
    }
    add(Buffer.concat([Buffer.from(`<< /Length ${padding} >>\nstream\n`), filler, Buffer.from('\nendstream')]));
  }
  const openAction = action === null ? '' : ` /OpenAction ${action} 0 R`;
  objects[catalog - 1] = Buffer.from(`<< /Type /Catalog /Pages ${pageTree} 0 R${openAction} >>`);
  objects[pageTree - 1] = Buffer.from(
    `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`,
  );
  return assemble(objects, catalog);
}

/** The file of numbered objects (object n is `objects[n - 1]`) with its cross-reference table. */
function assemble(objects, catalog) {
  const chunks = [Buffer.from('%PDF-1.4\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  let offset = chunks[0].length;
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(offset);
    const chunk = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), body, Buffer.from('\nendobj\n')]);
    chunks.push(chunk);
    offset += chunk.length;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n`, '0000000000 65535 f \n'];
  for (const at of offsets) xref.push(`${String(at).padStart(10, '0')} 00000 n \n`);
  xref.push(`trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${offset}\n%%EOF\n`);
  chunks.push(Buffer.from(xref.join(''), 'latin1'));
  return Buffer.concat(chunks);
}

/**
 * A one-page PDF whose only content is `text` in black, large, set in the Chinese font STSong-Light, which the
 * file names but does not embed: as generated exam papers do, it relies on the reader's predefined character
 * maps (UniGB-UCS2-H) and a font of the reader's own.
 */
export function makeUnembeddedCjkPdf(text = '中文试卷') {
  const hex = [...text].map((c) => c.codePointAt(0).toString(16).padStart(4, '0').toUpperCase()).join('');
  const content = Buffer.from(['0 0 0 rg', 'BT /F1 96 Tf', `60 ${HEIGHT - 300} Td`, `<${hex}> Tj`, 'ET'].join('\n'));
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${WIDTH} ${HEIGHT}] /Resources << /Font << /F1 5 0 R >> >> ` +
      '/Contents 4 0 R >>',
    null,
    '<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H /DescendantFonts [6 0 R] >>',
    '<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light ' +
      '/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 4 >> /FontDescriptor 7 0 R /DW 1000 >>',
    '<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [-25 -254 1000 880] /ItalicAngle 0 ' +
      '/Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>',
  ].map((body) => (body === null ? null : Buffer.from(body)));
  objects[3] = Buffer.concat([
    Buffer.from(`<< /Length ${content.length} >>\nstream\n`),
    content,
    Buffer.from('\nendstream'),
  ]);
  return assemble(objects, 1);
}

/** A PDF of about `bytes` bytes (at least the size of its pages). */
export function makePdfOfSize(bytes, options = {}) {
  const bare = makePdf({ ...options, padding: 0 }).length;
  // The padding object's own head and end words take about 60 bytes beyond its stream.
  const padding = Math.max(0, bytes - bare - 60);
  const made = makePdf({ ...options, padding });
  if (made.length === bytes || padding === 0) return made;
  return makePdf({ ...options, padding: padding + (bytes - made.length) });
}

/** A one-page PDF whose only content is the JPEG 2000 picture `jp2` (its file's bytes), drawn 400 points wide. */
export function makeJpxPdf(jp2) {
  const content = Buffer.from(['q', `400 0 0 400 100 ${HEIGHT - 600} cm`, '/Im1 Do', 'Q'].join('\n'));
  const stream = (head, bytes) => Buffer.concat([Buffer.from(`${head}\nstream\n`), bytes, Buffer.from('\nendstream')]);
  const objects = [
    Buffer.from('<< /Type /Catalog /Pages 2 0 R >>'),
    Buffer.from('<< /Type /Pages /Kids [3 0 R] /Count 1 >>'),
    Buffer.from(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${WIDTH} ${HEIGHT}] /Resources << /XObject << /Im1 5 0 R >> >> ` +
        '/Contents 4 0 R >>',
    ),
    stream(`<< /Length ${content.length} >>`, content),
    stream(`<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /Filter /JPXDecode /Length ${jp2.length} >>`, jp2),
  ];
  return assemble(objects, 1);
}
