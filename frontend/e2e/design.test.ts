import type { Page } from '@playwright/test';
import { THEMES } from '../src/styles/themes';
import { showDesignFixture } from './design-fixture';
import { expect, openInShell, openPreview, test } from './fixtures';

// The twelve theme tokens, per theme, as the visual design fixes them.
const TOKENS = [
  '--outside',
  '--base',
  '--glow',
  '--panel',
  '--surface',
  '--surface-hover',
  '--text',
  '--muted',
  '--line',
  '--accent',
  '--on-accent',
  '--cream',
] as const;
type Token = (typeof TOKENS)[number];

const VALUES: Record<string, string[]> = {
  sage: ['#0b100e', '#101815', '#22352a', '#18231c', '#202d24', '#354737', '#e9eee6', '#a5b2a3', '#364238', '#d1e4b8', '#1c281a', '#ede6d6'],
  midnight: ['#0a0f1b', '#10192a', '#243b5b', '#18253b', '#20304b', '#344a6c', '#ecf2ff', '#a6b6cf', '#344863', '#bed4ff', '#162540', '#e4ecfa'],
  violet: ['#100d17', '#1b1626', '#3b2c51', '#251e34', '#312740', '#4d3c62', '#f2edf9', '#b9aacb', '#4a3d5c', '#d7c4f6', '#2b1b41', '#eee4fb'],
  rose: ['#170f13', '#24191e', '#51313d', '#30212a', '#3b2933', '#583b48', '#f9eef3', '#c6aab7', '#55404a', '#f1c1d0', '#3b1d29', '#f8e4ea'],
  sand: ['#15120e', '#231e18', '#483c2d', '#30291f', '#3a3025', '#514435', '#f5eee4', '#c1b39f', '#514636', '#e9cba1', '#322415', '#f4e7d5'],
  black: ['#050506', '#0b0c0e', '#25272c', '#15171b', '#1e2025', '#34373e', '#f3f4f6', '#acafb8', '#34373e', '#e5e7ef', '#17191e', '#eeeef3'],
  white: ['#e8e7e4', '#faf9f6', '#e4e3df', '#fff', '#f0efeb', '#deddd7', '#24272b', '#636870', '#d5d5cf', '#333c4b', '#fff', '#303640'],
};

function tokensOf(theme: string): Record<Token, string> {
  return Object.fromEntries(TOKENS.map((token, index) => [token, VALUES[theme][index]])) as Record<Token, string>;
}

