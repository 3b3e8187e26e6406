import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountPhase } from '../../src/account/pairing';
import { createFakeShell, loadCore, type FakeShell } from '../fake-shell';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const CODE = 'ab'.repeat(32);
const EXPIRED = "That connection expired. Press the button again and I'll open the website.";

type Poll = () => unknown;

/** The account tab over a fake shell: `polls` answer the polls in turn (the last one repeats). */
async function renderTab(options: { paired?: boolean; start?: unknown; polls?: Poll[] } = {}) {
  const reports: [AccountPhase, string][] = [];
  const polls = options.polls ?? [() => ({ pending: true })];
  let polled = 0;
  let paired = options.paired ?? false;
  const fake: FakeShell = createFakeShell({
    account_status: () => ({ paired }),
    account_start: () => options.start ?? { userCode: 'a1b2c3d4', deviceCode: CODE },
    account_poll: () => polls[Math.min(polled++, polls.length - 1)](),
    account_disconnect: () => {
      paired = false;
      return null;
    },
  });
  await loadCore(fake.shell);
  const { AccountPanel } = await import('../../src/account/AccountPanel');
  const container = document.createElement('div');
  document.body.append(container);
  const root: Root = createRoot(container);
  await act(async () => root.render(<AccountPanel native onPhase={(phase, text) => reports.push([phase, text])} />));
  const button = (name: string) =>
    [...container.querySelectorAll('button')].find((b) => b.textContent === name) as HTMLButtonElement | undefined;
  const status = () => container.querySelector('[role="status"]')?.textContent;
  const click = (name: string) => act(async () => button(name)!.click());
  const wait = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));
  const setPaired = (now: boolean) => (paired = now);
  return { fake, reports, root, container, button, status, click, wait, setPaired, pollCount: () => fake.callsTo('account_poll').length };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  delete window.__DORV_SHELL__;
  document.body.innerHTML = '';
  localStorage.clear();
});

