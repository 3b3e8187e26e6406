import { describe, expect, it } from 'vitest';
import { modelsFound } from '../../src/creation/ImageCard';

describe('the notice after finding image models', () => {
  it.each([
    { count: 0, notice: '0 image models found. A listed model still needs generation access.' },
    { count: 1, notice: '1 image model found. A listed model still needs generation access.' },
    { count: 2, notice: '2 image models found. A listed model still needs generation access.' },
    { count: 11, notice: '11 image models found. A listed model still needs generation access.' },
  ])('$count', ({ count, notice }) => {
    expect(modelsFound(count)).toBe(notice);
  });
});
