/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import { createServer, defineConfig, type Plugin } from 'vite';

// Every font file is embedded in the program, so the font packages' faces are trimmed to what the
// web view can ask for: the extended-Cyrillic subset of Manrope is nothing the interface shows, and
// the web view takes woff2, so the older woff fallback of each face would never be requested.
function withoutUnusedFontFiles(): Plugin {
  const unusedSubset = /\/\*\s*manrope-cyrillic-ext-\d+-normal\s*\*\/\s*@font-face\s*\{[^}]*\}/g;
  const woffFallback = /,\s*url\([^)]*\.woff\)\s*format\('woff'\)/g;
  return {
    name: 'dorv:without-unused-font-files',
    enforce: 'pre',
    transform(source, id) {
      if (!/@fontsource[\\/](manrope|dm-sans)[\\/]\d+\.css$/.test(id)) return null;
      return { code: source.replace(unusedSubset, '').replace(woffFallback, ''), map: null };
    },
  };
}

// The faces the first view draws its text in (the full panel's Latin text), asked for by the page's
// head so that they load beside the script instead of after React's first render has laid the text
// out; the panel's ready signal waits for them.
const FIRST_VIEW_FONTS = [
  /^dm-sans-latin-400-normal-/,
  /^dm-sans-latin-500-normal-/,
  /^dm-sans-latin-600-normal-/,
  /^manrope-latin-500-normal-/,
  /^manrope-latin-600-normal-/,
];

function preloadFirstViewFonts(): Plugin {
  return {
    name: 'dorv:preload-first-view-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const files = Object.keys(context.bundle ?? {}).filter((file) => file.endsWith('.woff2'));
        return FIRST_VIEW_FONTS.map((face) => {
          const file = files.find((name) => face.test(name.slice(name.lastIndexOf('/') + 1)));
          if (!file) throw new Error(`No font file for the first view matches ${face}`);
          return {
            tag: 'link',
            attrs: { rel: 'preload', href: `/${file}`, as: 'font', type: 'font/woff2', crossorigin: '' },
            injectTo: 'head' as const,
          };
        });
      },
    },
  };
}

// The first view (the full panel on the account tab) rendered into the entry page's root, so the
// window paints it from markup and styles while the script still loads; the script hydrates it.
// The page is rendered as the shell would see it: with a shell interface present and nothing
// stored, which is how the page starts for the first time.
function prerenderFirstView(): Plugin {
  const root = fileURLToPath(new URL('.', import.meta.url));
  return {
    name: 'dorv:prerender-first-view',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      async handler(html) {
        const server = await createServer({
          configFile: false,
          root,
          logLevel: 'error',
          appType: 'custom',
          server: { middlewareMode: true, hmr: false, ws: false },
          plugins: [react()],
        });
        const global = globalThis as { window?: unknown };
        global.window = { __DORV_SHELL__: {} };
        try {
          const { firstViewMarkup } = (await server.ssrLoadModule('/src/app/prerender.tsx')) as { firstViewMarkup: () => string };
          const markup = firstViewMarkup();
          const emptyRoot = '<div id="root"></div>';
          if (!html.includes(emptyRoot) || !html.includes('<html lang="en">')) throw new Error('The entry page has no empty root to fill.');
          return html.replace('<html lang="en">', '<html lang="en" class="native">').replace(emptyRoot, `<div id="root" class="native">${markup}</div>`);
        } finally {
          delete global.window;
          await server.close();
        }
      },
    },
  };
}

// The built page is served by the desktop shell under a content security policy that refuses
// inline scripts and fonts from data: addresses, so every asset must be a file of its own.
export default defineConfig({
  base: '/',
  plugins: [react(), withoutUnusedFontFiles(), preloadFirstViewFonts(), prerenderFirstView()],
  build: {
    assetsInlineLimit: 0,
    // One stylesheet for the whole interface, linked from the entry page: the first view is drawn
    // from it before any script runs, and a screen loaded later needs no style of its own to arrive.
    cssCodeSplit: false,
    // No module preloading at all: the polyfill would be the only script not loaded from a file of
    // ours, and the links the build would add for a chunk's shared parts come out as plain preloads
    // in the web view, which warns about each as preloaded for nothing. Chunks come from memory.
    modulePreload: false,
  },
  test: {
    environment: 'happy-dom',
    // The pet's calendar reads local dates, so its tests run again in time zones whose daylight
    // saving changes fall on the days it counts.
    projects: [
      { extends: true, test: { name: 'page', include: ['tests/**/*.test.{ts,tsx}'] } },
      ...['Australia/Sydney', 'America/Santiago', 'Europe/Berlin'].map((zone) => ({
        extends: true as const,
        test: { name: zone, include: ['tests/pet/holiday.test.ts'], env: { TZ: zone } },
      })),
    ],
  },
});
