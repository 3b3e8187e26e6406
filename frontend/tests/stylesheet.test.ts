import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// The stylesheet and the markup are read from the sources themselves. A class the markup names
// without a rule leaves its element unstyled without any error; a rule no markup can reach is dead
// weight that hides what the screens really look like.

const sources = path.resolve(import.meta.dirname, '../src');

function filesUnder(folder: string, endings: readonly string[]): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) return filesUnder(full, endings);
    return endings.some((ending) => entry.name.endsWith(ending)) ? [full] : [];
  });
}

/** Every class that a selector of these style sheets names. */
function styledClasses(sheets: readonly string[]): Set<string> {
  const css = sheets
    .map((sheet) => sheet.replace(/\/\*[\s\S]*?\*\//g, '').replace(/@import[^;]*;/g, ''))
    .join('\n');
  const selectors = [...css.matchAll(/([^{}]+)\{/g)].map((match) => match[1]);
  return new Set(selectors.flatMap((selector) => [...selector.matchAll(/\.([a-zA-Z][\w-]*)/g)].map((match) => match[1])));
}

interface Markup {
  /** The words of the texts written in a `className` attribute. */
  named: Set<string>;
  /** The words of every text in the code (a class can be chosen in a rule or a list). */
  written: Set<string>;
  /** Leading parts of a class that the markup completes with a value, as in `intake-${phase}`. */
  prefixes: Set<string>;
}

const words = (texts: readonly string[]) =>
  texts.flatMap((text) => text.split(/\s+/)).filter((word) => /^[a-zA-Z][\w-]*$/.test(word));

/** The class words of these TypeScript sources, by where they stand. */
function markupClasses(files: readonly { name: string; text: string }[]): Markup {
  const named: string[] = [];
  const written: string[] = [];
  const prefixes: string[] = [];
  for (const { name, text } of files) {
    const kind = name.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
    const source = ts.createSourceFile(name, text, ts.ScriptTarget.Latest, true, kind);
    const visit = (node: ts.Node, inClassName: boolean) => {
      const inside = inClassName || (ts.isJsxAttribute(node) && node.name.getText(source) === 'className');
      if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) {
        written.push(node.text);
        if (inside) named.push(node.text);
      } else if (ts.isTemplateHead(node) || ts.isTemplateMiddle(node) || ts.isTemplateTail(node)) {
        // A part right before a substitution may end inside a class name.
        const parts = node.text.split(/\s+/);
        const open = ts.isTemplateTail(node) ? undefined : parts.pop();
        if (open && /^[a-zA-Z][\w-]*-$/.test(open)) prefixes.push(open);
        else if (open) parts.push(open);
        written.push(...parts);
        if (inside) named.push(...parts);
      }
      node.forEachChild((child) => visit(child, inside));
    };
    visit(source, false);
  }
  return { named: new Set(words(named)), written: new Set(words(written)), prefixes: new Set(prefixes) };
}

/** What is wrong between the rules and the markup: classes without a rule, rules no markup reaches. */
function mismatches(styled: Set<string>, markup: Markup) {
  const reached = (name: string) =>
    markup.written.has(name) ||
    [...markup.prefixes].some((prefix) => name.startsWith(prefix) && markup.written.has(name.slice(prefix.length)));
  return {
    unstyled: [...markup.named].filter((name) => !styled.has(name)).sort(),
    unused: [...styled].filter((name) => !reached(name)).sort(),
  };
}

describe('the stylesheet and the markup', () => {
  it('style every class the markup names and name every class they style', () => {
    const sheets = filesUnder(sources, ['.css']).map((file) => readFileSync(file, 'utf8'));
    const code = filesUnder(sources, ['.ts', '.tsx']).map((file) => ({ name: file, text: readFileSync(file, 'utf8') }));
    expect(mismatches(styledClasses(sheets), markupClasses(code))).toEqual({ unstyled: [], unused: [] });
    // Parsing every source takes a while on a busy machine; the limit only keeps a hang from lasting.
  }, 120_000);

  // The reading itself, on a small fixture that holds each kind of mistake once.
  it('finds a class without a rule and a rule without a class, and follows classes made from values', () => {
    const sheet = `
      @import './other.css';
      /* .commented-out { } */
      .card, .card > .title { color: red; }
      .row.intake-hover { color: blue; }
      .forgotten:hover { color: green; }
      @media (max-width: 10px) { .narrow .card { margin: 0; } }`;
    const code = [
      {
        name: 'Card.tsx',
        text: `
          const phase: string = 'hover';
          const classes = ['narrow', open && 'row'];
          export const Card = () => (
            <div className={classes.join(' ')}>
              <p className={\`intake-\${phase} card\`} />
              <strong className="title">t</strong>
              <span className={wide ? 'card' : 'unstyled'} />
            </div>
          );`,
      },
    ];
    expect(mismatches(styledClasses([sheet]), markupClasses(code))).toEqual({ unstyled: ['unstyled'], unused: ['forgotten'] });
  });
});
