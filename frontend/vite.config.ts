/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

// The font package also declares an extended-Cyrillic subset of Manrope; nothing the interface
// shows needs it, and every font file is embedded in the program, so its faces are left out.
function withoutUnusedFontSubsets(): Plugin {
  const unused = /\/\*\s*manrope-cyrillic-ext-\d+-normal\s*\*\/\s*@font-face\s*\{[^}]*\}/g;
  return {
    name: 'dorv:without-unused-font-subsets',
    enforce: 'pre',
    transform(source, id) {
      if (!/@fontsource[\\/]manrope[\\/]\d+\.css$/.test(id)) return null;
      return { code: source.replace(unused, ''), map: null };
    },
  };
}

// The faces the first view draws its text in (the full panel's Latin text), asked for by the page's
// head so that they load beside the script instead of after React's first render has laid the text
// out; the panel's ready signal waits for them.
const FIRST_VIEW_FONTS = [/^dm-sans-latin-400-normal-/, /^dm-sans-latin-500-normal-/, /^dm-sans-latin-600-normal-/, /^manrope-latin-600-normal-/];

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

// The built page is served by the desktop shell under a content security policy that refuses
// inline scripts and fonts from data: addresses, so every asset must be a file of its own.
export default defineConfig({
  base: '/',
  plugins: [react(), withoutUnusedFontSubsets(), preloadFirstViewFonts()],
  build: {
    assetsInlineLimit: 0,
    // The polyfill would be the only script not loaded from a file of ours; the web view we ship
    // in supports module preloading natively.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.{ts,tsx}'],
  },
});