describe('the account tab', () => {
  it('waits for the website with the poll timing and then says who is connected', async () => {
    const tab = await renderTab({
      polls: [() => ({ pending: true }), () => ({ pending: true }), () => ({ user: { name: 'Sam Rivera' } })],
    });
    expect(tab.status()).toBe("First, connect this desktop to the website. One button. I'll wait with you.");
    await tab.click('Connect to the website');
    expect(tab.reports).toEqual([['pending', "Your browser is open. Sign in there. I'll tell you the moment we're connected."]]);
    expect(tab.button('Waiting for the website…')?.disabled).toBe(true);
    await tab.wait(1199);
    expect(tab.pollCount()).toBe(0);
    await tab.wait(1);
    expect(tab.fake.callsTo('account_poll')[0].args).toEqual({ deviceCode: CODE });
    await tab.wait(2800); // 4,000 ms after the code was set
    expect(tab.pollCount()).toBe(2);
    await tab.wait(4000);
    expect(tab.pollCount()).toBe(3);
    expect(tab.reports.at(-1)).toEqual(['connected', 'Connected as Sam Rivera.']);
    expect(tab.container.querySelector('h1')?.textContent).toBe("You're connected.");
    expect(tab.container.textContent).toContain('This desktop and your account on account.dorv.app know each other.');
    await tab.wait(20_000);
    expect(tab.pollCount()).toBe(3);
  });

  it.each([
    { name: 'a name that is not text', answer: { user: { name: 7 } } },
    { name: 'no user at all', answer: {} },
  ])('says "your account" for $name', async ({ answer }) => {
    const tab = await renderTab({ polls: [() => answer] });
    await tab.click('Connect to the website');
    await tab.wait(1200);
    expect(tab.reports.at(-1)).toEqual(['connected', 'Connected as your account.']);
  });

  it('keeps polling through other failures and stops at an expired pairing', async () => {
    const tab = await renderTab({
      polls: [
        () => Promise.reject('Cannot reach your Dorv account. Check your internet connection; access is not granted offline.'),
        () => Promise.reject('Invalid pairing request'),
        () => Promise.reject('This pairing has EXPIRED.'),
      ],
    });
    await tab.click('Connect to the website');
    await tab.wait(8000);
    expect(tab.pollCount()).toBe(3);
    expect(tab.reports.at(-1)).toEqual(['need', EXPIRED]);
    expect(tab.reports.filter(([phase]) => phase === 'need')).toHaveLength(1);
    expect(tab.button('Connect to the website')?.disabled).toBe(false);
    await tab.wait(8000);
    expect(tab.pollCount()).toBe(3);
  });

  it('says the pairing expired once ten minutes have passed, and sends no more polls', async () => {
    const tab = await renderTab();
    await tab.click('Connect to the website');
    await tab.wait(600_000);
    const sent = tab.pollCount();
    expect(sent).toBe(151);
    expect(tab.reports.at(-1)?.[0]).toBe('pending');
    await tab.wait(4000);
    expect(tab.pollCount()).toBe(sent);
    expect(tab.reports.at(-1)).toEqual(['need', EXPIRED]);
    expect(tab.button('Connect to the website')?.disabled).toBe(false);
  });

  it('asks the desktop itself when the website says the pairing was already completed', async () => {
    const completed = () => Promise.reject('Pairing already completed');
    const unsure = await renderTab({ polls: [completed] });
    await unsure.click('Connect to the website');
    await unsure.wait(1200);
    expect(unsure.reports.at(-1)).toEqual([
      'need',
      'The website already connected this desktop. If I still look unsure, press the button once more.',
    ]);
    expect(unsure.button('Connect to the website')?.disabled).toBe(false);
    unsure.root.unmount();

    const paired = await renderTab({ polls: [completed] });
    await paired.click('Connect to the website');
    // Another poll of the same pairing took the token meanwhile.
    paired.setPaired(true);
    await paired.wait(1200);
    expect(paired.reports.at(-1)).toEqual(['connected', 'Connected as your account.']);
    expect(paired.fake.callsTo('account_status')).toHaveLength(2);
  });

  it('fails to start without a device code', async () => {
    const tab = await renderTab({ start: { userCode: 'a1b2c3d4' } });
    await tab.click('Connect to the website');
    expect(tab.reports).toEqual([['need', 'Pairing did not start.']]);
    await tab.wait(5000);
    expect(tab.pollCount()).toBe(0);
  });

  it('opens connected when a token is stored, and signs out', async () => {
    const tab = await renderTab({ paired: true });
    expect(tab.reports).toEqual([['connected', 'Connected as your account.']]);
    expect(tab.fake.callsTo('account_poll')).toHaveLength(0);
    await tab.click('Sign out on this desktop');
    expect(tab.fake.callsTo('account_disconnect')).toHaveLength(1);
    expect(tab.reports.at(-1)).toEqual(['need', 'Signed out on this desktop. Connect to the website again whenever you want.']);
    expect(tab.button('Connect to the website')).toBeDefined();
  });

  it('names the account it was paired with when it opens paired again, until signed out', async () => {
    const first = await renderTab({ polls: [() => ({ user: { name: 'Sam Rivera' } })] });
    await first.click('Connect to the website');
    await first.wait(1200);
    act(() => first.root.unmount());
    const again = await renderTab({ paired: true });
    expect(again.reports).toEqual([['connected', 'Connected as Sam Rivera.']]);
    await again.click('Sign out on this desktop');
    act(() => again.root.unmount());
    const later = await renderTab({ paired: true });
    expect(later.reports).toEqual([['connected', 'Connected as your account.']]);
  });

  it('stops polling when the tab closes', async () => {
    const tab = await renderTab();
    await tab.click('Connect to the website');
    await tab.wait(1200);
    act(() => tab.root.unmount());
    await tab.wait(20_000);
    expect(tab.pollCount()).toBe(1);
  });
});
