import type { Attachment } from '../shell/types';
import { attachmentName, classifyAttachment } from './classify';
import { imageSize } from './image-size';

export const MAX_PIXELS = 16_000_000;
export const MAX_SIDE = 1600;
export const MAX_IMAGE_BASE64 = 6_000_000;

export const NOT_UTF8_TEXT = 'This is not a supported UTF-8 text file.';
export const TOO_MANY_PIXELS = 'Please use an image smaller than 16 megapixels.';
export const NO_CONVERSION = 'Image conversion is unavailable.';
export const TOO_LARGE_AFTER_CONVERSION = 'This image is too large after conversion.';
export const UNREADABLE_IMAGE = 'This image could not be read. Use a PNG, JPG or WebP picture.';

/** A refusal meant for the user, as opposed to a failure of the platform. */
export class Refusal extends Error {}

/** The size a picture is drawn at: the longer side at most 1,600 pixels, each side at least 1. */
export function scaledSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, MAX_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

async function readText(file: Blob): Promise<string> {
  const bytes = await file.arrayBuffer();
  let text: string;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    // The decoder's own words name its interface, not the file: say what is wrong with the file.
    throw new Refusal(NOT_UTF8_TEXT);
  }
  if (text.includes('\u0000')) throw new Refusal(NOT_UTF8_TEXT);
  return text;
}

function tooManyPixels(width: number, height: number): boolean {
  return width * height > MAX_PIXELS;
}

async function readImage(file: Blob): Promise<string> {
  // The header first: a small file may declare a picture far too large to decode.
  const declared = imageSize(new Uint8Array(await file.arrayBuffer()));
  if (!declared) throw new Refusal(UNREADABLE_IMAGE);
  if (tooManyPixels(declared.width, declared.height)) throw new Refusal(TOO_MANY_PIXELS);

  const bitmap = await createImageBitmap(file);
  try {
    if (tooManyPixels(bitmap.width, bitmap.height)) throw new Refusal(TOO_MANY_PIXELS);
    const size = scaledSize(bitmap.width, bitmap.height);
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext('2d');
    if (!context) throw new Refusal(NO_CONVERSION);
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    const base64 = canvas.toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
    canvas.width = canvas.height = 0;
    if (base64.length > MAX_IMAGE_BASE64) throw new Refusal(TOO_LARGE_AFTER_CONVERSION);
    return base64;
  } finally {
    bitmap.close();
  }
}

/** Reads a chosen file into the attachment the next request carries; rejects with the reason to show. */
export async function readAttachment(file: File): Promise<Attachment> {
  const classified = classifyAttachment(file.name, file.size);
  if ('refusal' in classified) throw new Refusal(classified.refusal);
  const name = attachmentName(file.name);
  if (classified.kind === 'text') return { name, kind: 'text', content: await readText(file), bytes: file.size };
  return { name, kind: 'image', content: await readImage(file), bytes: file.size };
}
