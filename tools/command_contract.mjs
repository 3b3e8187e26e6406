// The commands' one source, src/app/commands.json, written out for both ends:
//
//   node tools/command_contract.mjs <commands.json> --table <command_rows.h>
//   node tools/command_contract.mjs <commands.json> --page <command-names.ts>
//
// The table is the back-end's (argument arrays, rows and the bodies' declarations), written by the
// build into its own folder. The page's file holds the names and the arguments each one decodes as
// TypeScript types; it lives in the source tree, so that tsc, ESLint, Vite and an editor read it
// without a build, and a page test fails while it differs from what this writes. A file is only
// rewritten when its text changes, so an unchanged contract recompiles nothing.
//
// A row: "name": {"route": R, "implicit": [...], "arguments": {"key": "Kind", ...}}. The route is
// one of ROUTES, the implicit arguments a list out of IMPLICIT, the keys are decoded in the order
// written, and the body is the function `<name>_command`.
import { readFileSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

export const ROUTES = ['Inline', 'Wrapper', 'Launch', 'Task'];

// The implicit arguments by their name in the file, with the flag the table gives each.
export const IMPLICIT = { window: 'kWindow', app: 'kAppHandle', state: 'kState' };

// Each kind with its type on the page; an optional kind may also be left out or sent as null.
export const KINDS = {
  String: { type: 'string', optional: false },
  Bool: { type: 'boolean', optional: false },
  OptionalString: { type: 'string', optional: true },
  OptionalBool: { type: 'boolean', optional: true },
  OptionalNumber: { type: 'number', optional: true },
  Value: { type: 'unknown', optional: false },
  Record: { type: 'object', optional: false },
  OptionalRecord: { type: 'object', optional: true },
};

const FIELDS = new Set(['route', 'implicit', 'arguments']);

/** The rows of the file, checked: every fault names the command and what is wrong with it. */
export function readContract(text, file = 'commands.json') {
  let listed;
  try {
    listed = JSON.parse(text);
  } catch (error) {
    throw new Error(`${file}: not JSON: ${error.message}`);
  }
  if (!isObject(listed)) throw new Error(`${file}: the commands are an object of rows by name`);
  const rows = [];
  let previous = '';
  for (const [name, row] of Object.entries(listed)) {
    const fault = (what) => new Error(`${file}: command \`${name}\`: ${what}`);
    if (!/^[a-z][a-z0-9_]*$/.test(name)) throw fault('a name is lower case letters, digits and `_`');
    // The table is bisected by name, and a sorted file keeps additions from colliding.
    if (name <= previous) throw fault(`out of order: it must come before \`${previous}\``);
    previous = name;
    if (!isObject(row)) throw fault('a row is an object');
    for (const field of Object.keys(row)) {
      if (!FIELDS.has(field)) throw fault(`unknown field \`${field}\` (known: ${[...FIELDS].join(', ')})`);
    }
    if (!ROUTES.includes(row.route)) throw fault(`the route must be one of ${ROUTES.join(', ')}`);
    const implicit = row.implicit ?? [];
    if (!Array.isArray(implicit) || implicit.some((each) => !Object.hasOwn(IMPLICIT, each))) {
      throw fault(`implicit is a list out of ${Object.keys(IMPLICIT).join(', ')}`);
    }
    if (new Set(implicit).size !== implicit.length) throw fault('an implicit argument is named twice');
    const args = row.arguments ?? {};
    if (!isObject(args)) throw fault('arguments is an object of kinds by key');
    const keyed = Object.entries(args).map(([key, kind]) => {
      if (!/^[A-Za-z][A-Za-z0-9]*$/.test(key)) throw fault(`the key \`${key}\` is not a plain name`);
      if (!Object.hasOwn(KINDS, kind)) throw fault(`the key \`${key}\` has no known kind (${Object.keys(KINDS).join(', ')})`);
      return { key, kind };
    });
    rows.push({ name, route: row.route, implicit, arguments: keyed });
  }
  return rows;
}

function isObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const HEADER = 'Written by tools/command_contract.mjs from src/app/commands.json: edit that file, not this one.';

/** The back-end's table: the bodies' declarations, one argument array per command that takes keys, the rows. */
export function tableText(rows) {
  const lines = [`// ${HEADER}`, '#pragma once', '#include <array>', '#include <span>', '', '#include "app/command_table.h"', ''];
  lines.push('namespace dorv {', '');
  for (const row of rows) lines.push(`Result<Json> ${row.name}_command(CommandCall& call);`);
  lines.push('', 'namespace command_rows {', '', 'using enum ArgKind;', '');
  lines.push('// Never read: a command without keys has an empty span of it.');
  lines.push('inline constexpr ArgumentEntry kNone[] = {{"", String}};');
  lines.push('inline constexpr std::span<const ArgumentEntry> kNoArguments(kNone, 0);', '');
  for (const row of rows) {
    if (row.arguments.length === 0) continue;
    const entries = row.arguments.map(({ key, kind }) => `{"${key}", ${kind}}`).join(', ');
    lines.push(`inline constexpr ArgumentEntry ${row.name}_arguments[] = {${entries}};`);
  }
  lines.push('', 'inline constexpr std::array kCommands = {');
  for (const row of rows) {
    const args = row.arguments.length === 0 ? 'kNoArguments' : `${row.name}_arguments`;
    const implicit = row.implicit.length === 0 ? 'kNoImplicit' : row.implicit.map((each) => IMPLICIT[each]).join(' | ');
    lines.push(`    CommandEntry{"${row.name}", ${args}, ${implicit}, Route::${row.route}, ${row.name}_command},`);
  }
  lines.push('};', '', '}  // namespace command_rows', '}  // namespace dorv', '');
  return lines.join('\n');
}

/** The page's file: every name, and the arguments each one decodes as a type tsc holds the wrappers to. */
export function pageText(rows) {
  const lines = [`// ${HEADER}`, '// Rewrite it with `npm run commands`; a test fails while it differs from what the file says.', ''];
  lines.push('/** What a command that takes no keys is sent. */', 'export type NoArguments = Record<string, never>;', '');
  lines.push('/** The keys each back-end command decodes; a key marked `?` may be left out or sent as null. */');
  lines.push('export interface CommandArguments {');
  for (const row of rows) {
    if (row.arguments.length === 0) {
      lines.push(`  ${row.name}: NoArguments;`);
      continue;
    }
    lines.push(`  ${row.name}: {`);
    for (const { key, kind } of row.arguments) {
      const { type, optional } = KINDS[kind];
      lines.push(optional ? `    ${key}?: ${type} | null;` : `    ${key}: ${type};`);
    }
    lines.push('  };');
  }
  lines.push('}', '', 'export type CommandName = keyof CommandArguments;', '');
  lines.push('export const COMMAND_NAMES: readonly CommandName[] = [');
  for (const row of rows) lines.push(`  '${row.name}',`);
  lines.push('];', '');
  return lines.join('\n');
}

function writeIfChanged(file, text) {
  let old;
  try {
    old = readFileSync(file, 'utf8');
  } catch {
    old = undefined;
  }
  if (old !== text) writeFileSync(file, text);
}

const OUTPUTS = { '--table': tableText, '--page': pageText };

function main(argv) {
  const [source, flag, output, ...rest] = argv;
  if (!source || !Object.hasOwn(OUTPUTS, flag) || !output || rest.length > 0) {
    throw new Error('usage: command_contract.mjs <commands.json> --table <header> | --page <file.ts>');
  }
  writeIfChanged(output, OUTPUTS[flag](readContract(readFileSync(source, 'utf8'), source)));
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
}
