import { describe, expect, it } from 'vitest';
import { chatModels, compareNatural, defaultModel } from '../../src/rules';

describe('chatModels', () => {
  it('drops the ids that are not chat models and keeps the order', () => {
    const ids = [
      'gpt-4o',
      'text-embedding-3-small',
      'whisper-1',
      'tts-1-hd',
      'gpt-4o-audio-preview',
      'gemini-2.0-flash-image',
      'dall-e-3',
      'omni-moderation-latest',
      'gpt-4o-realtime-preview',
      'gpt-4o-transcribe',
      'llama-3.2-11b-vision-preview',
      'computer-use-preview',
      'o3-deep-research',
      'antigravity-1',
      'aqa',
      'veo-3',
      'lyria-2',
      'Gemini-Embedding-001',
      'claude-3-5-haiku',
      'llama-3.3-70b-versatile',
    ];
    expect(chatModels(ids)).toEqual(['gpt-4o', 'claude-3-5-haiku', 'llama-3.3-70b-versatile']);
  });
});

describe('defaultModel', () => {
  const rows: { name: string; ids: string[]; chosen: string }[] = [
    {
      name: 'sets the preview aside and prefers flash over the first id',
      ids: ['gemini-2.5-pro', 'gemini-2.5-flash', 'gemini-2.5-flash-preview-05'],
      chosen: 'gemini-2.5-flash',
    },
    { name: 'ignores an embedding model', ids: ['gpt-4o', 'text-embedding-3-small'], chosen: 'gpt-4o' },
    { name: 'answers empty for an empty list', ids: [], chosen: '' },
    { name: 'answers empty when no id is a chat model', ids: ['whisper-1', 'dall-e-3'], chosen: '' },
    {
      name: 'picks a free model before a flash model',
      ids: ['google/gemini-2.5-flash', 'meta-llama/llama-3.3-8b-instruct:free'],
      chosen: 'meta-llama/llama-3.3-8b-instruct:free',
    },
    {
      name: 'takes the newest by number, not by text',
      ids: ['gemini-2.5-flash', 'gemini-10-flash', 'gemini-9-flash'],
      chosen: 'gemini-10-flash',
    },
    {
      name: 'keeps unstable ids when nothing else is left',
      ids: ['gemini-exp-1206', 'gemini-2.0-pro-experimental'],
      chosen: 'gemini-exp-1206',
    },
    {
      name: 'sets aside exp between dashes and at either end',
      ids: ['exp-model', 'model-exp', 'model-exp-2', 'gpt-4.1'],
      chosen: 'gpt-4.1',
    },
    {
      name: 'does not take "exp" inside a word for an unstable id',
      ids: ['expert-model-1', 'basic-1'],
      chosen: 'expert-model-1',
    },
    {
      name: 'sets aside "latest" in any case',
      ids: ['claude-3-5-sonnet-LATEST', 'claude-3-5-sonnet'],
      chosen: 'claude-3-5-sonnet',
    },
    {
      name: 'takes a llama versatile model as a quick one',
      ids: ['mixtral-8x7b', 'llama-3.3-70b-versatile', 'qwen-qwq-32b'],
      chosen: 'llama-3.3-70b-versatile',
    },
    {
      name: 'does not take gemini for a mini model',
      ids: ['gemini-2.5-pro', 'gemini-1.5-pro', 'o4-mini'],
      chosen: 'o4-mini',
    },
    {
      name: 'prefers a flash-lite model to a flash model, and flash to mini',
      ids: ['gpt-4o-mini', 'gemini-2.5-flash', 'gemini-2.0-flash-lite'],
      chosen: 'gemini-2.0-flash-lite',
    },
    { name: 'prefers the newest quick model', ids: ['gpt-4o-mini', 'gpt-4.1-mini', 'gpt-5'], chosen: 'gpt-4o-mini' },
    { name: 'falls back to the first after sorting', ids: ['alpha-1', 'alpha-2'], chosen: 'alpha-2' },
  ];
  for (const { name, ids, chosen } of rows) {
    it(name, () => expect(defaultModel(ids)).toBe(chosen));
  }

  it('leaves its input as it was', () => {
    const ids = ['b-1', 'a-2'];
    defaultModel(ids);
    expect(ids).toEqual(['b-1', 'a-2']);
  });
});

describe('compareNatural', () => {
  const ascending = ['a', 'a-1', 'a-2', 'a-9', 'a-10', 'a-10b', 'a-100', 'b'];
  it('orders runs of digits by their value', () => {
    expect([...ascending].reverse().sort(compareNatural)).toEqual(ascending);
  });
  it('treats leading zeros as the same number and stays a total order', () => {
    expect(compareNatural('v007', 'v7')).not.toBe(0);
    expect(Math.sign(compareNatural('v007', 'v8'))).toBe(-1);
    expect(Math.sign(compareNatural('v10', 'v9'))).toBe(1);
  });
});
