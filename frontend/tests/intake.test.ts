import { describe, expect, it } from 'vitest';
import { attachmentName, classifyAttachment, IMAGE_TOO_BIG, TEXT_TOO_BIG, UNSUPPORTED } from '../src/intake/classify';
import { imageSize } from '../src/intake/image-size';
import { scaledSize } from '../src/intake/read-attachment';

describe('classifyAttachment', () => {
  it.each([
    ['photo.png', 4_194_304, { kind: 'image' }],
    ['photo.png', 4_194_305, { refusal: IMAGE_TOO_BIG }],
    ['PHOTO.JPEG', 10, { kind: 'image' }],
    ['shot.webp', 10, { kind: 'image' }],
    ['notes.txt', 16_000, { kind: 'text' }],
    ['notes.md', 16_001, { refusal: TEXT_TOO_BIG }],
    ['data.csv', 1, { kind: 'text' }],
    ['server.log', 1, { kind: 'text' }],
    ['README', 1, { refusal: UNSUPPORTED }],
    ['report.pdf', 1, { refusal: UNSUPPORTED }],
    ['backup.tar.gz', 1, { refusal: UNSUPPORTED }],
    ['archive.json.exe', 1, { refusal: UNSUPPORTED }],
  ])('%s of %i bytes', (name, bytes, expected) => {
    expect(classifyAttachment(name, bytes)).toEqual(expected);
  });
});

describe('attachmentName', () => {
  it.each([
    ['a next-line control', 'report\u0085.txt', 'report.txt'],
    ['delete and C1 controls', 'a\u007fb\u0080c\u009f.txt', 'abc.txt'],
    ['a tab and a line break', 'my\tnotes\n.txt', 'mynotes.txt'],
    ['the first printable after C1', 'caf\u00a0\u00e9.txt', 'caf\u00a0\u00e9.txt'],
  ])('drops %s', (_, name, expected) => {
    expect(attachmentName(name)).toBe(expected);
  });

  it('keeps 180 whole characters', () => {
    const name = '😀'.repeat(200) + '.png';
    expect(attachmentName(name)).toBe('😀'.repeat(180));
  });
});

function bytes(...parts: (number[] | string)[]): Uint8Array {
  return new Uint8Array(parts.flatMap((part) => (typeof part === 'string' ? [...part].map((c) => c.charCodeAt(0)) : part)));
}
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const be16 = (n: number) => [(n >>> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >>> 8) & 255];
const le24 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255];
const le32 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];

const png = (width: number, height: number) =>
  bytes([0x89], 'PNG\r\n\x1a\n', be32(13), 'IHDR', be32(width), be32(height), [8, 6, 0, 0, 0]);
const jpegSegment = (marker: number, body: number[]) => [0xff, marker, ...be16(body.length + 2), ...body];
const jpeg = (frameMarker: number, width: number, height: number) =>
  bytes(
    [0xff, 0xd8],
    jpegSegment(0xe1, [...'Exif\0\0'].map((c) => c.charCodeAt(0)).concat(new Array(300).fill(0))),
    jpegSegment(0xc4, new Array(20).fill(0)),
    jpegSegment(frameMarker, [8, ...be16(height), ...be16(width), 3, 1, 0x22, 0]),
  );
const riff = (chunk: string, body: number[]) => bytes('RIFF', le32(4 + 8 + body.length), 'WEBP', chunk, le32(body.length), body);

describe('imageSize reads the declared size from the header alone', () => {
  it.each([
    ['a PNG', png(30_000, 30_000), { width: 30_000, height: 30_000 }],
    ['a baseline JPEG after its Exif and table segments', jpeg(0xc0, 4000, 3000), { width: 4000, height: 3000 }],
    ['a progressive JPEG', jpeg(0xc2, 640, 480), { width: 640, height: 480 }],
    ['a lossy WebP', riff('VP8 ', [0, 0, 0, 0x9d, 0x01, 0x2a, ...le16(1000), ...le16(10), 0, 0]), { width: 1000, height: 10 }],
    [
      'a lossless WebP',
      riff('VP8L', [0x2f, ...le32((5000 - 1) | ((4000 - 1) << 14)), 0, 0, 0, 0]),
      { width: 5000, height: 4000 },
    ],
    ['an extended WebP', riff('VP8X', [0, 0, 0, 0, ...le24(16383), ...le24(16383), 0, 0]), { width: 16384, height: 16384 }],
    ['a PNG cut short', png(10, 10).slice(0, 20), null],
    ['a JPEG without a frame', bytes([0xff, 0xd8], jpegSegment(0xe0, [0, 0, 0])), null],
    ['a GIF', bytes('GIF89a', le16(10), le16(10)), null],
    ['text', bytes('hello world, this is not a picture'), null],
  ])('%s', (_, data, expected) => {
    expect(imageSize(data)).toEqual(expected);
  });
});

describe('scaledSize', () => {
  it.each([
    [4000, 3000, 1600, 1200],
    [1000, 10, 1000, 10],
    [1600, 1600, 1600, 1600],
    [3, 5000, 1, 1600],
  ])('%i × %i is drawn at %i × %i', (width, height, drawnWidth, drawnHeight) => {
    expect(scaledSize(width, height)).toEqual({ width: drawnWidth, height: drawnHeight });
  });
});
