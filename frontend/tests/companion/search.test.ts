import { describe, expect, it } from 'vitest';
import { findMoods } from '../../src/companion/search';
import { MoodNames } from '../../src/pet/mood-names';

describe('the mood search', () => {
  it.each([
    { search: 'dots', finds: ['thinking'] },
    { search: 'rate limit', finds: ['rate_limit'] },
    { search: 'Rate Limit', finds: ['rate_limit'] },
    { search: 'breath', finds: ['rate_limit'] },
    { search: 'sleep', finds: ['sleeping', 'yawn'] },
    { search: 'oh!', finds: ['surprised'] },
    { search: 'what’s over', finds: ['curious'] },
    // The name and the caption are matched each on its own: nothing runs from one into the other.
    { search: 'idlejust', finds: [] },
    { search: 'rate_limit', finds: [] },
  ])('"$search" finds $finds', ({ search, finds }) => {
    expect(findMoods(search)).toEqual(finds);
  });

  it('finds every mood, in the gallery’s order, for an empty search', () => {
    expect(findMoods('')).toEqual([...MoodNames]);
  });
});
