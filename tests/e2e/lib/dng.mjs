// A small valid DNG: one little-endian IFD holding an uncompressed 16-bit
// RGGB mosaic, shaded by `seed` so that files of different seeds differ.
const SHORT = 3;
const LONG = 4;
const BYTE = 1;
const ASCII = 2;

export function makeDng({ width = 64, height = 48, seed = 1 } = {}) {
  const pixels = Buffer.alloc(width * height * 2);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const v = (seed * 7919 + x * 613 + y * 331) % 60000;
      pixels.writeUInt16LE(2000 + v, (y * width + x) * 2);
    }
  const ascii = (s) => Buffer.from(`${s}\0`, "latin1");
  const entries = [
    [254, LONG, [0]],
    [256, LONG, [width]],
    [257, LONG, [height]],
    [258, SHORT, [16]],
    [259, SHORT, [1]],
    [262, SHORT, [32803]],
    [271, ASCII, ascii("Marlun")],
    [272, ASCII, ascii("Test Raw")],
    [273, LONG, ["pixels"]],
    [277, SHORT, [1]],
    [278, LONG, [height]],
    [279, LONG, [pixels.length]],
    [284, SHORT, [1]],
    [33421, SHORT, [2, 2]],
    [33422, BYTE, [0, 1, 1, 2]],
    [50706, BYTE, [1, 4, 0, 0]],
    [50708, ASCII, ascii("Marlun Test Raw")],
    [50717, LONG, [65535]],
  ];
  const size = { [BYTE]: 1, [ASCII]: 1, [SHORT]: 2, [LONG]: 4 };
  const ifdSize = 2 + entries.length * 12 + 4;
  // Values too long for their entry follow the IFD, then the pixels.
  let extra = 8 + ifdSize;
  const blobs = [];
  const placed = entries.map(([tag, type, values]) => {
    const count = values.length;
    const bytes = count * size[type];
    let data = null;
    if (bytes > 4) {
      data = { offset: extra, values };
      extra += bytes + (bytes % 2);
      blobs.push({ type, ...data });
    }
    return { tag, type, count, values, data };
  });
  const pixelsAt = extra;
  const head = Buffer.alloc(pixelsAt);
  head.write("II", 0, "latin1");
  head.writeUInt16LE(42, 2);
  head.writeUInt32LE(8, 4);
  head.writeUInt16LE(entries.length, 8);
  const put = (buf, at, type, v) => {
    const value = v === "pixels" ? pixelsAt : v;
    if (type === SHORT) buf.writeUInt16LE(value, at);
    else if (type === LONG) buf.writeUInt32LE(value, at);
    else buf.writeUInt8(value, at);
  };
  placed.forEach((e, i) => {
    const at = 10 + i * 12;
    head.writeUInt16LE(e.tag, at);
    head.writeUInt16LE(e.type, at + 2);
    head.writeUInt32LE(e.count, at + 4);
    if (e.data) head.writeUInt32LE(e.data.offset, at + 8);
    else e.values.forEach((v, k) => put(head, at + 8 + k * size[e.type], e.type, v));
  });
  head.writeUInt32LE(0, 10 + entries.length * 12);
  for (const b of blobs) b.values.forEach((v, k) => put(head, b.offset + k * size[b.type], b.type, v));
  return Buffer.concat([head, pixels]);
}
