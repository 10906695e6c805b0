// A small TrueType font built byte by byte: every character given is drawn as
// a box of one advance, the rest fall to glyph 0. Enough for the web view to
// load it as a face and for the back end to read its names and character map.

const be16 = (v) => {
  const b = Buffer.alloc(2);
  b.writeUInt16BE(v & 0xffff);
  return b;
};
const be32 = (v) => {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(v >>> 0);
  return b;
};
const pad4 = (b) => Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4)]);

function checksum(table) {
  const p = pad4(table);
  let sum = 0;
  for (let i = 0; i < p.length; i += 4) sum = (sum + p.readUInt32BE(i)) >>> 0;
  return sum;
}

// One contour of four on-curve points, as 16-bit deltas.
function boxGlyph(x0, y0, x1, y1) {
  const xs = [x0, x0, x1, x1];
  const ys = [y0, y1, y1, y0];
  const deltas = (vs) => vs.map((v, i) => be16(v - (i ? vs[i - 1] : 0)));
  return Buffer.concat([
    be16(1),
    be16(x0),
    be16(y0),
    be16(x1),
    be16(y1),
    be16(3), // the contour's last point
    be16(0), // no instructions
    Buffer.alloc(4, 0x01),
    ...deltas(xs),
    ...deltas(ys),
  ]);
}

function nameTable(family) {
  const records = [
    [1, family],
    [2, "Regular"],
    [4, `${family} Regular`],
    [6, family.replace(/[^A-Za-z0-9-]/g, "")],
  ];
  const strings = records.map(([, text]) => Buffer.from(text, "utf16le").swap16());
  const head = [be16(0), be16(records.length), be16(6 + 12 * records.length)];
  let at = 0;
  const rows = records.map(([id], i) => {
    const row = Buffer.concat([be16(3), be16(1), be16(0x409), be16(id), be16(strings[i].length), be16(at)]);
    at += strings[i].length;
    return row;
  });
  return Buffer.concat([...head, ...rows, ...strings]);
}

/**
 * The bytes of a font named `family` that has exactly the characters of
 * `chars` (a string): 1000 units per em, each glyph 600 units wide.
 */
export function boxFont(family, chars) {
  const codes = [...new Set([...chars].map((c) => c.codePointAt(0)))].sort((a, b) => a - b);
  const advance = 600;
  const count = codes.length + 1;
  const glyphs = [boxGlyph(50, 0, 550, 700), ...codes.map((c) => (c === 0x20 ? Buffer.alloc(0) : boxGlyph(80, 0, 520, 600)))];
  const loca = [];
  let at = 0;
  for (const g of glyphs) {
    loca.push(be16(at / 2));
    at += g.length;
  }
  loca.push(be16(at / 2));

  const head = Buffer.concat([
    be32(0x00010000),
    be32(0x00010000),
    be32(0), // checksum adjustment, filled in below
    be32(0x5f0f3cf5),
    be16(0),
    be16(1000),
    Buffer.alloc(16), // created, modified
    be16(0),
    be16(-200),
    be16(advance),
    be16(800),
    be16(0),
    be16(8),
    be16(2),
    be16(0), // short loca offsets
    be16(0),
  ]);
  const hhea = Buffer.concat([
    be32(0x00010000),
    be16(800),
    be16(-200),
    be16(0),
    be16(advance),
    Buffer.alloc(6), // side bearings, extent
    be16(1), // upright caret
    Buffer.alloc(14),
    be16(count),
  ]);
  const maxp = Buffer.concat([be32(0x00010000), be16(count), be16(4), be16(1), be16(0), be16(0), be16(2), Buffer.alloc(16)]);
  const hmtx = Buffer.concat(glyphs.flatMap(() => [be16(advance), be16(0)]));
  const cmap = Buffer.concat([
    be16(0),
    be16(1),
    be16(3),
    be16(10),
    be32(12),
    be16(12),
    be16(0),
    be32(16 + 12 * codes.length),
    be32(0),
    be32(codes.length),
    ...codes.flatMap((c, i) => [be32(c), be32(c), be32(i + 1)]),
  ]);
  const os2 = Buffer.concat([
    be16(1),
    be16(advance),
    be16(400),
    be16(5),
    be16(0), // installable
    Buffer.alloc(20), // sub- and superscript, strikeout
    be16(0),
    Buffer.alloc(10), // PANOSE
    Buffer.alloc(16), // Unicode ranges
    Buffer.from("NONE"),
    be16(0x40),
    be16(codes[0] ?? 0),
    be16(Math.min(codes.at(-1) ?? 0, 0xffff)),
    be16(800),
    be16(-200),
    be16(0),
    be16(800),
    be16(200),
    Buffer.alloc(8), // code page ranges
  ]);
  const post = Buffer.concat([be32(0x00030000), Buffer.alloc(28)]);
  const tables = {
    "OS/2": os2,
    cmap,
    glyf: Buffer.concat(glyphs),
    head,
    hhea,
    hmtx,
    loca: Buffer.concat(loca),
    maxp,
    name: nameTable(family),
    post,
  };

  const tags = Object.keys(tables).sort();
  const n = tags.length;
  let log2 = 0;
  while (2 << log2 <= n) log2++;
  const dir = [be32(0x00010000), be16(n), be16(16 << log2), be16(log2), be16(16 * n - (16 << log2))];
  let offset = 12 + 16 * n;
  const data = [];
  for (const tag of tags) {
    const t = tables[tag];
    dir.push(Buffer.from(tag, "latin1"), be32(checksum(t)), be32(offset), be32(t.length));
    data.push(pad4(t));
    offset += pad4(t).length;
  }
  const font = Buffer.concat([...dir, ...data]);
  // head's checksum adjustment: the whole file sums to 0xB1B0AFBA.
  const headAt = font.readUInt32BE(12 + 16 * tags.indexOf("head") + 8);
  font.writeUInt32BE((0xb1b0afba - checksum(font)) >>> 0, headAt + 8);
  return font;
}
