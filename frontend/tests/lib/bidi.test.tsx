import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { ApprovalCard } from '../../src/conversation/parts';
import { showDirectionControls } from '../../src/lib/bidi';
import type { Proposal } from '../../src/shell/types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('direction controls in a name shown for a decision', () => {
  const cases: { name: string; text: string; shown: string }[] = [
    { name: 'a right-to-left override', text: '\u202Etxt.exe', shown: '⟨U+202E⟩txt.exe' },
    { name: 'a left-to-right override', text: 'a\u202Db', shown: 'a⟨U+202D⟩b' },
    { name: 'the embeddings and the pop', text: '\u202A\u202B\u202Cx', shown: '⟨U+202A⟩⟨U+202B⟩⟨U+202C⟩x' },
    { name: 'the isolates and their end', text: '\u2066a\u2067b\u2068c\u2069', shown: '⟨U+2066⟩a⟨U+2067⟩b⟨U+2068⟩c⟨U+2069⟩' },
    { name: 'the marks, Arabic one among them', text: '\u200Ex\u200Fy\u061Cz', shown: '⟨U+200E⟩x⟨U+200F⟩y⟨U+061C⟩z' },
    { name: 'each of several alike', text: '\u202E\u202E', shown: '⟨U+202E⟩⟨U+202E⟩' },
    { name: 'a plain name', text: 'report.pdf', shown: 'report.pdf' },
    { name: 'Persian letters, which set their own direction', text: 'گزارش.txt', shown: 'گزارش.txt' },
    { name: 'the joiners, which change no direction', text: 'a\u200Cb\u200Dc', shown: 'a\u200Cb\u200Dc' },
    { name: 'the neighbours of the ranges', text: '\u2029\u202F\u2065\u206A\u200D\u2010\u061B\u061D', shown: '\u2029\u202F\u2065\u206A\u200D\u2010\u061B\u061D' },
    { name: 'characters outside the first plane', text: '\u{1F600}\u202E', shown: '\u{1F600}⟨U+202E⟩' },
    { name: 'nothing', text: '', shown: '' },
  ];
  for (const { name, text, shown } of cases) {
    it(`writes out ${name}`, () => expect(showDirectionControls(text)).toBe(shown));
  }

  it('shows the approval card with the override as a mark, isolated, and leaves the proposal as it came', () => {
    const proposal: Proposal = {
      id: 'p1',
      taskId: 't1',
      revision: 0,
      summary: 'Save \u202Etxt.exe in Downloads',
      action: { kind: 'savetext', name: '\u202Etxt.exe', content: 'hello' },
    };
    const before = JSON.stringify(proposal);
    const host = document.createElement('div');
    const root = createRoot(host);
    act(() =>
      root.render(
        <ApprovalCard proposal={proposal} correction="" onCorrection={() => {}} busy={false} onApprove={() => {}} onDecline={() => {}} />,
      ),
    );
    const card = host.querySelector('section[aria-label="Approval"]')!;
    expect(card.textContent).not.toMatch(/[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/);
    expect(card.querySelector('strong > bdi')?.textContent).toBe('Save ⟨U+202E⟩txt.exe in Downloads');
    expect(card.querySelector('pre > bdi')?.textContent).toContain('⟨U+202E⟩txt.exe');
    expect(JSON.stringify(proposal)).toBe(before);
    act(() => root.unmount());
  });
});
