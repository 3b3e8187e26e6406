import { crc32, deflateSync } from 'node:zlib';

// Small real PNG files for the intake tests, made here so each test shows the bytes it feeds in.

function chunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function header(width: number, height: number): Buffer {
  const data = Buffer.alloc(13);
  data.writeUInt32BE(width, 0);
  data.writeUInt32BE(height, 4);
  data.set([8, 2, 0, 0, 0], 8); // 8-bit RGB, no interlace
  return chunk('IHDR', data);
}

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

/** A decodable grey picture; with `size`, a text chunk pads the file to exactly that many bytes. */
export function png(width: number, height: number, size?: number): Buffer {
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, 0x80)]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  const parts = [SIGNATURE, header(width, height), chunk('IDAT', pixels)];
  const end = chunk('IEND', Buffer.alloc(0));
  if (size !== undefined) {
    const used = parts.reduce((sum, part) => sum + part.length, 0) + end.length;
    const keyword = Buffer.from('Comment\0', 'latin1');
    const filler = size - used - 12 - keyword.length;
    if (filler < 0) throw new Error(`A ${width} × ${height} picture does not fit in ${size} bytes.`);
    parts.push(chunk('tEXt', Buffer.concat([keyword, Buffer.alloc(filler, 0x78)])));
  }
  return Buffer.concat([...parts, end]);
}

/** A picture that declares a size it does not have: the header of a huge image over a few bytes. */
export function declaredOnly(width: number, height: number): Buffer {
  return Buffer.concat([SIGNATURE, header(width, height), chunk('IDAT', deflateSync(Buffer.alloc(64))), chunk('IEND', Buffer.alloc(0))]);
}
