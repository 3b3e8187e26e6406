import { cutToCharacters } from '../rules/index';

export type AttachmentKind = 'image' | 'text';

export const IMAGE_LIMIT_BYTES = 4_194_304;
export const TEXT_LIMIT_BYTES = 16_000;
export const NAME_LIMIT = 180;
export const FILE_CHOOSER_ACCEPT = '.png,.jpg,.jpeg,.webp,.txt,.md,.csv,.json,.log';

export const UNSUPPORTED =
  'Supported here: PNG, JPG, WebP, TXT, MD, CSV and JSON. PDF, archives and executables are not supported yet.';
export const IMAGE_TOO_BIG = 'Images must be smaller than 4 MB.';
export const TEXT_TOO_BIG = 'Text files must be smaller than 16 KB.';

const KINDS: Record<string, { kind: AttachmentKind; limit: number; refusal: string }> = {
  png: { kind: 'image', limit: IMAGE_LIMIT_BYTES, refusal: IMAGE_TOO_BIG },
  jpg: { kind: 'image', limit: IMAGE_LIMIT_BYTES, refusal: IMAGE_TOO_BIG },
  jpeg: { kind: 'image', limit: IMAGE_LIMIT_BYTES, refusal: IMAGE_TOO_BIG },
  webp: { kind: 'image', limit: IMAGE_LIMIT_BYTES, refusal: IMAGE_TOO_BIG },
  txt: { kind: 'text', limit: TEXT_LIMIT_BYTES, refusal: TEXT_TOO_BIG },
  md: { kind: 'text', limit: TEXT_LIMIT_BYTES, refusal: TEXT_TOO_BIG },
  csv: { kind: 'text', limit: TEXT_LIMIT_BYTES, refusal: TEXT_TOO_BIG },
  json: { kind: 'text', limit: TEXT_LIMIT_BYTES, refusal: TEXT_TOO_BIG },
  log: { kind: 'text', limit: TEXT_LIMIT_BYTES, refusal: TEXT_TOO_BIG },
};

export type Classified = { kind: AttachmentKind } | { refusal: string };

/** The kind of a file by the text after the last full stop of its name, within its size limit. */
export function classifyAttachment(name: string, bytes: number): Classified {
  const dot = name.lastIndexOf('.');
  const entry = dot < 0 ? undefined : KINDS[name.slice(dot + 1).toLowerCase()];
  if (!entry) return { refusal: UNSUPPORTED };
  if (bytes > entry.limit) return { refusal: entry.refusal };
  return { kind: entry.kind };
}

// The same code points the back-end refuses in a name: C0 controls, DEL and the C1 controls.
// eslint-disable-next-line no-control-regex -- matching them is the point
const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f-\u009f]/g;

/** The name as the back-end accepts it: without control characters, at most 180 characters. */
export function attachmentName(name: string): string {
  return cutToCharacters(name.replace(CONTROL_CHARACTERS, ''), NAME_LIMIT);
}