/** A hex colour as the browser reports a computed colour. */
function rgb(hex: string): string {
  const digits = hex.slice(1);
  const full = digits.length === 3 ? [...digits].map((digit) => digit + digit).join('') : digits;
  const [r, g, b] = [0, 2, 4].map((offset) => parseInt(full.slice(offset, offset + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
}

interface Rendered {
  tokens: Record<string, string>;
  documentTokens: Record<string, string>;
  colours: Record<string, string>;
  fixed: Record<string, string>;
  invariant: Record<string, string>;
}

/** What the browser computed for the fixture: the tokens, the colours that use them and the rest. */
function rendered(page: Page): Promise<Rendered> {
  return page.evaluate((tokens) => {
    const root = document.getElementById('design-fixture')!;
    const style = (selector: string) => getComputedStyle(root.querySelector(selector) ?? root);
    const read = (element: Element) => Object.fromEntries(tokens.map((token) => [token, getComputedStyle(element).getPropertyValue(token).trim()]));
    return {
      tokens: read(root),
      documentTokens: read(document.documentElement),
      colours: {
        text: getComputedStyle(root).color,
        muted: style('.top-status').color,
        outside: getComputedStyle(document.body).backgroundColor,
        line: getComputedStyle(root).borderBottomColor,
        accent: style('.brand-mark').backgroundColor,
        onAccent: style('.brand-mark').color,
        panel: style('.composer').backgroundColor,
        surface: style('.approval').backgroundColor,
        surfaceHover: style('.content > .notice').backgroundColor,
        secondaryText: style('.approval .secondary').color,
        toggleOn: style('.toggle.on').backgroundColor,
        background: getComputedStyle(root).backgroundImage,
      },
      fixed: {
        bubbleFill: style('.speech-bubble').backgroundColor,
        bubbleText: style('.speech-bubble').color,
        bubbleBorder: style('.speech-bubble').borderTopColor,
        stop: style('.text-button.stop').color,
        switchTrack: style('.desktop-switch-track').backgroundColor,
        led: style('.desktop-led').backgroundColor,
      },
      invariant: {
        bodyFont: getComputedStyle(document.body).fontFamily,
        headingFont: style('h1').fontFamily,
        columns: style('.workspace').gridTemplateColumns,
        topbar: style('.topbar').height,
        radius: getComputedStyle(root).borderBottomLeftRadius,
        bubbleRadius: style('.speech-bubble').borderRadius,
      },
    };
  }, [...TOKENS]);
}

test.describe('the theme tokens', () => {
  test.use({ viewport: { width: 1280, height: 900 } });

  test('every theme sets its twelve tokens, and only they change', async ({ page }) => {
    // Seven themes on one page, each read in full: more than a single check's time.
    test.slow();
    await openPreview(page);
    let sage: Rendered | undefined;
    for (const { id } of THEMES) {
      await showDesignFixture(page, { theme: id });
      const now = await rendered(page);
      const expected = tokensOf(id);

      expect(now.tokens, id).toEqual(expected);
      expect(now.documentTokens, id).toEqual(expected);
      expect(now.colours, id).toEqual({
        text: rgb(expected['--text']),
        muted: rgb(expected['--muted']),
        outside: rgb(expected['--outside']),
        line: rgb(expected['--line']),
        accent: rgb(expected['--accent']),
        onAccent: rgb(expected['--on-accent']),
        panel: rgb(expected['--panel']),
        surface: rgb(expected['--surface']),
        surfaceHover: rgb(expected['--surface-hover']),
        secondaryText: rgb(expected['--accent']),
        toggleOn: rgb(expected['--accent']),
        background: `radial-gradient(at 90% 35%, ${rgb(expected['--glow'])}, ${rgb(expected['--base'])} 65%)`,
      });

      sage ??= now;
      expect(now.fixed, `${id}: colours that do not follow the theme`).toEqual(sage.fixed);
      expect(now.invariant, `${id}: layout and type`).toEqual(sage.invariant);
    }

    expect(sage!.fixed).toEqual({
      bubbleFill: rgb('#fff8df'),
      bubbleText: rgb('#17241c'),
      bubbleBorder: rgb('#1c2b22'),
      stop: rgb('#e6b7a5'),
      switchTrack: rgb('#509773'),
      led: rgb('#8aefb6'),
    });
    expect(sage!.invariant.bodyFont).toMatch(/^"DM Sans", Tahoma, sans-serif$/);
    expect(sage!.invariant.headingFont).toMatch(/^Manrope\b|^"Manrope"/);
  });

  test('no theme, an unknown theme id and an empty one leave the Sage values in effect', async ({ page }) => {
    await openPreview(page);
    for (const theme of [undefined, 'ocean', '']) {
      await showDesignFixture(page, { theme });
      const now = await rendered(page);
      expect(now.tokens, String(theme)).toEqual(tokensOf('sage'));
      expect(now.colours.accent, String(theme)).toBe(rgb('#d1e4b8'));
    }
  });

  test('the light theme turns the panel light with dark text and a dark accent', async ({ page }) => {
    await openPreview(page);
    await showDesignFixture(page, { theme: 'white' });
    const scheme = await page.evaluate(() => getComputedStyle(document.getElementById('design-fixture')!).colorScheme);
    const { colours } = await rendered(page);
    const luminance = (colour: string) => {
      const [r, g, b] = colour.match(/\d+/g)!.map(Number);
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    expect(luminance(colours.panel)).toBeGreaterThan(200);
    expect(luminance(colours.text)).toBeLessThan(60);
    expect(luminance(colours.accent)).toBeLessThan(80);
    expect(scheme).toBe('light');
  });
});

test.describe('motion', () => {
  test.use({ viewport: { width: 1280, height: 900 } });

  async function animations(page: Page) {
    return page.evaluate(() => {
      const root = document.getElementById('design-fixture')!;
      const of = (selector: string) => getComputedStyle(root.querySelector(selector)!);
      return {
        unfold: of('.dock-chat').animationName,
        pop: of('.speech-bubble.cartoon').animationName,
        led: of('.desktop-led').animationName,
        knob: getComputedStyle(root.querySelector('.desktop-switch-track')!, '::after').transitionDuration,
        smooth: getComputedStyle(root).scrollBehavior,
      };
    });
  }

  async function dockWithWorkingTask(page: Page, classes: string[] = []) {
    await openPreview(page);
    await showDesignFixture(page, { layout: 'dock', classes });
    await page.evaluate(() => document.querySelector('#design-fixture .desktop-control')!.classList.add('working'));
  }

  test('the dock chat unfolds, the bubble pops and a working task pulses its light', async ({ page }) => {
    await dockWithWorkingTask(page);
    expect(await animations(page)).toEqual({ unfold: 'unfold', pop: 'dorv-pop', led: 'dorv-led', knob: '0.18s', smooth: 'auto' });
  });

  test('"Reduced motion" stops every animation and transition', async ({ page }) => {
    await dockWithWorkingTask(page, ['reduced']);
    expect(await animations(page)).toEqual({ unfold: 'none', pop: 'none', led: 'none', knob: '0s', smooth: 'auto' });
    const moving = await page.evaluate(() =>
      [...document.querySelectorAll('#design-fixture, #design-fixture *')].filter((element) =>
        ['', '::before', '::after'].some((pseudo) => {
          const style = getComputedStyle(element, pseudo || null);
          return style.animationName !== 'none' || style.transitionDuration.split(',').some((part) => parseFloat(part) > 0);
        }),
      ).length,
    );
    expect(moving).toBe(0);
  });

  test("the system's request for less motion stops only the status light", async ({ page }) => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await dockWithWorkingTask(page);
    expect(await animations(page)).toEqual({ unfold: 'unfold', pop: 'dorv-pop', led: 'none', knob: '0.18s', smooth: 'auto' });
  });
});

test.describe('the panel layout', () => {
  test('narrower windows: an icon side bar at 1060px, one column with the companion first at 760px', async ({ page }) => {
    test.slow();
    const widths: { width: number; sidebar: string; companionFirst: boolean }[] = [
      { width: 1061, sidebar: '195px', companionFirst: false },
      { width: 1060, sidebar: '65px', companionFirst: false },
      { width: 761, sidebar: '65px', companionFirst: false },
      { width: 760, sidebar: 'row', companionFirst: true },
    ];
    await openPreview(page);
    for (const { width, sidebar, companionFirst } of widths) {
      await page.setViewportSize({ width, height: 900 });
      await showDesignFixture(page);
      const layout = await page.evaluate(() => {
        const box = (selector: string) => document.querySelector(`#design-fixture ${selector}`)!.getBoundingClientRect();
        const bar = document.querySelector('#design-fixture .sidebar')!;
        return {
          columns: getComputedStyle(document.querySelector('#design-fixture .workspace')!).gridTemplateColumns,
          direction: getComputedStyle(bar).flexDirection,
          titleShown: getComputedStyle(bar.querySelector('.side-title')!).display !== 'none',
          labelsShown: parseFloat(getComputedStyle(bar.querySelector('button')!).fontSize) > 0,
          companionTop: box('.companion').top,
          sidebarTop: box('.sidebar').top,
          contentTop: box('.content').top,
        };
      });
      const at = `at ${width}px`;
      if (sidebar === 'row') {
        expect(layout.direction, at).toBe('row');
      } else {
        expect(layout.columns.split(' ')[0], at).toBe(sidebar);
      }
      expect(layout.titleShown, at).toBe(width > 1060);
      expect(layout.labelsShown, at).toBe(width > 1060 || width <= 760);
      expect(layout.companionTop < layout.contentTop, at).toBe(companionFirst);
      if (companionFirst) expect(layout.companionTop, at).toBeLessThan(layout.sidebarTop);
    }
  });

  test('the top bar is 62px in the shell and 78px in the browser', async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await openPreview(page);
    await showDesignFixture(page);
    const preview = await page.evaluate(() => document.querySelector('#design-fixture .topbar')!.getBoundingClientRect().height);
    await openInShell(page, { stop_shortcut_available: { ok: true } });
    await showDesignFixture(page);
    const native = await page.evaluate(() => ({
      topbar: document.querySelector('#design-fixture .topbar')!.getBoundingClientRect().height,
      page: document.documentElement.scrollHeight <= window.innerHeight,
      outside: getComputedStyle(document.body).backgroundColor,
    }));
    expect({ preview, ...native }).toEqual({ preview: 78, topbar: 62, page: true, outside: 'rgba(0, 0, 0, 0)' });
  });

  test('the dock: 580px at most, lower corners rounded, and an unpinned dock shrinks to a strip', async ({ page }) => {
    await page.setViewportSize({ width: 900, height: 600 });
    await openPreview(page);
    await showDesignFixture(page, { layout: 'dock' });
    const open = await page.evaluate(() => {
      const root = document.getElementById('design-fixture')!;
      const dock = root.querySelector('.top-dock')!;
      return {
        width: root.getBoundingClientRect().width,
        background: getComputedStyle(root).backgroundImage,
        corners: getComputedStyle(dock).borderBottomLeftRadius + ' ' + getComputedStyle(dock).borderTopLeftRadius,
        header: dock.querySelector('.dock-header')!.getBoundingClientRect().height,
      };
    });
    expect(open).toEqual({ width: 580, background: 'none', corners: '24px 0px', header: 98 });

    const strip = await page.evaluate(() => {
      const dock = document.querySelector('#design-fixture .top-dock')!;
      dock.classList.remove('chat-expanded', 'dock-pinned');
      dock.classList.add('dock-auto');
      return dock.getBoundingClientRect().height;
    });
    expect(strip).toBe(12);
  });
});
