import AxeBuilder from '@axe-core/playwright';
import type { Page } from '@playwright/test';
import { openReady, storeBeforeLoad, type Reply } from './fixtures';

// What the accessibility checks share: the page opened in a theme, axe's serious findings, and the
// controls Tab reaches.

/** Opens the page past the welcome in `theme`, its shell answering with `replies`, its controls named by their labels. */
export async function openInTheme(page: Page, theme: string, replies: Record<string, Reply>): Promise<void> {
  await nameControlsByLabel(page);
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes', 'dorv.settings': JSON.stringify({ theme }) });
  await openReady(page, replies);
}

/** Once every transition and finite animation of the page has ended. */
export async function animationsEnded(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const settling = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(settling.map((a) => a.finished.catch(() => null)));
  });
}

// Read once every transition and finite animation of the page has ended: a colour still fading in
// (the dock's approval as it opens) reads as too little contrast.
export async function seriousViolations(page: Page, include?: string) {
  await animationsEnded(page);
  const builder = new AxeBuilder({ page });
  const results = await (include ? builder.include(include) : builder).analyze();
  return results.violations
    .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
    .map((violation) => ({
      rule: violation.id,
      nodes: violation.nodes.map((node) => {
        const data = node.any[0]?.data as { fgColor?: string; bgColor?: string } | undefined;
        return { target: node.target.join(' '), colours: data?.fgColor ? `${data.fgColor} on ${data.bgColor}` : undefined };
      }),
    }));
}

type Violations = Awaited<ReturnType<typeof seriousViolations>>;

// The stop colour is one of the colours that stay the same in every theme; on Porcelain's light
// surface it is the one known contrast gap, and nothing else is excused.
export function withoutFixedStopColour(found: Violations, theme: string): Violations {
  if (theme !== 'white') return found;
  return found
    .map((violation) =>
      violation.rule === 'color-contrast'
        ? { ...violation, nodes: violation.nodes.filter((node) => !(node.target.endsWith('.stop') && node.colours?.startsWith('#e6b7a5 '))) }
        : violation,
    )
    .filter((violation) => violation.nodes.length > 0);
}

/** Tabs through the page and names each control that takes the focus, in order, once round. */
export async function tabOrder(page: Page): Promise<string[]> {
  const reached: string[] = [];
  // Round is told by the element, not its name: two controls may share a name (a section and its first sub-tab).
  await page.evaluate(() => {
    (document.activeElement as HTMLElement | null)?.blur();
    Object.assign(window, { __tabbed: new Set<Element>() });
  });
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('Tab');
    const step = await page.evaluate(() => {
      const element = document.activeElement as HTMLElement | null;
      if (!element || element === document.body) return null;
      const tabbed = (window as unknown as { __tabbed: Set<Element> }).__tabbed;
      if (tabbed.has(element)) return { again: true, name: '' };
      tabbed.add(element);
      return { again: false, name: (window as unknown as { __labelOf: (e: Element) => string }).__labelOf(element) };
    });
    // Past the last control the focus leaves the page for a step, then comes round to the first.
    if (step === null) continue;
    if (step.again) break;
    reached.push(step.name);
  }
  return reached;
}

/** The name of the control that has the focus, or '' when none has. */
function focusedName(page: Page): Promise<string> {
  return page.evaluate(() => {
    const element = document.activeElement;
    return element ? (window as unknown as { __labelOf: (e: Element) => string }).__labelOf(element) : '';
  });
}

/** Presses Tab until the control named `label` has the focus, `presses` times at the most. */
export async function tabTo(page: Page, label: string, presses: number): Promise<void> {
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press('Tab');
    if ((await focusedName(page)) === label) return;
  }
  throw new Error(`Tab never reached ${label}`);
}

/** The names of every enabled, visible control, in document order, starting where `first` is. */
export async function visibleControls(page: Page, first: string): Promise<string[]> {
  const controls = await page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('button, input, select, textarea, summary, a[href], [tabindex]')]
      .filter((element) => !(element as HTMLButtonElement).disabled && element.getClientRects().length > 0 && element.tabIndex >= 0)
      .map((element) => (window as unknown as { __labelOf: (e: Element) => string }).__labelOf(element)),
  );
  // Tab goes round: after the last control it comes back to the first.
  const start = Math.max(0, controls.indexOf(first));
  return [...controls.slice(start), ...controls.slice(0, start)];
}

/** Gives the page `__labelOf`: a control's label as assistive technology reads it (its aria-label, else the text of its label element or its own, without hidden parts). */
export async function nameControlsByLabel(page: Page): Promise<void> {
  await page.addInitScript(() => {
    Object.defineProperty(window, '__labelOf', {
      value: (element: Element) => {
        const label = element.getAttribute('aria-label');
        if (label) return label;
        const labelled = (element as HTMLInputElement).labels?.[0];
        const copy = (labelled ?? element).cloneNode(true) as Element;
        copy.querySelectorAll('[aria-hidden="true"]').forEach((hidden) => hidden.remove());
        return (copy.textContent ?? '').trim().replace(/\s+/g, ' ');
      },
    });
  });
}

/** axe's findings on the page's headings, whatever their impact: a missing h1, a skipped level, an empty heading. */
export async function headingFindings(page: Page) {
  const results = await new AxeBuilder({ page }).withRules(['page-has-heading-one', 'heading-order', 'empty-heading']).analyze();
  return results.violations.map((violation) => ({ rule: violation.id, nodes: violation.nodes.map((node) => node.target.join(' ')) }));
}
