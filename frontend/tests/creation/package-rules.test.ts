import { describe, expect, it } from 'vitest';
import { canBuild, isOwnerId, packageProblem, type PackageFields } from '../../src/creation/package-rules';

const FIELDS: PackageFields = {
  name: 'Nan',
  knowledge: '',
  welcome: 'Hello! How can I help?',
  handoff: 'Please contact the business support team for more information.',
  ownerId: '7',
  target: '',
  post: '',
  dailyUtc: '',
  engine: 'none',
  model: '',
  allowPaid: false,
};

describe('the bot package, measured as the export measures it', () => {
  it.each([
    ['0', true],
    ['18446744073709551615', true],
    ['18446744073709551616', false],
    ['012', false],
    ['12a', false],
    ['', false],
    ['-5', false],
    ['+5', false],
    ['٥٥', false], // digits of another script are not the export's digits
  ])('owner id %j is an id: %s', (text, expected) => {
    expect(isOwnerId(text)).toBe(expected);
  });

  // Persian letters take two bytes each and "😀" two UTF-16 units: the texts count neither.
  it.each([
    ['name', 'ش'.repeat(64), 'ش', 'Bot display name'],
    ['knowledge', 'ش'.repeat(20_000), 'a', 'Business knowledge'],
    ['welcome', '😀'.repeat(2000), '\u200c', 'Welcome message'],
    ['handoff', 'ح'.repeat(2000), 'a', 'Human support contact'],
    ['post', '😀'.repeat(4096), 'a', 'Daily approved text'],
    ['model', 'm'.repeat(160), 'é', 'Exact text model ID'],
  ] as const)('%s at its limit builds; one more names the field', (field, fits, more, label) => {
    expect(packageProblem({ ...FIELDS, [field]: fits })).toBeNull();
    expect(canBuild({ ...FIELDS, [field]: fits })).toBe(true);
    const over = { ...FIELDS, [field]: fits + more };
    expect(packageProblem(over)).toMatch(new RegExp(`^${label} is over its limit`));
    expect(canBuild(over)).toBe(false);
  });

  it('a reply engine needs a model id; none does not', () => {
    expect(canBuild({ ...FIELDS, engine: 'gemini' })).toBe(false);
    expect(canBuild({ ...FIELDS, engine: 'gemini', model: 'gemini-2.0-flash' })).toBe(true);
    expect(canBuild({ ...FIELDS, engine: 'none' })).toBe(true);
  });
});
